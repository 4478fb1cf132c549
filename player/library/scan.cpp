#include "player/library/scan.h"

#include <cstdint>
#include <cstring>
#include <set>

#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/wstr.h"
#include "player/engine/primitives.h"

namespace {

bool isSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// The entry area has 256 bytes beyond its limit; an entry (at most 532
// bytes) that starts just below the limit - 256 could still pass the end of
// the area, so it must also fit the area itself. Sets the full bit when the
// entry does not fit.
bool roomFor(TrackList& list, uint32_t pathChars, uint32_t maxEntries, uint32_t namesLimit) {
  if (list.namesUsed >= namesLimit - kTrackNamesSpare || list.count >= maxEntries ||
      list.namesUsed + trackEntrySize(pathChars) > namesLimit + kTrackNamesSpare) {
    list.flags |= kTrackListFull;
    return false;
  }
  return true;
}

// Writes one entry (the folder part, then `name`) at the end of the area.
void addEntry(TrackList& list, const WCHAR* folder, uint32_t folderLen, const WCHAR* name, uint32_t sizeLow,
              uint32_t location, uint32_t indexBase, uint32_t offsetBase, uint32_t pathChars) {
  uint8_t* at = list.names + list.namesUsed;
  TrackEntry* e = reinterpret_cast<TrackEntry*>(at);
  const uint32_t count = list.count;
  e->sizeWord = trackSizeWord(sizeLow) + location;
  e->folderLen = folderLen;
  e->index = count + indexBase;
  std::memcpy(e->path, folder, folderLen * sizeof(WCHAR));
  // pathChars must be folderLen plus the length of `name`, or the copy would cut the name or read
  // past it.
  std::memcpy(e->path + folderLen, name, (pathChars - folderLen) * sizeof(WCHAR));
  e->path[pathChars] = 0;
  list.offsets[count] = list.namesUsed + offsetBase;
  list.namesUsed += trackEntrySize(pathChars);
  // Raised last, so an entry is counted only when its bytes and its offset are in place.
  list.count = count + 1;
}

}  // namespace

