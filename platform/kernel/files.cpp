/*
 * Carries out the Win32 file calls on the host's file system. The W calls take device paths, which
 * are split, matched to existing names ignoring case and joined to the device root or the storage
 * card; the A calls take host paths as they are, and the In calls resolve against a root the
 * caller names. Reads open the resolved path directly, while changes through a W or In call first
 * find a ChangeTarget, a folder held open plus a name. Open files and searches become registered
 * objects behind a HANDLE. The root and card are shared under one lock and read from the
 * environment at first use.
 */
#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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
  // Guards the three fields below. It is not recursive, so code that holds it must not call
  // DeviceRoot or StorageCardFolder, which take it themselves.
  std::mutex lock;
  // False until the environment has been read once; path and card mean nothing before that.
  bool known = false;
  std::string path;
  std::string card;  // host folder mounted as "\\Storage Card", "" when none
};

const char16_t kCardName[] = u"Storage Card";

RootState& Root() {
  // The state is allocated and not freed, so it stays usable while other static objects are being
  // destroyed at exit.
  static RootState* state = new RootState;
  return *state;
}

// The demo device's folder, $XDG_DATA_HOME/qmtarvo/device: the device root
// when none is named, never the current folder. It is made at the first
// change on the device.
std::string DefaultRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is passed over, as the XDG base directory rules ask, and
  // $HOME/.local/share takes its place.
  std::string data = xdg && xdg[0] == '/' ? std::string(xdg) : std::string(home ? home : "") + "/.local/share";
  return data + "/qmtarvo/device";
}

