#include "server/connection.h"

#include "platform/console/console.h"
#include "platform/kernel/wstr.h"
#include "platform/win32.h"

#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>

namespace {

// A stat time as the file layer's FILETIME reports it: 100-ns units since 1601.
uint64_t fileTimeOf(const timespec& t) {
  constexpr int64_t kEpochDelta = 11644473600LL;
  return static_cast<uint64_t>(t.tv_sec + kEpochDelta) * 10000000ULL + static_cast<uint64_t>(t.tv_nsec / 100);
}

bool endsWithNoCase(const char* name, size_t len, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return len >= n && ::strcasecmp(name + len - n, suffix) == 0;
}

// The server serves audio only, whatever spec a player sends: folders (which
// are listed like files when they match) and regular files, named *.mp3 or
// *.wav in any case. Devices, pipes and sockets are never listed. A regular
// file's identity comes back in *file, and *isFile tells which it was.
bool isServable(const WIN32_FIND_DATAA& match, const std::string& path, FileIdentity* file, bool* isFile) {
  const size_t len = std::strlen(match.cFileName);
  if (!endsWithNoCase(match.cFileName, len, ".mp3") && !endsWithNoCase(match.cFileName, len, ".wav"))
    return false;
  *isFile = false;
  if (match.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *file = FileIdentity{static_cast<uint32_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), fileTimeOf(st.st_ctim)};
  *isFile = true;
  return true;
}

// Enters a folder once per file spec and within the command's budget: false when
// the folder was entered before (a link back up the tree, two links to
// one folder), cannot be read, or the walk must end (budget spent, or the
// server is stopping; that also marks the search stopped).
bool enterFolder(SearchState& st, const std::string& folder) {
  if (consoleStopRequested() || st.foldersVisited >= kMaxSearchFolders) {
    st.flags |= kSearchFlagStopped;
    return false;
  }
  struct stat info;
  if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (!st.visited.emplace(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)).second)
    return false;
  ++st.foldersVisited;
  return true;
}

bool isDotFolder(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Adds one entry for `path` (folder part of folderLen characters). The
// names area grows with its entries rather than being allocated at the
// player's budget up front: the limits are the same, but a player's budget
// never sizes the server's memory.
void addEntry(SearchState& st, const std::string& path, size_t folderBytes, uint32_t sizeLow,
              const FileIdentity* file) {
  // The folder part ends in a separator, so its units are a prefix of the
  // whole path's.
  const std::u16string units = Utf8ToUtf16(path);
  const uint32_t folderLen = static_cast<uint32_t>(Utf8ToUtf16(std::string_view(path).substr(0, folderBytes)).size());
  const uint32_t size = trackEntrySize(static_cast<uint32_t>(units.size()));
  st.names.resize(st.used + size);
  writeTrackEntry(st.names.data() + st.used, trackSizeWord(sizeLow) | kTrackLocationDesktop,
                  folderLen, st.baseIndex + st.count, units);
  st.offsets.push_back(st.baseOffset + st.used);
  st.used += size;
  st.count += 1;
  if (file) rememberListedFile(serverState.connection.listed, path, *file);
}

bool areaFull(const SearchState& st) {
  return static_cast<int64_t>(st.used) >= static_cast<int64_t>(st.namesBudget) - kTrackNamesSpare ||
         st.count >= st.maxEntries;
}

// After a FindFirstFileA that found nothing: 0 when there was simply
// nothing to find, else the error.
uint32_t findFailure() {
  const DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? 0 : e;
}

// Lists the file spec's own matches; 0, or the find error other than file not
// found and no more files.
uint32_t listMatches(SearchState& st, const char* spec, const std::string& folder) {
  WIN32_FIND_DATAA match;
  HANDLE find = FindFirstFileA(spec, &match);
  if (find == INVALID_HANDLE_VALUE) return findFailure();
  const uint64_t areaEnd = static_cast<uint64_t>(st.namesBudget) + kTrackNamesSpare;
  do {
    const std::string path = folder + match.cFileName;
    FileIdentity file;
    bool isFile = false;
    if (!isServable(match, path, &file, &isFile)) continue;
    // Names travel back as UTF-8 trailers of at most MAX_PATH bytes, so the
    // byte length bounds a listed name; its entry holds its UTF-16 units.
    const uint32_t length = static_cast<uint32_t>(path.size());
    const uint32_t units = static_cast<uint32_t>(Utf8ToUtf16(path).size());
    if (areaFull(st) || st.used + static_cast<uint64_t>(trackEntrySize(units)) > areaEnd) {
      st.flags |= kSearchFlagFull;
      break;
    }
    serverState.counters.bytesFound += match.nFileSizeLow;
    if (length >= MAX_PATH) continue;
    addEntry(st, path, folder.size(), match.nFileSizeLow, isFile ? &file : nullptr);
  } while (FindNextFileA(find, &match));
  FindClose(find);
  return 0;
}

// One folder of the walk and, unless told otherwise, its subfolders.
uint32_t walk(SearchState& st, const char* spec) {
  if (st.count >= st.maxEntries || st.used >= st.namesBudget ||
      (st.flags & (kSearchFlagFull | kSearchFlagStopped)))
    return 0;
  const std::string whole = spec;
  const size_t cut = whole.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : whole.substr(0, cut + 1);
  const std::string pattern = whole.substr(folder.size());
  const char separator = cut == std::string::npos ? '/' : whole[cut];
  if (!enterFolder(st, folder)) return 0;

  try {
    uint32_t rc = listMatches(st, spec, folder);
    if (rc != 0) return rc;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (st.flags & (kSearchFlagFull | kSearchFlagNoSubfolders)) return 0;

  WIN32_FIND_DATAA sub;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &sub);
  if (find == INVALID_HANDLE_VALUE) return findFailure();
  uint32_t rc = 0;
  do {
    if (!(sub.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || isDotFolder(sub.cFileName)) continue;
    const std::string subFolder = folder + sub.cFileName + separator;
    // Nothing below a folder whose own path is that long could be listed.
    if (subFolder.size() >= MAX_PATH - 1) continue;
    rc = walk(st, (subFolder + pattern).c_str());
  } while (rc == 0 && !(st.flags & (kSearchFlagFull | kSearchFlagStopped)) && FindNextFileA(find, &sub));
  FindClose(find);
  return rc;
}

}  // namespace

uint32_t searchFiles(SearchState& st, const char* spec) {
  // Each spec walks on its own: another spec may search the same folders
  // for another pattern.
  st.visited.clear();
  return walk(st, spec);
}
