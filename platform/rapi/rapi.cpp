/*
 * Carries out the remote device calls on a host folder, mapping device paths below a device root
 * and leaving the file work to the kernel layer's functions. CeRapiInitEx fixes that root in a
 * process-wide connection record, which later calls read through deviceRoot and CeRapiUninit
 * clears; without a connection they fall back to CeDeviceFolder. The profile is read afresh by the
 * connect, processor and version calls, so an edit to it needs no reconnect to show in the latter
 * two. Failures are kept in a per-thread device error.
 */
#include "platform/rapi/rapi.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/process.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/wstr.h"

namespace {

thread_local DWORD tDeviceError = 0;

struct Connection {
  bool open = false;
  std::string root;
  // Owned by this record although the caller holds it as heRapiInit: CeRapiUninit closes it, so
  // the caller must neither close it nor wait on it afterwards.
  HANDLE answered = nullptr;
  // Programs started on the device while the host has no display and no
  // automation channel: nobody can see, drive or close them, so they end
  // with the connection instead of holding the device's files.
  std::vector<int32_t> unseen;
};
Connection gConnection;

// The defaults stand for a root without a profile and for each name the profile omits; failure
// counts only when answer is Failure.
struct DeviceProfile {
  DWORD processor = PROCESSOR_STRONGARM;
  DWORD major = 3;
  DWORD minor = 0;
  enum class Answer { Ok, None, Failure } answer = Answer::Ok;
  HRESULT failure = S_OK;
};

// The npos test covers empty or all-blank text. For " 3.0 " b is 1 and e is 3, so three characters
// are kept.
std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

DeviceProfile readProfile(const std::string& root) {
  DeviceProfile p;
  std::FILE* in = OpenDataStream(root + "/.device-profile");
  if (!in) return p;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, in)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Without a '#' find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trimmed(std::string_view(line).substr(0, eq));
    std::string value = trimmed(std::string_view(line).substr(eq + 1));
    if (name == "processor") {
      // Base 0 accepts decimal and 0x forms alike, so 2577 and 0xA11 give the same type.
      p.processor = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (name == "version") {
      char* end = nullptr;
      p.major = static_cast<DWORD>(std::strtoul(value.c_str(), &end, 10));
      // For "3.0" end stops on the dot and the minor is read after it; for "4" it stops at the
      // terminator and the minor is 0.
      p.minor = end && *end == '.' ? static_cast<DWORD>(std::strtoul(end + 1, nullptr, 10)) : 0;
    } else if (name == "answer") {
      if (value == "ok") {
        p.answer = DeviceProfile::Answer::Ok;
      } else if (value == "none") {
        p.answer = DeviceProfile::Answer::None;
      } else {
        p.answer = DeviceProfile::Answer::Failure;
        // Read unsigned because 0x80070490 exceeds the signed 32-bit maximum; the cast then makes
        // it negative, which is what FAILED tests.
        p.failure = static_cast<HRESULT>(std::strtoul(value.c_str(), nullptr, 0));
      }
    }
  }
  std::fclose(in);
  return p;
}

// While connected, the root stored at connect time wins, so changing QMTARVO_DEVICE has no effect
// until the next CeRapiInitEx.
std::string deviceRoot() { return gConnection.open ? gConnection.root : CeDeviceFolder(); }

// Records the device's error for the caller's CeGetLastError. The device
// answers 183 where the host file layer says 80 (a file created anew that
// exists).
void recordHostError() {
  // Must be read before any other call can change the host's last error.
  DWORD e = GetLastError();
  tDeviceError = e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : e;
}

// Returns FALSE so that a BOOL call can record its error and leave in one statement; CeCreateFile
// has to return INVALID_HANDLE_VALUE itself.
BOOL fail(DWORD deviceError) {
  tDeviceError = deviceError;
  return FALSE;
}

bool resolve(LPCWSTR path, std::string& host) {
  if (!path || !ResolveDevicePathIn(deviceRoot(), path, host)) {
    tDeviceError = ERROR_PATH_NOT_FOUND;
    return false;
  }
  return true;
}

