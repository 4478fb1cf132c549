// Second process for the named-mutex test: creates the mutex named on its
// command line and exits with 0 when the layer said it already existed, 1
// when it was new, 2 when the call failed.
#include <string>

#include "platform/win32.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::u16string name = Utf8ToUtf16(argv[1]);
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!h) return 2;
  int rc = GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
  CloseHandle(h);
  return rc;
}
