// qmtarvo: the player. The arguments form the command line that WinMain
// searches for its switches.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/files.h"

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
  // The storage card: a folder of the host, from -card:DIR (one argument,
  // so a folder name may hold blanks) or QMTARVO_CARD.
  const char* card = std::getenv("QMTARVO_CARD");
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "-card:", 6) == 0) card = argv[i] + 6;
  if (card != nullptr && *card != 0 && !MountStorageCard(card)) {
    std::fprintf(stderr, "qmtarvo: the storage card %s is not a folder\n", card);
    return 2;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::u16string wide = Utf8ToUtf16(line);
  return WinMain(reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr, wide.data(), 5);
}