// Is the file at `host` a running program's own file or open in a process?
// Only processes whose /proc entries we may read are seen.
bool inUse(const std::string& host) {
  struct stat target;
  if (stat(host.c_str(), &target) != 0) return false;
  // Compares device and inode instead of names, so a hard link or another spelling of the path
  // still matches.
  auto same = [&](const std::string& link) {
    struct stat st;
    return stat(link.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
  };
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* p = readdir(proc)) {
    // Process entries start with a digit. The calling process is scanned too, so its own open
    // descriptors count as use. After a match the remaining entries are skipped.
    if (found || p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + p->d_name;
    if (same(base + "/exe")) {
      found = true;
      continue;
    }
    if (DIR* fds = opendir((base + "/fd").c_str())) {
      while (dirent* f = readdir(fds)) {
        if (f->d_name[0] != '.' && same(base + "/fd/" + f->d_name)) {
          found = true;
          break;
        }
      }
      closedir(fds);
    }
  }
  closedir(proc);
  return found;
}

// Runs of spaces give no empty arguments, and quotes have no special meaning: -f "a b" becomes
// three arguments, split inside the quotes.
std::vector<std::string> splitAtBlanks(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t b = line.find_first_not_of(' ', i);
    if (b == std::string::npos) break;
    size_t e = line.find(' ', b);
    if (e == std::string::npos) e = line.size();
    out.push_back(line.substr(b, e - b));
    i = e;
  }
  return out;
}

// An executable of the host: an ELF image or a script with "#!".
bool looksLikeProgram(const std::string& host) {
  char magic[4] = {};
  std::ifstream in(host, std::ios::binary);
  in.read(magic, sizeof magic);
  // The literal is split after \x7f because E is a hex digit and would otherwise join the escape.
  // A script needs only two bytes, so gcount is checked separately for each form.
  return (in.gcount() == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0) ||
         (in.gcount() >= 2 && magic[0] == '#' && magic[1] == '!');
}

bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

// An empty variable counts as unset, and the next source is tried.
std::string CeDeviceFolder() {
  if (const char* d = std::getenv("QMTARVO_DEVICE"); d && *d) return d;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/qmtarvo/device";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/qmtarvo/device";
}

HRESULT CeRapiInitEx(RAPIINIT* init) {
  if (!init) return E_FAIL;
  std::string root = CeDeviceFolder();
  // These checks come before the old connection is ended, so a failed connect leaves an existing
  // one untouched. realpath allocates its result, hence the free on both ways out.
  char* real = realpath(root.c_str(), nullptr);
  struct stat st;
  if (!real || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    free(real);
    return E_FAIL;
  }
  if (gConnection.open) CeRapiUninit();
  gConnection.root = real;
  free(real);
  while (!gConnection.root.empty() && gConnection.root.back() == '/') gConnection.root.pop_back();
  // Manual-reset and initially unsignalled: once the device has answered, every later wait returns
  // at once.
  gConnection.answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gConnection.open = true;
  init->heRapiInit = gConnection.answered;
  init->hrRapiInit = S_OK;
  DeviceProfile profile = readProfile(gConnection.root);
  // The answer must be stored before SetEvent, because a waiter may read hrRapiInit as soon as it
  // wakes. With None the call still returns S_OK, but the event stays unsignalled.
  if (profile.answer == DeviceProfile::Answer::Failure) init->hrRapiInit = profile.failure;
  if (profile.answer != DeviceProfile::Answer::None) SetEvent(gConnection.answered);
  return S_OK;
}

HRESULT CeRapiUninit() {
  if (!gConnection.open) return E_FAIL;
  // Must precede the reset below, which discards the list of process ids.
  endPrograms(gConnection.unseen, 2000);
  CloseHandle(gConnection.answered);
  gConnection = Connection{};
  return S_OK;
}

void CeGetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  DeviceProfile profile = readProfile(deviceRoot());
  *info = SYSTEM_INFO{};
  info->dwPageSize = 4096;
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  info->dwProcessorType = profile.processor;
  info->dwAllocationGranularity = 65536;
}

BOOL CeGetVersionEx(LPCEOSVERSIONINFO info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(CEOSVERSIONINFO)) return fail(ERROR_INVALID_PARAMETER);
  DeviceProfile profile = readProfile(deviceRoot());
  // Kept aside because the next statement clears the whole record, size field included.
  DWORD size = info->dwOSVersionInfoSize;
  *info = CEOSVERSIONINFO{};
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = profile.major;
  info->dwMinorVersion = profile.minor;
  info->dwPlatformId = VER_PLATFORM_WIN32_CE;
  return TRUE;
}

BOOL CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  if (CreateDirectoryIn(deviceRoot(), path)) return TRUE;
  recordHostError();
  return FALSE;
}

BOOL CeRemoveDirectory(LPCWSTR path) {
  if (RemoveDirectoryIn(deviceRoot(), path)) return TRUE;
  recordHostError();
  return FALSE;
}

