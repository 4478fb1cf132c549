// qmtarvo: the player. The arguments form the command line that WinMain
// searches for its switches.

#include <string>

#include "platform/kernel/wstr.h"
#include "player/app/startup.h"
#include "platform/shell/modules.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::u16string wide = Utf8ToUtf16(line);
  return WinMain(reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr, wide.data(), 5);
}
