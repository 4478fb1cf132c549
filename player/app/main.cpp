// qmtarvo: the player. The arguments form the command line that WinMain
// searches for its switches.

#include <string>

#include "platform/kernel/program.h"
#include "platform/kernel/wstr.h"
#include "platform/shell/modules.h"
#include "player/app/startup.h"
#include "player/app/usage.h"
#include "player/decoder/mp3_kernels.h"

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvo", argc, argv)) return 0;
  if (AskedForHelp(argc, argv)) {
    PrintPlayerUsage(stdout);
    return 0;
  }
  if (!CheckEnvironment("qmtarvo")) return 2;
  if (!mp3KernelSettingAccepted("qmtarvo")) return 2;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::u16string wide = Utf8ToUtf16(line);
  return WinMain(reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr, wide.data(), 5);
}