HANDLE CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                    HANDLE) {
  std::string host;
  if (!resolve(path, host)) return INVALID_HANDLE_VALUE;
  // As on the device, a program that runs cannot be opened for writing
  // by someone who will not share it.
  if ((access & GENERIC_WRITE) && share == 0 && inUse(host)) {
    fail(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileIn(deviceRoot(), path, access, disposition);
  // Runs after a success too, so that a last error set by a successful open, as Win32 does when
  // OPEN_ALWAYS finds an existing file, also reaches CeGetLastError.
  recordHostError();
  return h;
}

BOOL CeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped) {
  if (ReadFile(file, buffer, toRead, read, overlapped)) return TRUE;
  recordHostError();
  return FALSE;
}

BOOL CeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped) {
  if (WriteFile(file, buffer, toWrite, written, overlapped)) return TRUE;
  recordHostError();
  return FALSE;
}

DWORD CeSetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so the last error is
  // cleared first and only a non-zero one afterwards counts as failure.
  SetLastError(ERROR_SUCCESS);
  DWORD at = SetFilePointer(file, distance, distanceHigh, moveMethod);
  if (at == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) recordHostError();
  return at;
}

BOOL CeCloseHandle(HANDLE object) {
  if (CloseHandle(object)) return TRUE;
  recordHostError();
  return FALSE;
}

BOOL CeMoveFile(LPCWSTR existing, LPCWSTR newName) {
  std::string from;
  if (!resolve(existing, from)) return FALSE;
  // Only the source is tested for use; the new name is left to MoveFileIn.
  if (inUse(from)) return fail(ERROR_SHARING_VIOLATION);
  if (MoveFileIn(deviceRoot(), existing, newName)) return TRUE;
  recordHostError();
  return FALSE;
}

BOOL CeDeleteFile(LPCWSTR path) {
  std::string host;
  if (!resolve(path, host)) return FALSE;
  // POSIX lets an open file be unlinked, so the device's refusal has to be made here.
  if (inUse(host)) return fail(ERROR_SHARING_VIOLATION);
  if (DeleteFileIn(deviceRoot(), path)) return TRUE;
  recordHostError();
  return FALSE;
}

BOOL CeCreateProcess(LPCWSTR application, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                     DWORD, LPVOID, LPWSTR, LPVOID, LPPROCESS_INFORMATION processInfo) {
  std::string host;
  if (!resolve(application, host)) return FALSE;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    struct stat parent;
    // Tells a missing file from a missing folder: for /dev1/app/x the folder checked is /dev1/app.
    std::string folder = host.substr(0, host.find_last_of('/'));
    return fail(stat(folder.c_str(), &parent) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  }
  if (!S_ISREG(st.st_mode) || !looksLikeProgram(host)) return fail(ERROR_BAD_EXE_FORMAT);
  // The device has no execute permission: a program file copied onto it
  // is runnable as it stands.
  std::string real;
  // RealPathIn must succeed first, since chmod works on the path it fills in; if either fails,
  // access is denied.
  if ((st.st_mode & S_IXUSR) == 0 &&
      (!RealPathIn(deviceRoot(), application, real) || chmod(real.c_str(), st.st_mode | S_IXUSR) != 0))
    return fail(ERROR_ACCESS_DENIED);
  // The program's own host path comes first, as argument zero.
  std::vector<std::string> args{host};
  for (std::string& a : splitAtBlanks(Utf16ToUtf8(commandLine ? commandLine : u""))) args.push_back(std::move(a));
  std::vector<std::string> env{"QMTARVO_ROOT=" + deviceRoot()};
  const char* automation = std::getenv("QMTARVO_AUTOMATION");
  const bool offscreen = !haveDisplay();
  if (offscreen) env.push_back("QMTARVO_VIDEO=offscreen");
  int32_t pid = 0;
  // A program nobody can see or drive ends with the connection, and with
  // this process if it ends first (killed, crashed): otherwise it would
  // hold the device's files and, being single-instance, block the next
  // start of the program.
  const bool unseen = offscreen && !(automation && *automation);
  if (DWORD rc = startProgram(args, &pid, env, unseen ? ChildLifetime::EndsWithCaller : ChildLifetime::Detached))
    return fail(rc);
  // Listed only after a successful start, so CeRapiUninit gets real process ids.
  if (unseen) gConnection.unseen.push_back(pid);
  if (processInfo) *processInfo = PROCESS_INFORMATION{nullptr, nullptr, static_cast<DWORD>(pid), 0};
  return TRUE;
}

// Meaningful only right after a failed call on the same thread, since a success such as
// CeDeleteFile's leaves the old value standing.
DWORD CeGetLastError() { return tDeviceError; }
