#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/handles.h"
#include "platform/testing.h"
#include "platform/kernel/wstr.h"

using platform_internal::KernelObject;
using platform_internal::LookupAs;
using platform_internal::ObjectKind;

namespace {

// ---------------------------------------------------------------- device root

struct RootState {
  std::mutex lock;
  bool known = false;
  std::string path;
};

RootState& Root() {
  static RootState* state = new RootState;
  return *state;
}

std::string ComputeRoot() {
  const char* env = std::getenv("QMTARVO_ROOT");
  std::string p(env && *env ? env : ".");
  char* real = realpath(p.c_str(), nullptr);
  if (real) {
    p = real;
    free(real);
  } else if (p[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;  // "" is the host's "/"
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  std::u16string wa = Utf8ToUtf16(a), wb = Utf8ToUtf16(b);
  return _wcsicmp(wa.c_str(), wb.c_str()) == 0;
}

// The entry of `dir` whose name equals `name` ignoring case; `name` itself
// when it exists as written or nothing matches.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  struct stat st;
  std::string exact = dir + "/" + name;
  if (lstat(exact.c_str(), &st) == 0 || errno != ENOENT) return name;
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (SameNameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool ResolveDevicePathIn(const std::string& root, std::u16string_view path, std::string& host) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of(u"\\/", i);
    if (j == std::u16string_view::npos) j = path.size();
    std::u16string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (parts.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
      }
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  host = root;
  for (std::u16string_view part : parts) {
    std::string name = MatchComponent(host, Utf16ToUtf8(part));
    host += '/';
    host += name;
  }
  if (host.empty()) host.assign(1, '/');
  return true;
}

namespace {

bool ResolveDevicePath(std::u16string_view path, std::string& host) {
  return ResolveDevicePathIn(DeviceRoot(), path, host);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Sets the last error for a failed call on `path`: a missing entry is
// ERROR_PATH_NOT_FOUND when its folder is missing too, as on Windows.
void SetPathError(int err, const std::string& path) {
  struct stat st;
  if (err == ENOENT && (stat(ParentOf(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    SetLastError(ERROR_PATH_NOT_FOUND);
  else
    SetLastErrorFromErrno(err);
}

FILETIME ToFileTime(const timespec& t) {
  // 100-ns units since 1601-01-01.
  const int64_t kEpochDelta = 11644473600LL;
  uint64_t v = static_cast<uint64_t>(t.tv_sec + kEpochDelta) * 10000000ULL + static_cast<uint64_t>(t.tv_nsec / 100);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

DWORD AttributesOf(const struct stat& st, const struct stat* parent) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
    if (parent && parent->st_dev != st.st_dev) a |= FILE_ATTRIBUTE_TEMPORARY;
  } else {
    a |= FILE_ATTRIBUTE_ARCHIVE;
  }
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

// ---------------------------------------------------------------- file handles

struct FileObject : KernelObject {
  FileObject(int f, DWORD a) : KernelObject(ObjectKind::File), fd(f), access(a) {}
  ~FileObject() override { close(fd); }
  const int fd;
  const DWORD access;
};

std::atomic<ReadFileObserver> gReadObserver{nullptr};

HANDLE OpenHost(const std::string& path, DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC;
  bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if ((access & GENERIC_WRITE) || truncate)
    flags |= (access & GENERIC_READ) || truncate ? O_RDWR : O_WRONLY;
  else
    flags |= O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!(access & GENERIC_WRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // O_NONBLOCK only for the open itself: a FIFO would otherwise hold the
  // caller until a writer comes.
  int fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    SetPathError(errno, path);
    return INVALID_HANDLE_VALUE;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  HANDLE h = platform_internal::RegisterObject(std::make_shared<FileObject>(fd, access));
  bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) { return LookupAs<FileObject>(h, ObjectKind::File); }

template <typename Fn>
BOOL Check(bool ok, Fn&& onError) {
  if (ok) return TRUE;
  onError();
  return FALSE;
}

BOOL DeleteHost(const std::string& path) {
  return Check(unlink(path.c_str()) == 0, [&] { SetPathError(errno, path); });
}

BOOL CreateDirectoryHost(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return TRUE;
  if (errno == EEXIST)
    SetLastError(ERROR_ALREADY_EXISTS);
  else
    SetPathError(errno, path);
  return FALSE;
}

BOOL RemoveDirectoryHost(const std::string& path) {
  if (rmdir(path.c_str()) == 0) return TRUE;
  if (errno == ENOTEMPTY || errno == EEXIST)
    SetLastError(ERROR_DIR_NOT_EMPTY);
  else if (errno == ENOTDIR)
    SetLastError(ERROR_DIRECTORY);
  else
    SetPathError(errno, path);
  return FALSE;
}

DWORD AttributesHost(const std::string& path, bool cards) {
  struct stat st, parent;
  if (stat(path.c_str(), &st) != 0) {
    SetPathError(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  bool haveParent = cards && stat(ParentOf(path).c_str(), &parent) == 0;
  return AttributesOf(st, haveParent ? &parent : nullptr);
}

// Resolves a device path for a call that changes the file system; the root
// itself may not be removed.
bool ResolveForChange(const WCHAR* name, std::string& host) {
  if (!DevicePathToHost(name, host)) return false;
  if (host == (DeviceRoot().empty() ? "/" : DeviceRoot())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- searches

struct FoundEntry {
  std::u16string wideName;
  std::string hostName;
  DWORD attributes;
  uint64_t size;
  FILETIME created, accessed, written;
};

struct FindObject : KernelObject {
  FindObject() : KernelObject(ObjectKind::Find) {}
  std::mutex lock;
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

bool IsMatchAll(const std::u16string& mask) { return mask == u"*" || mask == u"*.*"; }

// Lists `dir` for names matching `mask`; false with the error set when the
// folder cannot be read or nothing matches. `device`: the device's view,
// which shows storage cards and only files and folders (the device has no
// pipes, sockets or device files).
bool ListFolder(const std::string& dir, const std::u16string& mask, bool device, std::vector<FoundEntry>& out) {
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
    return false;
  }
  struct stat parent;
  bool haveParent = device && fstat(dirfd(d), &parent) == 0;
  bool all = IsMatchAll(mask);
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::u16string wide = Utf8ToUtf16(e->d_name);
    if (wide.size() >= MAX_PATH || std::strlen(e->d_name) >= MAX_PATH) continue;
    if (!all && !MatchFileMask(mask.c_str(), wide.c_str())) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;  // a dangling link
    if (device && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    FoundEntry f;
    f.wideName = std::move(wide);
    f.hostName = e->d_name;
    f.attributes = AttributesOf(st, haveParent ? &parent : nullptr);
    f.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    f.created = ToFileTime(st.st_ctim);
    f.accessed = ToFileTime(st.st_atim);
    f.written = ToFileTime(st.st_mtim);
    out.push_back(std::move(f));
  }
  closedir(d);
  if (out.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::sort(out.begin(), out.end(), [](const FoundEntry& a, const FoundEntry& b) {
    int c = _wcsicmp(a.wideName.c_str(), b.wideName.c_str());
    return c != 0 ? c < 0 : a.wideName < b.wideName;
  });
  return true;
}

template <typename Data>
void FillCommon(const FoundEntry& f, Data* data) {
  data->dwFileAttributes = f.attributes;
  data->ftCreationTime = f.created;
  data->ftLastAccessTime = f.accessed;
  data->ftLastWriteTime = f.written;
  data->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(f.size);
}

void Fill(const FoundEntry& f, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  FillCommon(f, data);
  std::copy(f.wideName.begin(), f.wideName.end(), data->cFileName);
}

void Fill(const FoundEntry& f, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  FillCommon(f, data);
  std::memcpy(data->cFileName, f.hostName.c_str(), f.hostName.size());
}

template <typename Data>
HANDLE StartFind(const std::string& dir, const std::u16string& mask, bool device, Data* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  if (!ListFolder(dir, mask, device, find->entries)) return INVALID_HANDLE_VALUE;
  Fill(find->entries[0], data);
  find->next = 1;
  return platform_internal::RegisterObject(find);
}

template <typename Data>
BOOL ContinueFind(HANDLE h, Data* data) {
  auto find = LookupAs<FindObject>(h, ObjectKind::Find);
  if (!find) return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(find->lock);
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  Fill(find->entries[find->next++], data);
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------- public calls

std::string DeviceRoot() {
  RootState& r = Root();
  std::lock_guard<std::mutex> g(r.lock);
  if (!r.known) {
    r.path = ComputeRoot();
    r.known = true;
  }
  return r.path;
}

void ReloadDeviceRoot() {
  RootState& r = Root();
  std::lock_guard<std::mutex> g(r.lock);
  r.path = ComputeRoot();
  r.known = true;
}

bool DevicePathToHost(const WCHAR* devicePath, std::string& hostPath) {
  return ResolveDevicePath(devicePath ? devicePath : u"", hostPath);
}

bool DevicePathToHost(const char* devicePath, std::string& hostPath) {
  std::u16string wide;
  for (const char* p = devicePath ? devicePath : ""; *p; ++p) wide += static_cast<char16_t>(static_cast<uint8_t>(*p));
  return ResolveDevicePath(wide, hostPath);
}

bool HostPathToDevice(const std::string& hostPath, std::u16string& devicePath) {
  std::string root = DeviceRoot();
  if (hostPath.compare(0, root.size(), root) != 0) return false;
  if (hostPath.size() > root.size() && hostPath[root.size()] != '/') return false;
  devicePath = Utf8ToUtf16(hostPath.substr(root.size()));
  std::replace(devicePath.begin(), devicePath.end(), u'/', u'\\');
  if (devicePath.empty()) devicePath.assign(1, u'\\');
  return true;
}

int OpenDataFile(const std::string& hostPath) {
  const int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = err;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::FILE* OpenDataStream(const std::string& hostPath) {
  const int fd = OpenDataFile(hostPath);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                   HANDLE) {
  std::string host;
  if (!DevicePathToHost(name, host)) return INVALID_HANDLE_VALUE;
  return OpenHost(host, access, disposition);
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                   HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return OpenHost(name, access, disposition);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped) {
  if (read) *read = 0;
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (overlapped || (!buffer && toRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(f->access & GENERIC_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (ReadFileObserver observer = gReadObserver.load()) observer(toRead);
  DWORD done = 0;
  while (done < toRead) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      if (read) *read = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped) {
  if (written) *written = 0;
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (overlapped || (!buffer && toWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(f->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  while (done < toWrite) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Part of the data went out: report the short write; nothing: the error.
      if (done) break;
      SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  auto f = LookupFile(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                     static_cast<uint32_t>(distance))
                              : static_cast<int64_t>(distance);
  int64_t base;
  struct stat st;
  switch (moveMethod) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = lseek(f->fd, 0, SEEK_CUR); break;
    case FILE_END: base = fstat(f->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = lseek(f->fd, static_cast<off_t>(base + move), SEEK_SET);
  if (pos < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (!(f->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  return Check(pos >= 0 && ftruncate(f->fd, pos) == 0, [] { SetLastErrorFromErrno(errno); });
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto f = LookupFile(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD GetFileType(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return FILE_TYPE_UNKNOWN;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t index = static_cast<uint64_t>(st.st_ino);
  info->dwFileAttributes = AttributesOf(st, nullptr);
  info->ftCreationTime = ToFileTime(st.st_ctim);
  info->ftLastAccessTime = ToFileTime(st.st_atim);
  info->ftLastWriteTime = ToFileTime(st.st_mtim);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFileW(const WCHAR* name) {
  std::string host;
  return ResolveForChange(name, host) && DeleteHost(host);
}

BOOL DeleteFileA(const char* name) { return DeleteHost(name ? name : ""); }

BOOL CreateDirectoryW(const WCHAR* name, LPSECURITY_ATTRIBUTES) {
  std::string host;
  if (!DevicePathToHost(name, host)) return FALSE;
  return CreateDirectoryHost(host);
}

BOOL CreateDirectoryA(const char* name, LPSECURITY_ATTRIBUTES) { return CreateDirectoryHost(name ? name : ""); }

BOOL RemoveDirectoryW(const WCHAR* name) {
  std::string host;
  return ResolveForChange(name, host) && RemoveDirectoryHost(host);
}

BOOL RemoveDirectoryA(const char* name) { return RemoveDirectoryHost(name ? name : ""); }

DWORD GetFileAttributesW(const WCHAR* name) {
  std::string host;
  if (!DevicePathToHost(name, host)) return INVALID_FILE_ATTRIBUTES;
  // The root is a plain folder, whatever lies above it.
  bool isRoot = host == (DeviceRoot().empty() ? "/" : DeviceRoot());
  return AttributesHost(host, !isRoot);
}

DWORD GetFileAttributesA(const char* name) { return AttributesHost(name ? name : "", false); }

HANDLE FindFirstFileW(const WCHAR* pattern, LPWIN32_FIND_DATAW data) {
  std::u16string p = pattern ? pattern : u"";
  size_t cut = p.find_last_of(u"\\/");
  std::u16string folder = cut == std::u16string::npos ? u"" : p.substr(0, cut);
  std::u16string mask = cut == std::u16string::npos ? p : p.substr(cut + 1);
  std::string host;
  if (!DevicePathToHost(folder.c_str(), host)) return INVALID_HANDLE_VALUE;
  return StartFind(host, mask, true, data);
}

HANDLE FindFirstFileA(const char* pattern, LPWIN32_FIND_DATAA data) {
  std::string p = pattern ? pattern : "";
  size_t cut = p.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : p.substr(0, cut));
  std::string mask = cut == std::string::npos ? p : p.substr(cut + 1);
  return StartFind(folder, Utf8ToUtf16(mask), false, data);
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) { return ContinueFind(find, data); }

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) { return ContinueFind(find, data); }

BOOL FindClose(HANDLE find) { return platform_internal::UnregisterObject(find, ObjectKind::Find) ? TRUE : FALSE; }

bool MatchFileMask(const WCHAR* mask, const WCHAR* name) {
  // Greedy match with one back-tracking point: the last '*' seen.
  const WCHAR* star = nullptr;
  const WCHAR* resume = nullptr;
  while (*name) {
    if (*mask == u'*') {
      star = mask++;
      resume = name;
    } else if (*mask == u'?' || (*mask && WcharToLower(*mask) == WcharToLower(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == u'*') ++mask;
  return *mask == 0;
}

void TestSetReadFileObserver(ReadFileObserver observer) { gReadObserver.store(observer); }
