// The files a connection may open: the names FINDFILES listed to it, each
// with the identity of the file it led to (device, inode and change time),
// at most as many names as a player's track list holds, the oldest
// forgotten first. A file listed under several names (hard links, links
// inside the served folders) may be opened under each of them. OPENFILE
// and REM PLAY open only these, and only while the name still leads to the
// same regular file: a file removed and replaced by another that reuses
// its inode has another change time.
#pragma once

#include "common/protocol.h"
#include "platform/types.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

// A file's identity: the low 32 bits of its device number, its inode and its
// change time (100-ns units since 1601), as GetFileInformationByHandle
// reports them (volume serial, file index, creation time).
struct FileIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  uint64_t changed = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

struct ListedFile {
  std::string name;
  FileIdentity identity;
};

struct ListedFiles {
  std::list<ListedFile> order;  // oldest listing first
  std::unordered_map<std::string, std::list<ListedFile>::iterator> byName;
};

// What a player's track list can hold, so what one connection needs.
constexpr size_t kMaxListedFiles = kTrackListMaxEntries;

// Records that `name` was listed and is the file `identity`. A name listed
// before moves to the newest place with the identity it has now; a full
// table forgets its oldest name first.
void rememberListedFile(ListedFiles& files, const std::string& name, const FileIdentity& identity);

// The identity recorded for `name`; nullptr when the name is not listed.
const FileIdentity* listedIdentity(const ListedFiles& files, const char* name);

void forgetListedFiles(ListedFiles& files);

// Opens `name` for reading when it is listed in `files` and still is the
// listed regular file: the open never waits (a FIFO put in its place
// opens at once), and the opened file must be a regular file of the
// recorded identity. 0 with *file (and *size, its low 32 bits); 5
// (ERROR_ACCESS_DENIED) when the name is not listed or leads elsewhere now
// (a folder, a pipe, a device, another file); else the open's error (2 for
// a file that has gone).
uint32_t openListedFile(const ListedFiles& files, const char* name, HANDLE* file, uint32_t* size);
