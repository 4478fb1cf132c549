#include "common/protocol.h"

#include <cstring>

namespace {

// Both blocks are runs of 32-bit words without padding (the file spec field of a
// command block apart), so they convert word by word over their layout.
template <size_t N>
void wordsToWire(const void* record, uint8_t* out) {
  uint32_t words[N];
  std::memcpy(words, record, sizeof words);
  for (size_t i = 0; i < N; ++i) putLE32(out + 4 * i, words[i]);
}

template <size_t N>
void wordsFromWire(const uint8_t* in, void* record) {
  uint32_t words[N];
  for (size_t i = 0; i < N; ++i) words[i] = getLE32(in + 4 * i);
  std::memcpy(record, words, sizeof words);
}

constexpr size_t kCommandWords = offsetof(CommandBlock, spec) / 4;
constexpr size_t kReplyWords = kReplyBlockSize / 4;

}  // namespace

void encodeCommand(const CommandBlock& cmd, uint8_t out[kCommandBlockSize]) {
  wordsToWire<kCommandWords>(&cmd, out);
  std::memcpy(out + offsetof(CommandBlock, spec), cmd.spec, kSpecFieldSize);
}

void decodeCommand(const uint8_t in[kCommandBlockSize], CommandBlock& cmd) {
  wordsFromWire<kCommandWords>(in, &cmd);
  std::memcpy(cmd.spec, in + offsetof(CommandBlock, spec), kSpecFieldSize);
}

void encodeReply(const ReplyBlock& reply, uint8_t out[kReplyBlockSize]) {
  wordsToWire<kReplyWords>(&reply, out);
}

void decodeReply(const uint8_t in[kReplyBlockSize], ReplyBlock& reply) {
  wordsFromWire<kReplyWords>(in, &reply);
}

uint32_t writeTrackEntry(uint8_t* dst, uint32_t sizeWord, uint32_t folderLen, uint32_t index,
                         const char* path, uint32_t pathChars) {
  const uint32_t size = trackEntrySize(pathChars);
  putLE32(dst, sizeWord);
  putLE32(dst + 4, folderLen);
  putLE32(dst + 8, index);
  uint8_t* p = dst + 12;
  for (uint32_t i = 0; i < pathChars; ++i, p += 2)
    putLE16(p, static_cast<uint8_t>(path[i]));
  std::memset(p, 0, dst + size - p);
  return size;
}

uint32_t readTrackEntry(const uint8_t* src, uint32_t avail, uint32_t& sizeWord,
                        uint32_t& folderLen, uint32_t& index, char* path) {
  if (avail < 14) return 0;
  sizeWord = getLE32(src);
  folderLen = getLE32(src + 4);
  index = getLE32(src + 8);
  for (uint32_t i = 0; i < MAX_PATH; ++i) {
    const uint32_t at = 12 + 2 * i;
    if (at + 2 > avail) return 0;
    const uint16_t unit = getLE16(src + at);
    path[i] = static_cast<char>(unit & 0xFF);
    if (unit == 0) {
      // The folder part is a prefix of the path: a longer one would send
      // readers of the file name past the entry.
      if (folderLen > i) return 0;
      const uint32_t size = trackEntrySize(i);
      return size <= avail ? size : 0;
    }
  }
  path[0] = '\0';
  return 0;
}
