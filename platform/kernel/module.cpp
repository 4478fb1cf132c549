/*
 * Reports the path of the running program, as a device path in the wide call and as the host path
 * in the narrow one. Both check the module handle first and then share CopyOut, which deals with
 * short buffers and sets the last error.
 */
#include "platform/kernel/module.h"

#include <string>

#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/kernel/process.h"
#include "platform/kernel/wstr.h"

namespace {

// Copies `text` as GetModuleFileName does: cut to size - 1 units plus the
// terminator, answering size with ERROR_INSUFFICIENT_BUFFER when cut.
template <typename Ch, typename Str>
DWORD CopyOut(const Str& text, Ch* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equal length is cut too, since the terminator needs a unit: 5 units into size 5 copy 4 and
  // answer 5.
  if (text.size() >= size) {
    text.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

bool CheckModule(HMODULE module) {
  bool own = !module || module == ProgramModuleHandle();
  if (!own) SetLastError(ERROR_INVALID_HANDLE);
  return own;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) {
  if (!CheckModule(module)) return 0;
  std::string host = ownProgramPath();
  std::u16string device;
  // /opt/app/tool becomes \tool. Without a slash, npos + 1 wraps to 0 and the whole string is
  // kept.
  if (!HostPathToDevice(host, device)) device = u"\\" + Utf8ToUtf16(host.substr(host.find_last_of('/') + 1));
  return CopyOut(device, buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (!CheckModule(module)) return 0;
  return CopyOut(ownProgramPath(), buffer, size);
}
