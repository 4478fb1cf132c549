/*
 * Turns a playlist text file into one block of zero-terminated lines and a table of offsets into
 * it. Lines are first gathered in a temporary work area of fixed size; a block for the bytes
 * really used is then allocated for the store and the work area is released. The old lines go
 * before the file is opened, so a failed read leaves an empty store, not a stale one.
 */
#include "player/library/playlist.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/wstr.h"
#include "player/library/track_list.h"
#include "player/engine/primitives.h"

namespace {

constexpr uint32_t kWorkAreaBytes = 262144;
constexpr uint32_t kLineBufferBytes = 512;
constexpr uint32_t kStoreGranule = 65536;

bool isBlankOrControl(unsigned char c) { return c <= 0x20; }

}  // namespace

void FreePlaylist(PlaylistStore& store) {
  if (store.lines != nullptr) PagesFree(0, store.lines);
  store.lines = nullptr;
  store.lineCount = 0;
  store.bytes = 0;
}

DWORD ReadPlaylist(PlaylistStore& store, const WCHAR* path) {
  FreePlaylist(store);

  std::string narrow;
  for (const WCHAR* c = path; *c != 0; ++c) narrow.push_back(static_cast<char>(*c & 0xFF));
  std::string host;
  if (!DevicePathToHost(narrow.c_str(), host)) return 0;
  FILE* file = OpenDataStream(host);
  if (file == nullptr) return 0;
  char* work = static_cast<char*>(VirtualAlloc(nullptr, kWorkAreaBytes, MEM_COMMIT, PAGE_READWRITE));
  if (work == nullptr) {
    std::fclose(file);
    return 0;
  }

  uint32_t used = 0;
  char line[kLineBufferBytes];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[--length] = 0;
    if (length == 0) continue;
    const unsigned char first = static_cast<unsigned char>(line[0]);
    if (isBlankOrControl(first) || first == '#') continue;
    // A line takes at most 512 bytes with its zero, so the worst case is reserved before copying
    // and the copy needs no check of its own.
    if (used + kLineBufferBytes > kWorkAreaBytes || store.lineCount == kPlaylistMaxLines) break;
    while (length > 0 && isBlankOrControl(static_cast<unsigned char>(line[length - 1]))) --length;
    std::memcpy(work + used, line, length);
    work[used + length] = 0;
    store.lineOffsets[store.lineCount++] = used;
    used += static_cast<uint32_t>(length + 1);
  }

  if (used > 0) {
    store.lines = static_cast<char*>(PagesAlloc(0, used));
    if (store.lines != nullptr) {
      std::memcpy(store.lines, work, used);
      // Counts whole 64 KB units: 70000 bytes used are recorded as 131072.
      store.bytes = (used + kStoreGranule - 1) / kStoreGranule * kStoreGranule;
    } else {
      // The count grew while reading; without this reset the offsets would be applied to a null
      // block.
      store.lineCount = 0;
    }
  }
  std::fclose(file);
  VirtualFree(work, 0, MEM_RELEASE);
  return 0;
}

bool IsPlaylistMask(const WCHAR* mask) {
  const size_t length = wcslen(mask);
  return length >= 4 && _wcsicmp(mask + length - 4, u".txt") == 0;
}