DWORD AllocateTrackList(TrackList* list, uint32_t maxEntries, uint32_t namesLimit) {
  // Areas that exist are kept, whatever limits this call passes, so all calls for one list need
  // the same limits.
  if (list->names != nullptr) return 0;
  list->names = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, namesLimit + kTrackNamesSpare));
  list->offsets = static_cast<uint32_t*>(LocalAlloc(LMEM_ZEROINIT, maxEntries * sizeof(uint32_t)));
  list->count = 0;
  list->compacted = 0;
  if (list->names == nullptr || list->offsets == nullptr) {
    // One of the two may have been allocated; FreeTrackList releases it and skips the null one.
    FreeTrackList(list);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

void FreeTrackList(TrackList* list) {
  if (list->names != nullptr) {
    if (list->compacted) {
      PagesFree(0, list->names);
    } else {
      LocalFree(list->names);
    }
  }
  if (list->offsets != nullptr) LocalFree(list->offsets);
  list->names = nullptr;
  list->offsets = nullptr;
  list->count = 0;
  list->flags = 0;
  list->namesUsed = 0;
  list->compacted = 0;
}

namespace {

// A folder's identity: its volume and file index.
struct FolderId {
  DWORD volume;
  uint64_t index;
  bool operator<(const FolderId& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
};

// Notes the folder of one scan; false when the scan has been there already
// (a link such as "up -> .." leads back), so that each folder is read once.
bool firstVisit(const WCHAR* folder, std::set<FolderId>& visited) {
  HANDLE h = CreateFileW(folder, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;  // the search reports the folder's own error
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return true;
  const FolderId id{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return visited.insert(id).second;
}

DWORD scanFolderOnce(TrackList* list, const WCHAR* pattern, uint32_t location, uint32_t indexBase,
                     uint32_t offsetBase, uint32_t maxEntries, uint32_t namesLimit, bool recurse,
                     std::set<FolderId>& visited);

}  // namespace

DWORD ScanFolder(TrackList* list, const WCHAR* pattern, uint32_t location, uint32_t indexBase, uint32_t offsetBase,
                 uint32_t maxEntries, uint32_t namesLimit, bool recurse) {
  std::set<FolderId> visited;
  return scanFolderOnce(list, pattern, location, indexBase, offsetBase, maxEntries, namesLimit, recurse, visited);
}

namespace {

DWORD scanFolderOnce(TrackList* list, const WCHAR* pattern, uint32_t location, uint32_t indexBase,
                     uint32_t offsetBase, uint32_t maxEntries, uint32_t namesLimit, bool recurse,
                     std::set<FolderId>& visited) {
  if (list == nullptr || pattern == nullptr) return ERROR_INVALID_PARAMETER;
  if (list->count >= maxEntries || list->namesUsed >= namesLimit || (list->flags & kTrackListFull) != 0) return 0;
  if (DWORD r = AllocateTrackList(list, maxEntries, namesLimit)) return r;

  // The folder part ends with the last separator; the mask part starts at
  // it. Without a separator, or with only a leading one, the folder is the
  // root and the mask the whole pattern.
  const size_t patternLen = wcslen(pattern);
  size_t split = patternLen;
  for (size_t i = patternLen; i-- > 0;) {
    if (isSeparator(pattern[i])) {
      split = i;
      break;
    }
  }
  WCHAR folder[2 * MAX_PATH];
  uint32_t folderLen;
  const WCHAR* mask;
  if (split == patternLen || split == 0) {
    folder[0] = u'/';
    folderLen = 1;
    mask = pattern;
  } else {
    folderLen = static_cast<uint32_t>(split + 1);
    if (folderLen >= MAX_PATH) return 0;  // no entry below it could be stored
    std::memcpy(folder, pattern, folderLen * sizeof(WCHAR));
    mask = pattern + split;
  }
  folder[folderLen] = 0;
  if (!firstVisit(folder, visited)) return 0;

  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) return error;
  } else {
    do {
      // Folders that happen to match the mask are not tracks.
      if ((found.dwFileAttributes & (FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_DIRECTORY)) != 0) continue;
      const uint32_t pathChars = folderLen + static_cast<uint32_t>(wcslen(found.cFileName));
      if (!roomFor(*list, pathChars, maxEntries, namesLimit)) break;
      if (pathChars >= MAX_PATH) continue;
      addEntry(*list, folder, folderLen, found.cFileName, found.nFileSizeLow, location, indexBase, offsetBase,
               pathChars);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }

  if (!recurse || (list->flags & kTrackListFull) != 0) return 0;
  WCHAR all[2 * MAX_PATH];
  std::memcpy(all, folder, folderLen * sizeof(WCHAR));
  all[folderLen] = u'*';
  all[folderLen + 1] = 0;
  find = FindFirstFileW(all, &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? 0 : error;
  }
  const size_t maskLen = wcslen(mask);
  const bool maskHasSeparator = isSeparator(mask[0]);
  DWORD result = 0;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    uint32_t subLocation = location;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_TEMPORARY) != 0) {
      if (_wcsicmp(found.cFileName, u"NETWORK") == 0) continue;
      subLocation = kTrackLocationCard;
    }
    const size_t nameLen = wcslen(found.cFileName);
    const size_t subLen = folderLen + nameLen + (maskHasSeparator ? 0 : 1) + maskLen;
    if (subLen >= MAX_PATH) continue;  // nothing below it could be stored
    WCHAR sub[2 * MAX_PATH];
    WCHAR* at = sub;
    std::memcpy(at, folder, folderLen * sizeof(WCHAR));
    at += folderLen;
    std::memcpy(at, found.cFileName, nameLen * sizeof(WCHAR));
    at += nameLen;
    if (!maskHasSeparator) *at++ = u'/';
    std::memcpy(at, mask, (maskLen + 1) * sizeof(WCHAR));
    result = scanFolderOnce(list, sub, subLocation, indexBase, offsetBase, maxEntries, namesLimit, recurse, visited);
  } while (result == 0 && FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

}  // namespace

DWORD AddTrackFile(TrackList* list, const WCHAR* path) {
  if (list == nullptr || path == nullptr || path[0] == 0) return ERROR_INVALID_PARAMETER;
  if ((list->flags & kTrackListFull) != 0) return 0;
  if (DWORD r = AllocateTrackList(list, kTrackListMaxEntries, kTrackNamesLimit)) return r;
  const uint32_t pathChars = static_cast<uint32_t>(wcslen(path));
  if (pathChars >= MAX_PATH) return 0;
  HANDLE file = nullptr;
  DWORD size = 0;
  // Opening shows that the file exists and gives its size; nothing is read.
  if (DWORD r = FileOpen(path, GENERIC_READ, FILE_SHARE_READ, 0, &file, &size)) return r;
  FileClose(file);
  if (!roomFor(*list, pathChars, kTrackListMaxEntries, kTrackNamesLimit)) return 0;
  // "\Music\a.mp3" gives a folder part of 7 characters; a path without a separator gives 0.
  const WCHAR* slash = path;
  for (const WCHAR* c = path; *c != 0; ++c) {
    if (isSeparator(*c)) slash = c + 1;
  }
  const uint32_t folderLen = static_cast<uint32_t>(slash - path);
  addEntry(*list, path, folderLen, path + folderLen, size, 0, 0, 0, pathChars);
  return 0;
}

DWORD ScanFolder(TrackList* list, const WCHAR* pattern, bool recurse) {
  return ScanFolder(list, pattern, 0, 0, 0, kTrackListMaxEntries, kTrackNamesLimit, recurse);
}
