#include "server/listed_files.h"

#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"

void rememberListedFile(ListedFiles& files, const std::string& name, const FileIdentity& identity) {
  auto spelled = files.byName.find(name);
  if (spelled != files.byName.end()) {
    files.order.erase(spelled->second);
    files.byName.erase(spelled);
  }
  if (files.order.size() >= kMaxListedFiles) {
    files.byName.erase(files.order.front().name);
    files.order.pop_front();
  }
  files.order.push_back(ListedFile{name, identity});
  files.byName.emplace(name, std::prev(files.order.end()));
}

// The pointer leads into the list node and ends with it, at the latest when the table is cleared.
const FileIdentity* listedIdentity(const ListedFiles& files, const char* name) {
  auto it = files.byName.find(name);
  return it == files.byName.end() ? nullptr : &it->second->identity;
}

void forgetListedFiles(ListedFiles& files) {
  files.byName.clear();
  files.order.clear();
}

uint32_t openListedFile(const ListedFiles& files, const char* name, HANDLE* file, uint32_t* size) {
  *file = INVALID_HANDLE_VALUE;
  *size = 0;
  const FileIdentity* listed = listedIdentity(files, name);
  if (!listed) return ERROR_ACCESS_DENIED;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A folder put in the file's place is refused like any other stranger.
    return e == ERROR_ACCESS_DENIED || e == 0 ? ERROR_ACCESS_DENIED : e;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool same = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                    FileIdentity{info.dwVolumeSerialNumber,
                                 (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                                 (static_cast<uint64_t>(info.ftCreationTime.dwHighDateTime) << 32) |
                                     info.ftCreationTime.dwLowDateTime} == *listed;
  if (!same) {
    CloseHandle(h);
    return ERROR_ACCESS_DENIED;
  }
  *file = h;
  *size = info.nFileSizeLow;
  return 0;
}
