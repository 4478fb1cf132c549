#include "installer/installer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/kernel/memory.h"
#include "platform/msgbox/msgbox.h"
#include "platform/rapi/rapi.h"
#include "platform/kernel/threads.h"

namespace {

constexpr DWORD kCopyBuffer = 16384;
constexpr DWORD kConnectWaitMs = 1250;
constexpr DWORD kLogWaitMs = 5000;

constexpr int32_t kRapiFailed = 1;
constexpr int32_t kShortRead = 38;
constexpr int32_t kShortWrite = 39;
constexpr int32_t kAlreadyInstalled = 80;
constexpr int32_t kStartFailedSilently = 98;
constexpr int32_t kWrongProcessor = 101;
constexpr int32_t kOldSystem = 103;
constexpr int32_t kNoAnswer = 258;

const WCHAR kDeviceProgram[] = u"\\Quillmoor\\tarvo\\qmtarvo.exe";
const WCHAR kDeviceNetConfig[] = u"\\Quillmoor\\tarvo\\qmtarvon.txt";
const WCHAR kDeviceLog[] = u"\\qm_excpt.txt";
// On the device from before the program is copied until the install has
// fetched its log: a program found beside it was left by an install that
// was cut short (the installer killed), which the next install removes and
// makes again instead of taking it for an installed player.
const WCHAR kDeviceUnfinished[] = u"\\Quillmoor\\tarvo\\install.unfinished";
const char kLocalProgram[] = "qmtarvo.exe";
const char kLocalNetConfig[] = "qmtarvon.txt";
const char kLocalLog[] = "qminstall_log.txt";
const char kCaption[] = "Tarvo Install";

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// CeRapiInitEx only starts the connection; the outcome arrives later in hrRapiInit, once the event
// heRapiInit is signalled.
int32_t connectToDevice() {
  RAPIINIT init{sizeof(RAPIINIT), nullptr, S_OK};
  HRESULT hr = CeRapiInitEx(&init);
  if (hr == E_FAIL) return kRapiFailed;
  SetLastError(0);
  if (WaitForSingleObject(init.heRapiInit, kConnectWaitMs) == WAIT_OBJECT_0)
    return SUCCEEDED(init.hrRapiInit) ? 0 : init.hrRapiInit;
  // The wait ended without the event. hrRapiInit was preset to S_OK, so if it still holds that,
  // nothing has answered and 258 is returned; a code stored meanwhile is more precise and wins.
  return init.hrRapiInit != S_OK ? init.hrRapiInit : kNoAnswer;
}

int32_t checkDevice() {
  SYSTEM_INFO info;
  CeGetSystemInfo(&info);
  if (info.dwProcessorType != PROCESSOR_STRONGARM) {
    std::printf("*** Tarvo is for the iPAQ (ARM CPU)\n");
    return kWrongProcessor;
  }
  CEOSVERSIONINFO version{};
  static_assert(sizeof(CEOSVERSIONINFO) == 276, "the device's version record");
  version.dwOSVersionInfoSize = sizeof version;
  CeGetVersionEx(&version);
  // Version 2 is refused, version 3 is the first to pass.
  if (version.dwMajorVersion <= 2) {
    std::printf("*** Tarvo is for the Pocket PC\n");
    return kOldSystem;
  }
  return 0;
}

// The copy buffer of both directions, released on every way out.
struct CopyBuffer {
  LPVOID bytes = VirtualAlloc(nullptr, kCopyBuffer, MEM_COMMIT, PAGE_READWRITE);
  ~CopyBuffer() {
    // MEM_RELEASE requires a size of 0 and frees the whole allocation.
    if (bytes) VirtualFree(bytes, 0, MEM_RELEASE);
  }
};

// The name a file is copied under until it is whole: a copy cut short
// (the installer killed, the device full) never looks like an installed
// program.
std::u16string partialName(const WCHAR* device) { return std::u16string(device) + u".part"; }

// 80 when the device file exists, 0 when it does not, else the device's error.
int32_t probeDeviceFile(const WCHAR* device) {
  HANDLE h = CeCreateFile(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CeCloseHandle(h);
    return kAlreadyInstalled;
  }
  DWORD e = CeGetLastError();
  return e == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int32_t>(e);
}

int32_t copyToDevice(const char* local, const WCHAR* device) {
  CopyBuffer buffer;
  if (!buffer.bytes) return ERROR_NOT_ENOUGH_MEMORY;
  HANDLE in = CreateFileA(local, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD remaining = GetFileSize(in, nullptr);

  int32_t rc = probeDeviceFile(device);
  const std::u16string partial = partialName(device);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (rc == 0) {
    // A partial copy left by an earlier run is replaced.
    out = CeCreateFile(partial.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) rc = CeGetLastError();
  }
  while (rc == 0 && remaining > 0) {
    DWORD chunk = std::min(remaining, kCopyBuffer), got = 0, written = 0;
    if (!ReadFile(in, buffer.bytes, chunk, &got, nullptr)) {
      rc = GetLastError();
    } else if (got < chunk) {
      rc = kShortRead;
    } else if (!CeWriteFile(out, buffer.bytes, got, &written, nullptr)) {
      rc = CeGetLastError();
    } else if (written != got) {
      // Going on would read past bytes that never reached the device.
      rc = kShortWrite;
    } else {
      remaining -= written;
    }
  }
  if (out != INVALID_HANDLE_VALUE) {
    CeCloseHandle(out);
    if (rc == 0 && !CeMoveFile(partial.c_str(), device)) {
      DWORD e = CeGetLastError();
      rc = e == ERROR_ALREADY_EXISTS ? kAlreadyInstalled : static_cast<int32_t>(e);
    }
    if (rc != 0) CeDeleteFile(partial.c_str());
  }
  CloseHandle(in);
  return rc;
}

// Unlike copyToDevice, this accepts a short read and asks again for the rest; only a read of 0
// bytes ends the copy early. CREATE_NEW makes it fail if the local file is already there.
int32_t copyFromDevice(const WCHAR* device, const char* local) {
  CopyBuffer buffer;
  if (!buffer.bytes) return ERROR_NOT_ENOUGH_MEMORY;
  HANDLE in = CeCreateFile(device, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return CeGetLastError();
  // Seeking to the end yields the file's size; the second seek goes back so that reading starts at
  // the first byte.
  DWORD remaining = CeSetFilePointer(in, 0, nullptr, FILE_END);
  CeSetFilePointer(in, 0, nullptr, FILE_BEGIN);

  int32_t rc = 0;
  HANDLE out = CreateFileA(local, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) rc = GetLastError();
  while (rc == 0 && remaining > 0) {
    DWORD chunk = std::min(remaining, kCopyBuffer), got = 0, written = 0;
    if (!CeReadFile(in, buffer.bytes, chunk, &got, nullptr)) {
      rc = CeGetLastError();
    } else if (got == 0) {
      // The file shrank while we copied it: stop instead of waiting forever.
      rc = kShortRead;
    } else if (!WriteFile(out, buffer.bytes, got, &written, nullptr)) {
      rc = GetLastError();
    } else {
      remaining -= got;
    }
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CeCloseHandle(in);
  return rc;
}

// Deletes a device file; a missing one counts as removed.
bool removeFile(const WCHAR* device) { return CeDeleteFile(device) || isMissing(CeGetLastError()); }

// A folder that still holds files cannot be removed and gives false; a missing one counts as
// removed.
bool removeFolder(const WCHAR* device) { return CeRemoveDirectory(device) || isMissing(CeGetLastError()); }

bool programInUse() {
  HANDLE h = CeCreateFile(kDeviceProgram, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CeCloseHandle(h);
    return false;
  }
  return CeGetLastError() == ERROR_SHARING_VIOLATION;
}

// Folders the player creates for its shortcut, innermost first; each is
// removed only when empty, so whatever else lives there stays.
const WCHAR* const kShortcutFolders[] = {u"\\Windows\\Start Menu\\Programs", u"\\Windows\\Start Menu",
                                         u"\\Windows\\Desktop", u"\\Windows"};

// Removes the installation (uninstall, or what a failed install left);
// only an uninstall reports what could not be removed. An uninstall first
// checks that the program is not running, so that a refusal leaves the
// installation whole (its shortcut included).
int32_t removeInstalledFiles(bool uninstall) {
  if (uninstall && programInUse()) {
    std::printf("*** '/Quillmoor/tarvo/qmtarvo.exe' could not be removed\n");
    std::printf("*** 'Quillmoor/tarvo' directory could not be removed\n");
    std::printf("*** Is Tarvo in use?\n");
    return 1;
  }
  bool removed = removeFile(u"\\Windows\\Start Menu\\Programs\\qmtarvo.lnk");
  removed = removeFile(u"\\Windows\\Desktop\\qmtarvo.lnk") && removed;
  bool program = removeFile(kDeviceProgram);
  if (!program && uninstall) std::printf("*** '/Quillmoor/tarvo/qmtarvo.exe' could not be removed\n");
  CeDeleteFile(kDeviceNetConfig);
  CeDeleteFile(partialName(kDeviceProgram).c_str());
  CeDeleteFile(partialName(kDeviceNetConfig).c_str());
  // Kept while the program stays: it still marks the program unfinished.
  if (program) CeDeleteFile(kDeviceUnfinished);
  bool folders = removeFolder(u"Quillmoor\\tarvo");
  folders = removeFolder(u"Quillmoor") && folders;
  if (!folders && uninstall) std::printf("*** 'Quillmoor/tarvo' directory could not be removed\n");
  int32_t rc = 0;
  if (uninstall && !(removed && program && folders)) {
    std::printf("*** Is Tarvo in use?\n");
    rc = 1;
  }
  if (rc == 0) {
    // The installed player's own log, and its shortcut's folders when the
    // shortcut was all they held.
    CeDeleteFile(kDeviceLog);
    for (const WCHAR* folder : kShortcutFolders) CeRemoveDirectory(folder);
  }
  return rc;
}

int32_t removeInstallation(bool uninstall) {
  const int32_t rc = removeInstalledFiles(uninstall);
  CeRapiUninit();
  return rc;
}

// Marks the install unfinished; true when this run made the mark (false
// when an earlier run's mark is still there, or it cannot be made).
bool markUnfinished() {
  HANDLE h = CeCreateFile(kDeviceUnfinished, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CeCloseHandle(h);
  return true;
}

int32_t install() {
  DeleteFileA(kLocalLog);
  CeCreateDirectory(u"Quillmoor", nullptr);
  CeCreateDirectory(u"Quillmoor\\tarvo", nullptr);
  if (probeDeviceFile(kDeviceUnfinished) == kAlreadyInstalled) {
    // What an install cut short left goes first: the device is then as if
    // it never ran.
    removeInstalledFiles(false);
    CeCreateDirectory(u"Quillmoor", nullptr);
    CeCreateDirectory(u"Quillmoor\\tarvo", nullptr);
  }
  const bool marked = markUnfinished();

  int32_t rc = copyToDevice(kLocalProgram, kDeviceProgram);
  if (rc != 0) {
    std::printf("*** 'qmtarvo.exe' could not be copied to CE device, rc=%d\n", rc);
    if (rc == kAlreadyInstalled) std::printf("*** qmTarvo is already installed\n");
  } else {
    int32_t net = copyToDevice(kLocalNetConfig, kDeviceNetConfig);
    if (net != 0 && net != ERROR_FILE_NOT_FOUND) {
      std::printf("*** note: 'qmtarvon.txt' could not be copied to CE device, rc=%d\n", net);
      if (net == kAlreadyInstalled)
        std::printf("*** note: qmtarvon.txt is already installed\n");
      else
        rc = net;
    }
  }
  if (rc == 0) {
    if (!CeCreateProcess(kDeviceProgram, u"INSTALL", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                         nullptr)) {
      rc = CeGetLastError();
      if (rc == 0) rc = kStartFailedSilently;
      std::printf("*** 'qmtarvo.exe' could not be started; uninstalling remnants [rc=%d][0x%X]\n", rc,
                  static_cast<unsigned>(rc));
    } else {
      std::printf("...waiting 5 secs. for the install log to be generated on the CE device\n");
      Sleep(kLogWaitMs);
      rc = copyFromDevice(kDeviceLog, kLocalLog);
      if (rc != 0)
        std::printf("Cannot get the install logfile (%s) on the CE device's root, [rc=%u]\n", "qm_excpt.txt",
                    static_cast<unsigned>(rc));
    }
  }
  if (rc != 0 && rc != kAlreadyInstalled) {
    removeInstallation(false);
    return rc;
  }
  // Finished, or an installed program left as it was.
  if (rc == 0 || marked) CeDeleteFile(kDeviceUnfinished);
  CeRapiUninit();
  return rc;
}

void finish(bool uninstall, int32_t rc) {
  char text[160];
  if (rc == 0)
    std::snprintf(text, sizeof text, "%s",
                  uninstall ? "Tarvo uninstalled OK" : "Tarvo installed OK\nqmTarvo icon at Start->Programs");
  else
    std::snprintf(text, sizeof text, "Tarvo %s failed, rc=%d\nSee the %s console for details",
                  uninstall ? "uninstall" : "install", rc, uninstall ? "uninstall" : "install");
  MessageBoxA(nullptr, text, kCaption, MB_OK);
  if (rc == 0) {
    std::printf(uninstall ? "Uninstalled OK\n" : "Installed OK\n");
    return;
  }
  std::printf("\n*** %s failed to complete successfully.\nPress ENTER to leave...",
              uninstall ? "Uninstall" : "Install");
  // Keeps the console window open so that the messages can be read.
  std::getchar();  // end of input counts as Enter
}

}  // namespace

int32_t RunInstaller(int argc, char** argv) {
  // Unbuffered output shows each message at once, including the one before the five-second wait.
  std::setbuf(stdout, nullptr);
  std::printf("[ Quillmoor - Tarvo %sInstall]\n", "");

  bool uninstall = false;
  // An argument starting with ';' ends the list: in "-u ; note" only "-u" is looked at.
  for (int i = 0; i < argc && argv[i][0] != ';'; ++i) {
    // Only the first two characters count, in either case, so "-Uninstall" works too. Arguments
    // starting with "-mc:" are accepted without effect.
    if (strncasecmp(argv[i], "-u", 2) == 0) {
      uninstall = true;
    } else if (strncasecmp(argv[i], "-mc:", 4) != 0) {
      std::printf("\n%s<---what's that supposed to do?\n", argv[i]);
      // Returns before connecting, so an unknown argument leaves the device untouched.
      return 0;
    }
  }

  int32_t rc = connectToDevice();
  if (rc != 0) {
    std::printf("*** Cannot contact CE device [rc=%d][0x%X]\n", rc, static_cast<unsigned>(rc));
    std::printf("*** Is ActiveSync connected?\n");
    // Called after a failed connection as well, to end an attempt that may still be pending.
    CeRapiUninit();
  } else if ((rc = checkDevice()) != 0) {
    CeRapiUninit();
  } else {
    rc = uninstall ? removeInstallation(true) : install();
  }
  finish(uninstall, rc);
  return rc;
}