// Makes the folder `path` and the folders above it that are missing.
void MakeFolders(const std::string& path) {
  // The search starts at 1 to skip the leading slash: "/a/b" makes "/a" in the loop and "/a/b"
  // after it. Results are ignored because a folder that exists already fails with EEXIST; a real
  // failure shows up when the folder is next opened.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

// An absolute host folder without a trailing '/' ("" is the host's "/").
std::string AbsoluteFolder(std::string p) {
  // realpath fails for a folder that does not exist yet, such as the demo device before its first
  // change. The path then stays as written, with the current folder put in front when it is
  // relative, so that a later chdir cannot move the root.
  char* real = realpath(p.c_str(), nullptr);
  if (real) {
    p = real;
    free(real);
  } else if (p[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

std::string ComputeRoot() {
  // An empty variable counts as unset, here and for the card below.
  const char* env = std::getenv("QMTARVO_ROOT");
  return AbsoluteFolder(env && *env ? std::string(env) : DefaultRoot());
}

std::string ComputeCard() {
  const char* env = std::getenv("QMTARVO_CARD");
  return env && *env ? AbsoluteFolder(env) : std::string();
}

// The root and the card as the environment gives them now (lock held).
void ReadRoot(RootState& r) {
  r.path = ComputeRoot();
  r.card = ComputeCard();
  r.known = true;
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
  // The name as written wins over one that differs in case, and this one lstat spares the folder
  // scan. An error other than ENOENT also returns the name unchanged, so that the caller's own
  // call meets and reports that error.
  if (lstat(exact.c_str(), &st) == 0 || errno != ENOENT) return name;
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    // Where several entries differ in case alone, the first that readdir delivers is taken, so the
    // choice follows the folder's order on disk.
    if (SameNameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

namespace {

// The components of a device path with "." and ".." taken out by text;
// false with ERROR_PATH_NOT_FOUND when a ".." would leave the root.
bool SplitDevicePath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
  // The parts are views into path, so the text behind it must outlive them, and the caller passes
  // an empty vector. "\a\.\b\..\c" gives "a" and "c". Because ".." is resolved by text, before any
  // link is looked at, it cannot climb above the root: "a\..\..\b" fails at the second "..".
  size_t i = 0;
  // The test is <= so that i can reach size() and yield a last, empty part, which is skipped;
  // after a final part i is size() + 1 and the loop ends.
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
  return true;
}

// `base` followed by the components from `first` on, each matched to an
// existing name ignoring case.
std::string JoinMatched(std::string base, const std::vector<std::u16string_view>& parts, size_t first) {
  // The folder matched so far is searched for the next component, so the order matters. Below a
  // folder that does not exist opendir fails and the remaining names pass through as written,
  // which lets a path to something not yet created resolve too.
  for (size_t i = first; i < parts.size(); ++i) {
    std::string name = MatchComponent(base, Utf16ToUtf8(parts[i]));
    base += '/';
    base += name;
  }
  // A root of "/" is held as "" so that joining gives "/a" and not "//a"; with no components left,
  // the slash has to be put back.
  if (base.empty()) base.assign(1, '/');
  return base;
}

bool IsCardName(std::u16string_view part) {
  // The array's size counts the terminating null, so the card's name is 12 units long. Comparing
  // lengths first keeps a longer name that merely starts with it from matching.
  return part.size() == std::size(kCardName) - 1 &&
         _wcsnicmp(std::u16string(part).c_str(), kCardName, part.size()) == 0;
}

// Is the device path inside this process's storage card, when one is
// mounted? (Its first component names the card.)
bool OnCard(const std::vector<std::u16string_view>& parts) {
  return !StorageCardFolder().empty() && !parts.empty() && IsCardName(parts[0]);
}

bool ResolveDevicePath(std::u16string_view path, std::string& host) {
  std::vector<std::u16string_view> parts;
  if (!SplitDevicePath(path, parts)) return false;
  // On the card the first component is the mount point itself and has no folder of its own on the
  // host, so joining starts at 1: "\Storage Card\x" becomes the card folder plus "/x".
  host = OnCard(parts) ? JoinMatched(StorageCardFolder(), parts, 1) : JoinMatched(DeviceRoot(), parts, 0);
  return true;
}

}  // namespace

// The same resolution against a root named by the caller. The storage card plays no part here: a
// component of its name is an ordinary folder.
bool ResolveDevicePathIn(const std::string& root, std::u16string_view path, std::string& host) {
  std::vector<std::u16string_view> parts;
  if (!SplitDevicePath(path, parts)) return false;
  host = JoinMatched(root, parts, 0);
  return true;
}

namespace {

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a", so that the result can always be handed to
// stat.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Sets the last error for a failed call on `path`: a missing entry is
// ERROR_PATH_NOT_FOUND when its folder is missing too, as on Windows.
void SetPathError(int err, const std::string& path) {
  // Callers pass errno as an argument, so its value is taken before this stat can overwrite it.
  struct stat st;
  if (err == ENOENT && (stat(ParentOf(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    SetLastError(ERROR_PATH_NOT_FOUND);
  else
    SetLastErrorFromErrno(err);
}

FILETIME ToFileTime(const timespec& t) {
  // 100-ns units since 1601-01-01.
  const int64_t kEpochDelta = 11644473600LL;
  // The delta is the number of seconds from 1601 to 1970. A host time of 0 gives 11644473600 *
  // 10000000 = 116444736000000000; nanoseconds are divided by 100, which drops what is finer than
  // one unit.
  uint64_t v = static_cast<uint64_t>(t.tv_sec + kEpochDelta) * 10000000ULL + static_cast<uint64_t>(t.tv_nsec / 100);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// A folder on another host file system than its parent is a mount point and is shown as a storage
// card through FILE_ATTRIBUTE_TEMPORARY. A null parent turns that test off. Read-only follows the
// owner's write bit alone, not whether this process could write.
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

// ---------------------------------------------------------------- changes inside a root
//
// A change (a file opened for writing or created, a delete, a rename, a new
// or removed folder) may only land inside the device root, links followed:
// a link inside the root that leads out of it is refused with
// ERROR_ACCESS_DENIED. The folder that holds the last component is opened
// beneath the root (openat2 with RESOLVE_BENEATH; where the kernel lacks
// it, or for an absolute link that leads back inside, a walk of O_NOFOLLOW
// steps that follows each link by hand), and the change is made relative
// to that folder, so nothing renamed meanwhile can lead it elsewhere.

struct Fd {
  // An owned descriptor, or -1 for none. Declaring the moves removes the copies, so a descriptor
  // has one owner and is closed once; the moved-from object is set to -1 for the same reason.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Where a change lands: the folder holding the last component, and its name
// there (not a link when links of the last component are followed).
struct ChangeTarget {
  // Holding the folder open pins it: the change is made relative to this descriptor even if the
  // folder is renamed in between.
  Fd folder;
  std::string name;
  std::string host;  // the path as given, for error messages
};

// Ends a walk through links that lead to each other, such as a -> b -> a, with ELOOP.
constexpr int kMaxLinks = 40;

// Empty pieces are dropped, so "a//b/" gives "a" and "b". Unlike SplitDevicePath it keeps "." and
// "..", because in a link's target they have to be applied to the folders actually entered.
std::vector<std::string> SplitHost(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The walk: 0, or an errno value (EXDEV when the path leads out of `root`).
int WalkBeneath(const std::string& root, int rootFd, std::vector<std::string> rest, bool followLast,
                ChangeTarget& out) {
  // The descriptors of the folders entered, outermost first. Leaving a folder through ".." pops
  // its descriptor instead of opening "..", so the walk returns to the folder it came from,
  // wherever that has been moved meanwhile, and an empty chain means the root.
  std::vector<Fd> chain;  // the folders entered below the root
  auto current = [&] { return chain.empty() ? rootFd : chain.back().fd; };
  int links = 0;
  // With the next component at the back, a link's target can be spliced in cheaply. For "a/f" the
  // stack is f, a; if a is a link to "c/d", it becomes f, d, c and the walk goes on with c.
  std::reverse(rest.begin(), rest.end());  // a stack: the next component last
  while (!rest.empty()) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (chain.empty()) return EXDEV;
      chain.pop_back();
      continue;
    }
    struct stat st;
    const bool exists = fstatat(current(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A missing entry is not yet an error: as the last component it may be the name about to be
    // created. It is refused further down when more components follow.
    if (!exists && errno != ENOENT) return errno;
    // A link in the middle is followed regardless; the last one only on request, so that a delete
    // or rename acts on the link and not on what it points to.
    if (exists && S_ISLNK(st.st_mode) && (!rest.empty() || followLast)) {
      if (++links > kMaxLinks) return ELOOP;
      char target[4096];
      const ssize_t n = readlinkat(current(), part.c_str(), target, sizeof target - 1);
      if (n < 0) return errno;
      std::string to(target, static_cast<size_t>(n));
      if (!to.empty() && to[0] == '/') {
        // An absolute link counts only when it leads inside the root.
        if (to.compare(0, root.size(), root) != 0 || (to.size() > root.size() && to[root.size()] != '/'))
          return EXDEV;
        // The root's own prefix is cut off and the walk starts again at the root, so the rest of
        // the target goes through the same checks as the path did.
        to = to.substr(root.size());
        chain.clear();
      }
      std::vector<std::string> more = SplitHost(to);
      for (auto it = more.rbegin(); it != more.rend(); ++it) rest.push_back(*it);
      continue;
    }
    if (rest.empty()) {
      // The descriptor is duplicated because the current folder belongs to chain, which closes its
      // descriptors on return, or to the caller when it is the root.
      out.folder = Fd(fcntl(current(), F_DUPFD_CLOEXEC, 0));
      out.name = part;
      return out.folder.fd < 0 ? errno : 0;
    }
    if (!exists) return ENOENT;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // O_NOFOLLOW together with O_DIRECTORY makes this fail if the entry was replaced by a link
    // after the fstatat above.
    Fd next(openat(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return errno;
    chain.push_back(std::move(next));
  }
  return EINVAL;  // no last component: the root itself
}

// The folder of `relative` (below the root) through openat2's own check;
// -1 with errno when that call cannot decide (no such call, an absolute
// link) or fails.
int OpenParentWithKernelCheck(int rootFd, const std::string& relative) {
#ifdef SYS_openat2
  const size_t slash = relative.rfind('/');
  // A name without a slash lies in the root itself. A duplicate is returned so that the caller
  // owns the result in either case.
  if (slash == std::string::npos) return fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  const std::string parent = relative.substr(0, slash);
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  // RESOLVE_BENEATH refuses absolute links even when they lead back inside; that shows as EXDEV,
  // and FindChangeTarget then lets WalkBeneath decide.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, rootFd, parent.c_str(), &how, sizeof how));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Finds where a change of `host` (a path below `root`) lands; false with the
// last error set: ERROR_ACCESS_DENIED outside the root or for the root
// itself, ERROR_PATH_NOT_FOUND for a missing folder on the way.
bool FindChangeTarget(const std::string& root, const std::string& host, bool followLast, ChangeTarget& out) {
  out.host = host;
  const std::string base = root.empty() ? std::string("/") : root;
  // The host path must go on past the root at a slash. With root "/srv/dev", "/srv/dev/a" passes;
  // "/srv/dev" and "/srv/dev/" are too short, and "/srv/device/x" has an 'i' where the slash must
  // be.
  if (host.size() <= root.size() + 1 || host.compare(0, root.size(), root) != 0 || host[root.size()] != '/') {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const std::string relative = host.substr(root.size() + 1);
  Fd rootFd(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  int err = 0;
  // The kernel's check covers the folder alone. The last component is looked at separately below,
  // and if it is a link to be followed the whole path goes through the walk instead.
  Fd parent(OpenParentWithKernelCheck(rootFd.fd, relative));
  const std::string last = relative.substr(relative.rfind('/') + 1);
  struct stat st;
  if (parent.fd >= 0 && !(followLast && fstatat(parent.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode))) {
    out.folder = std::move(parent);
    out.name = last;
  } else if (parent.fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // The kernel answered definitely that a folder on the way is missing or is not a folder, so
    // the walk would find nothing more.
    err = ENOENT;
  } else {
    err = WalkBeneath(root, rootFd.fd, SplitHost(relative), followLast, out);
  }
  if (err == 0) return true;
  // EXDEV means the path led out of the root and EINVAL that it named the root itself; both are
  // refused alike.
  SetLastError(err == EXDEV || err == EINVAL ? ERROR_ACCESS_DENIED
               : err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                 : Win32ErrorFromErrno(err));
  return false;
}

// A device path of this process's own device, resolved for a change: the
// storage card is read-only and the root itself is never changed.
bool ResolveOwnChange(const WCHAR* name, bool followLast, ChangeTarget& out) {
  std::vector<std::u16string_view> parts;
  if (!SplitDevicePath(name ? name : u"", parts)) return false;
  // The card is refused before the host path is built, so no change is attempted there.
  if (OnCard(parts)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const std::string root = DeviceRoot();
  const char* named = std::getenv("QMTARVO_ROOT");
  struct stat st;
  // Only the default root is made on demand. A root named in the environment that does not exist
  // is left alone, and FindChangeTarget then answers ERROR_PATH_NOT_FOUND. The folders must exist
  // before that call opens the root.
  if (!(named && *named) && stat(root.c_str(), &st) != 0) MakeFolders(root);
  return FindChangeTarget(root, JoinMatched(root, parts, 0), followLast, out);
}

bool ResolveChangeIn(const std::string& root, const WCHAR* name, bool followLast, ChangeTarget& out) {
  std::string host;
  if (!ResolveDevicePathIn(root, name ? name : u"", host)) return false;
  return FindChangeTarget(root, host, followLast, out);
}

// ---------------------------------------------------------------- file handles

struct FileObject : KernelObject {
  // Takes ownership of the descriptor, which is closed when the last shared pointer goes. A call
  // that holds the result of LookupFile therefore keeps the file open until it returns.
  FileObject(int f, DWORD a) : KernelObject(ObjectKind::File), fd(f), access(a) {}
  ~FileObject() override { close(fd); }
  const int fd;
  // The access asked for, not the mode of the descriptor: the open may add read or write rights
  // that the transfer calls must still refuse.
  const DWORD access;
};

std::atomic<ReadFileObserver> gReadObserver{nullptr};

// Opens `name` in `folder` (AT_FDCWD: a host path); `path` names it in
// errors. `noFollow`: the name is not followed when it is a link (the
// caller has resolved it).
HANDLE OpenHostAt(int folder, const std::string& name, const std::string& path, bool noFollow, DWORD access,
                  DWORD disposition) {
  int flags = O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  // Truncating needs a writable descriptor on the host, so CREATE_ALWAYS with GENERIC_READ alone
  // opens O_RDWR. The stored access still has no GENERIC_WRITE, and WriteFile refuses the handle.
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
  // Looked up before the open, because afterwards a file just created could not be told from one
  // that was there; the last error reported on success depends on it.
  bool existed = fstatat(folder, name.c_str(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  // The host would open a folder for reading without complaint, so the refusal has to be made
  // here.
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // O_NONBLOCK only for the open itself: a FIFO would otherwise hold the
  // caller until a writer comes.
  int fd = openat(folder, name.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    SetPathError(errno, path);
    return INVALID_HANDLE_VALUE;
  }
  // Later reads and writes are to wait as usual, so the flag is taken off again once the open is
  // done.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  HANDLE h = platform_internal::RegisterObject(std::make_shared<FileObject>(fd, access));
  bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // A successful open sets the last error as well: for CREATE_ALWAYS and OPEN_ALWAYS it is how the
  // caller learns that the file was already there.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenHost(const std::string& path, DWORD access, DWORD disposition) {
  return OpenHostAt(AT_FDCWD, path, path, false, access, disposition);
}

// Does an open with these arguments change the file system?
bool OpenChanges(DWORD access, DWORD disposition) {
  // Dispositions other than OPEN_EXISTING may create or empty a file, so they count as changes
  // even when only reading is asked for.
  return (access & GENERIC_WRITE) || disposition != OPEN_EXISTING;
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) { return LookupAs<FileObject>(h, ObjectKind::File); }

template <typename Fn>
BOOL Check(bool ok, Fn&& onError) {
  // onError runs directly after the failed call, so a callback that reads errno still finds that
  // call's value.
  if (ok) return TRUE;
  onError();
  return FALSE;
}

BOOL DeleteHostAt(int folder, const std::string& name, const std::string& path) {
  // Without AT_REMOVEDIR unlinkat refuses a folder with EISDIR, which the error table turns into
  // ERROR_ACCESS_DENIED.
  return Check(unlinkat(folder, name.c_str(), 0) == 0, [&] { SetPathError(errno, path); });
}

BOOL DeleteHost(const std::string& path) { return DeleteHostAt(AT_FDCWD, path, path); }

BOOL CreateDirectoryHostAt(int folder, const std::string& name, const std::string& path) {
  if (mkdirat(folder, name.c_str(), 0777) == 0) return TRUE;
  // Handled apart from the error table, which would give ERROR_FILE_EXISTS for the same errno.
  if (errno == EEXIST)
    SetLastError(ERROR_ALREADY_EXISTS);
  else
    SetPathError(errno, path);
  return FALSE;
}

BOOL CreateDirectoryHost(const std::string& path) { return CreateDirectoryHostAt(AT_FDCWD, path, path); }

BOOL RemoveDirectoryHostAt(int folder, const std::string& name, const std::string& path) {
  if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) return TRUE;
  // POSIX lets a host report a folder that is not empty with either value. ENOTDIR is also taken
  // out here, since the table would call it a missing path.
  if (errno == ENOTEMPTY || errno == EEXIST)
    SetLastError(ERROR_DIR_NOT_EMPTY);
  else if (errno == ENOTDIR)
    SetLastError(ERROR_DIRECTORY);
  else
    SetPathError(errno, path);
  return FALSE;
}

BOOL RemoveDirectoryHost(const std::string& path) { return RemoveDirectoryHostAt(AT_FDCWD, path, path); }

// A change of a named entry itself (its last component is not followed):
// `change` on the folder and name that `name` resolves to inside `root`,
// or in the device's own tree. FALSE, with the error set, when it does not
// resolve.
using HostChange = BOOL (*)(int folder, const std::string& name, const std::string& path);

BOOL ChangeIn(const std::string& root, const WCHAR* name, HostChange change) {
  ChangeTarget t;
  // The target lives until the change has returned, which keeps its folder descriptor open for the
  // call. When resolving fails, the change is not attempted and the error set there stands.
  return ResolveChangeIn(root, name, false, t) && change(t.folder.fd, t.name, t.host);
}

BOOL ChangeOwn(const WCHAR* name, HostChange change) {
  ChangeTarget t;
  return ResolveOwnChange(name, false, t) && change(t.folder.fd, t.name, t.host);
}

// The file of a ReadFile or WriteFile call: null, with the error set, for
// an unknown handle, an overlapped call, a missing buffer, or a file not
// opened for `access`.
std::shared_ptr<FileObject> TransferFile(HANDLE file, const void* buffer, DWORD count, LPVOID overlapped,
                                         DWORD access) {
  // The checks run in the order handle, arguments, access, so a bad handle is reported first. A
  // null buffer is accepted when count is 0.
  auto f = LookupFile(file);
  if (!f) return nullptr;
  if (overlapped || (!buffer && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(f->access & access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return f;
}

DWORD AttributesHost(const std::string& path, bool cards) {
  struct stat st, parent;
  if (stat(path.c_str(), &st) != 0) {
    SetPathError(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  // The parent is needed only to recognise a mount point; if it cannot be read, the entry is
  // reported as a plain folder.
  bool haveParent = cards && stat(ParentOf(path).c_str(), &parent) == 0;
  return AttributesOf(st, haveParent ? &parent : nullptr);
}

// ---------------------------------------------------------------- searches

struct FoundEntry {
  // Both spellings are kept because one search object serves the wide and the narrow calls: the
  // first goes to WIN32_FIND_DATAW, the second, in the host's bytes, to WIN32_FIND_DATAA.
  std::u16string wideName;
  std::string hostName;
  DWORD attributes;
  uint64_t size;
  FILETIME created, accessed, written;
};

// A search holds a snapshot: the folder is read once, when the search starts, and later changes to
// it do not show. The lock guards next, so that two threads continuing one search get different
// entries.
struct FindObject : KernelObject {
  FindObject() : KernelObject(ObjectKind::Find) {}
  std::mutex lock;
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

// "*.*" stands for everything by Windows custom, including names without a dot, which
// MatchFileMask would reject.
bool IsMatchAll(const std::u16string& mask) { return mask == u"*" || mask == u"*.*"; }

// Lists `dir` for names matching `mask`; false with the error set when the
// folder cannot be read or nothing matches. `device`: the device's view,
// which shows storage cards and only files and folders (the device has no
// pipes, sockets or device files).
bool ListFolder(const std::string& dir, const std::u16string& mask, bool device, std::vector<FoundEntry>& out) {
  // An empty mask comes from a pattern ending in a separator, such as "\docs\", and names no
  // entry.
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
    // Longer names are left out because Fill copies without a length check and relies on the
    // zeroed record for the terminator. Both lengths are tested, since one character can take
    // several bytes.
    if (wide.size() >= MAX_PATH || std::strlen(e->d_name) >= MAX_PATH) continue;
    if (!all && !MatchFileMask(mask.c_str(), wide.c_str())) continue;
    struct stat st;
    // Links are followed, so type, size and times are those of the file a link points to.
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;  // a dangling link
    if (device && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    FoundEntry f;
    f.wideName = std::move(wide);
    f.hostName = e->d_name;
    f.attributes = AttributesOf(st, haveParent ? &parent : nullptr);
    f.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    // The status change time stands in for the creation time, which struct stat does not carry.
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
  // readdir gives no useful order, so the list is sorted ignoring case. The second comparison
  // separates names such as "a" and "A", which would otherwise come out in varying order.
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
  // Clearing the record also supplies the null that ends the name, as the copy below moves the
  // characters alone.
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
  // Entry 0 exists, because ListFolder answers false for an empty result. It is delivered with the
  // handle, so the next call starts at 1.
  Fill(find->entries[0], data);
  find->next = 1;
  return platform_internal::RegisterObject(find);
}

// One body serves both record types; the overload of Fill is chosen by the type of data.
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
  // The index moves on only after a delivered entry, so a call past the end keeps answering
  // ERROR_NO_MORE_FILES.
  Fill(find->entries[find->next++], data);
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------- public calls

std::string DeviceRoot() {
  // A copy is returned, so the caller's string does not change when another thread reloads the
  // root.
  RootState& r = Root();
  std::lock_guard<std::mutex> g(r.lock);
  if (!r.known) ReadRoot(r);
  return r.path;
}

void ReloadDeviceRoot() {
  RootState& r = Root();
  std::lock_guard<std::mutex> g(r.lock);
  // The card is read from the environment again too, so one set through MountStorageCard is
  // replaced here.
  ReadRoot(r);
}

std::string StorageCardFolder() {
  RootState& r = Root();
  std::lock_guard<std::mutex> g(r.lock);
  if (!r.known) ReadRoot(r);
  return r.card;
}

bool MountStorageCard(const std::string& hostFolder) {
  struct stat st;
  if (stat(hostFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Had the environment not been read yet, the first DeviceRoot call afterwards would run ReadRoot
  // and overwrite the card set here. It must also come before the lock is taken, since it takes
  // the same one.
  StorageCardFolder();  // the root is read first, as without the mount
  RootState& r = Root();
  std::lock_guard<std::mutex> g(r.lock);
  r.card = AbsoluteFolder(hostFolder);
  return true;
}

bool DevicePathToHost(const WCHAR* devicePath, std::string& hostPath) {
  return ResolveDevicePath(devicePath ? devicePath : u"", hostPath);
}

bool DevicePathToHost(const char* devicePath, std::string& hostPath) {
  std::u16string wide;
  // Each byte becomes one UTF-16 unit of the same value. Going through uint8_t keeps a byte such
  // as 0xE9 at 0x00E9 instead of sign-extending it to 0xFFE9.
  for (const char* p = devicePath ? devicePath : ""; *p; ++p) wide += static_cast<char16_t>(static_cast<uint8_t>(*p));
  return ResolveDevicePath(wide, hostPath);
}

bool HostPathToDevice(const std::string& hostPath, std::u16string& devicePath) {
  std::string root = DeviceRoot();
  if (hostPath.compare(0, root.size(), root) != 0) return false;
  // With root "/srv/dev", "/srv/device" shares the prefix but is not inside and is refused here,
  // while "/srv/dev/a/b" becomes "\a\b" and the root itself "\". On false devicePath is left
  // untouched.
  if (hostPath.size() > root.size() && hostPath[root.size()] != '/') return false;
  devicePath = Utf8ToUtf16(hostPath.substr(root.size()));
  std::replace(devicePath.begin(), devicePath.end(), u'/', u'\\');
  if (devicePath.empty()) devicePath.assign(1, u'\\');
  return true;
}

int OpenDataFile(const std::string& hostPath) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check that follows
  // then turns such a file away, and the flag is removed for regular files.
  const int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // The errno value is settled before close, which may overwrite it.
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
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure is
  // it still ours.
  if (!f) close(fd);
  return f;
}

// A folder opened for its identity (FILE_FLAG_BACKUP_SEMANTICS, reading).
HANDLE OpenFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetPathError(errno, path);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  // The handle shares the type of file handles, so calls such as GetFileInformationByHandle accept
  // it, while GENERIC_READ alone makes WriteFile refuse it.
  return platform_internal::RegisterObject(std::make_shared<FileObject>(fd, GENERIC_READ));
}

// Three ways lead on from here: a folder opened with FILE_FLAG_BACKUP_SEMANTICS, an open that
// changes something, which must be resolved inside the root, and a plain read, which follows links
// wherever they lead. The share mode, security attributes and template are ignored.
HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && !OpenChanges(access, disposition)) {
    std::string host;
    if (!DevicePathToHost(name, host)) return INVALID_HANDLE_VALUE;
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return OpenFolder(host);
    return OpenHost(host, access, disposition);
  }
  if (OpenChanges(access, disposition)) {
    ChangeTarget t;
    // Links of the last component are followed while resolving, so the open itself is told not to
    // follow any: a link put there in between makes it fail instead of leading out of the root.
    if (!ResolveOwnChange(name, true, t)) return INVALID_HANDLE_VALUE;
    return OpenHostAt(t.folder.fd, t.name, t.host, true, access, disposition);
  }
  std::string host;
  if (!DevicePathToHost(name, host)) return INVALID_HANDLE_VALUE;
  return OpenHost(host, access, disposition);
}

// Like CreateFileW but below the given root, without the storage card and without opening folders.
HANDLE CreateFileIn(const std::string& root, const WCHAR* name, DWORD access, DWORD disposition) {
  if (OpenChanges(access, disposition)) {
    ChangeTarget t;
    if (!ResolveChangeIn(root, name, true, t)) return INVALID_HANDLE_VALUE;
    return OpenHostAt(t.folder.fd, t.name, t.host, true, access, disposition);
  }
  std::string host;
  if (!ResolveDevicePathIn(root, name ? name : u"", host)) return INVALID_HANDLE_VALUE;
  return OpenHost(host, access, disposition);
}

BOOL DeleteFileIn(const std::string& root, const WCHAR* name) { return ChangeIn(root, name, DeleteHostAt); }

BOOL CreateDirectoryIn(const std::string& root, const WCHAR* name) {
  return ChangeIn(root, name, CreateDirectoryHostAt);
}

BOOL RemoveDirectoryIn(const std::string& root, const WCHAR* name) {
  return ChangeIn(root, name, RemoveDirectoryHostAt);
}

BOOL MoveFileIn(const std::string& root, const WCHAR* existing, const WCHAR* newName) {
  ChangeTarget from, to;
  // Both ends are resolved before anything is renamed, so a bad new name leaves the existing file
  // where it was.
  if (!ResolveChangeIn(root, existing, false, from) || !ResolveChangeIn(root, newName, false, to)) return FALSE;
  // RENAME_NOREPLACE makes the test for an existing target part of the rename, so a file created
  // at the last moment is not overwritten.
  if (renameat2(from.folder.fd, from.name.c_str(), to.folder.fd, to.name.c_str(), RENAME_NOREPLACE) == 0)
    return TRUE;
  SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno));
  // A missing source is looked at once more, to tell a missing file from a missing folder.
  if (errno == ENOENT) SetPathError(errno, from.host);
  return FALSE;
}

bool RealPathIn(const std::string& root, const WCHAR* name, std::string& real) {
  ChangeTarget t;
  // Resolving as for a change gives a path inside the root with links followed; the last component
  // itself need not exist. The root itself is refused.
  if (!ResolveChangeIn(root, name, true, t)) return false;
  char folder[PATH_MAX];
  // The kernel's link for the open descriptor names the folder's real path. readlink adds no
  // terminator, so its returned length is used.
  const std::string link = "/proc/self/fd/" + std::to_string(t.folder.fd);
  const ssize_t n = readlink(link.c_str(), folder, sizeof folder - 1);
  if (n <= 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  real.assign(folder, static_cast<size_t>(n));
  if (real != "/") real += '/';
  real += t.name;
  return true;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                   HANDLE) {
  // A narrow name is a host path used as it stands, relative to the current folder when it has no
  // leading slash; neither the device root nor the checks for changes apply.
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return OpenHost(name, access, disposition);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped) {
  if (read) *read = 0;
  auto f = TransferFile(file, buffer, toRead, overlapped, GENERIC_READ);
  if (!f) return FALSE;
  // Told once per call with the size asked for, however many host reads follow, and only after the
  // handle and arguments have passed.
  if (ReadFileObserver observer = gReadObserver.load()) observer(toRead);
  DWORD done = 0;
  // A host read may return less than asked, so it is repeated until the buffer is full or the file
  // ends. With 10 bytes left, a request for 64 gives TRUE and 10, and the next one TRUE and 0,
  // which is how the end of the file shows.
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
  auto f = TransferFile(file, buffer, toWrite, overlapped, GENERIC_WRITE);
  if (!f) return FALSE;
  DWORD done = 0;
  while (done < toWrite) {
    // Continues behind what has gone out. If 4096 bytes are asked for and the disk fills after
    // 1000, the call answers TRUE with 1000 written; the error appears when a later call cannot
    // write anything.
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Part of the data went out: report the short write; nothing: the error.
      if (done) break;
      // A write of 0 bytes sets no errno, so a full disk is reported in its place.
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
  // With a high part the two halves form one signed 64-bit distance, so low -1 with high 0 means
  // 4294967295 forward. Without it the low part is signed by itself, and -1 means one byte back.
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
  // The base is not negative here, so adding a negative move cannot overflow; for a positive one
  // the limit is tested by subtraction, before the sum is formed. A refused move leaves the
  // position as it was.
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
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, so the caller tells the
  // two apart by the last error, which must be cleared on success.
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
  // The file is cut or grown to the current position; growing fills with zeros. When lseek fails,
  // ftruncate is not tried and errno still belongs to lseek.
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
  // A file of 5368709120 bytes gives a high half of 1 and a low half of 1073741824. Clearing the
  // last error distinguishes a low half equal to INVALID_FILE_SIZE from a failure.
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
  // FILE_TYPE_UNKNOWN is a valid answer too, for a folder for instance, so success has to show in
  // the last error.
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
  // The handle does not say which folder holds the file, so no parent is given and a mount point
  // is not marked as a card.
  info->dwFileAttributes = AttributesOf(st, nullptr);
  info->ftCreationTime = ToFileTime(st.st_ctim);
  info->ftLastAccessTime = ToFileTime(st.st_atim);
  info->ftLastWriteTime = ToFileTime(st.st_mtim);
  // Device and inode number together identify a file on the host, so two handles to one file agree
  // in the serial number and the index. The device number is cut to its low 32 bits.
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFileW(const WCHAR* name) { return ChangeOwn(name, DeleteHostAt); }

BOOL DeleteFileA(const char* name) { return DeleteHost(name ? name : ""); }

BOOL CreateDirectoryW(const WCHAR* name, LPSECURITY_ATTRIBUTES) { return ChangeOwn(name, CreateDirectoryHostAt); }

BOOL CreateDirectoryA(const char* name, LPSECURITY_ATTRIBUTES) { return CreateDirectoryHost(name ? name : ""); }

BOOL RemoveDirectoryW(const WCHAR* name) { return ChangeOwn(name, RemoveDirectoryHostAt); }

BOOL RemoveDirectoryA(const char* name) { return RemoveDirectoryHost(name ? name : ""); }

DWORD GetFileAttributesW(const WCHAR* name) {
  std::vector<std::u16string_view> parts;
  if (!SplitDevicePath(name ? name : u"", parts)) return INVALID_FILE_ATTRIBUTES;
  if (OnCard(parts)) {
    // The card's own folder is not compared with its parent on the host; it gets the temporary
    // flag in the return below instead. Entries inside are reported read-only because changes
    // there are refused.
    const DWORD a = AttributesHost(JoinMatched(StorageCardFolder(), parts, 1), parts.size() > 1);
    if (a == INVALID_FILE_ATTRIBUTES) return a;
    return a | FILE_ATTRIBUTE_READONLY | (parts.size() == 1 ? FILE_ATTRIBUTE_TEMPORARY : 0);
  }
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
  // "\docs\*.txt" splits into "\docs" and "*.txt"; "*.txt" alone searches the root. The views in
  // parts point into folder, which therefore has to live as long as they do.
  std::u16string folder = cut == std::u16string::npos ? u"" : p.substr(0, cut);
  std::u16string mask = cut == std::u16string::npos ? p : p.substr(cut + 1);
  std::vector<std::u16string_view> parts;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!SplitDevicePath(folder, parts)) return INVALID_HANDLE_VALUE;
  auto find = std::make_shared<FindObject>();
  const bool onCard = OnCard(parts);
  const std::string host =
      onCard ? JoinMatched(StorageCardFolder(), parts, 1) : JoinMatched(DeviceRoot(), parts, 0);
  // A false result is not final: a root with no match of its own may still show the card. The
  // error is kept for the case where the list stays empty.
  const bool found = ListFolder(host, mask, true, find->entries);
  const DWORD error = GetLastError();
  auto& entries = find->entries;
  if (onCard) {
    for (FoundEntry& e : entries) e.attributes |= FILE_ATTRIBUTE_READONLY;
  } else if (parts.empty() && !StorageCardFolder().empty()) {
    // The card's mount point in the root, in place of a folder of its name.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const FoundEntry& e) { return IsCardName(e.wideName); }),
                  entries.end());
    struct stat st;
    if (!mask.empty() && MatchFileMask(mask.c_str(), kCardName) && stat(StorageCardFolder().c_str(), &st) == 0) {
      FoundEntry card;
      card.wideName = kCardName;
      card.hostName = Utf16ToUtf8(kCardName);
      card.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY;
      card.size = 0;
      card.created = ToFileTime(st.st_ctim);
      card.accessed = ToFileTime(st.st_atim);
      card.written = ToFileTime(st.st_mtim);
      // The list is already sorted ignoring case, so inserting the card at its lower bound keeps
      // that order without sorting again.
      auto at = std::lower_bound(entries.begin(), entries.end(), card, [](const FoundEntry& a, const FoundEntry& b) {
        return _wcsicmp(a.wideName.c_str(), b.wideName.c_str()) < 0;
      });
      entries.insert(at, std::move(card));
    }
  }
  if (entries.empty()) {
    // When listing succeeded but its entries were all taken out, no error is at hand, so
    // ERROR_FILE_NOT_FOUND is given.
    SetLastError(found ? ERROR_FILE_NOT_FOUND : error);
    return INVALID_HANDLE_VALUE;
  }
  Fill(entries[0], data);
  find->next = 1;
  return platform_internal::RegisterObject(find);
}

HANDLE FindFirstFileA(const char* pattern, LPWIN32_FIND_DATAA data) {
  std::string p = pattern ? pattern : "";
  size_t cut = p.find_last_of('/');
  // "a*" searches "." and "/a*" searches "/". Only '/' separates here, since these are host paths
  // and a backslash is an ordinary character in them.
  std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : p.substr(0, cut));
  std::string mask = cut == std::string::npos ? p : p.substr(cut + 1);
  return StartFind(folder, Utf8ToUtf16(mask), false, data);
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) { return ContinueFind(find, data); }

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) { return ContinueFind(find, data); }

// The kind is passed along because file handles and searches are registered in the same way.
BOOL FindClose(HANDLE find) { return platform_internal::UnregisterObject(find, ObjectKind::Find) ? TRUE : FALSE; }

bool MatchFileMask(const WCHAR* mask, const WCHAR* name) {
  // Greedy match with one back-tracking point: the last '*' seen.
  const WCHAR* star = nullptr;
  const WCHAR* resume = nullptr;
  while (*name) {
    if (*mask == u'*') {
      // A '*' first stands for nothing, and the place in the name is remembered. Each later
      // mismatch lets it take one more character: for "*.txt" and "a.b.txt" the first dot matches,
      // 'b' fails against 't', and the retries reach the second dot, from where the rest fits.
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
  // The name is used up, so what is left of the mask may only be stars, which have just been
  // skipped: "a*" matches "a", while "a?" does not.
  return *mask == 0;
}

// The pointer is atomic because ReadFile may load it on another thread; a null observer turns the
// notice off.
void TestSetReadFileObserver(ReadFileObserver observer) { gReadObserver.store(observer); }
