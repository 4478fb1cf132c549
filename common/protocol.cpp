#include "common/protocol.h"

#include "platform/kernel/wstr.h"

#include <algorithm>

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

// 68 / 4 = 17 words; the 252 bytes of spec after them complete the 320-byte block.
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
                         std::u16string_view path) {
  const uint32_t size = trackEntrySize(static_cast<uint32_t>(path.size()));
  putLE32(dst, sizeWord);
  putLE32(dst + 4, folderLen);
  putLE32(dst + 8, index);
  uint8_t* p = dst + 12;
  for (char16_t unit : path) {
    putLE16(p, unit);
    p += 2;
  }
  std::memset(p, 0, dst + size - p);
  return size;
}

uint32_t readTrackEntry(const uint8_t* src, uint32_t avail, uint32_t& sizeWord,
                        uint32_t& folderLen, uint32_t& index, std::string& path) {
  path.clear();
  if (avail < 14) return 0;
  sizeWord = getLE32(src);
  folderLen = getLE32(src + 4);
  index = getLE32(src + 8);
  std::u16string units;
  for (uint32_t i = 0; i < MAX_PATH; ++i) {
    const uint32_t at = 12 + 2 * i;
    if (at + 2 > avail) return 0;
    const uint16_t unit = getLE16(src + at);
    if (unit == 0) {
      // The folder part is a prefix of the path: a longer one would send
      // readers of the file name past the entry.
      if (folderLen > i) return 0;
      const uint32_t size = trackEntrySize(i);
      if (size > avail) return 0;
      path = Utf16ToUtf8(units);
      return size;
    }
    units.push_back(unit);
  }
  return 0;
}

uint32_t wireName(const char16_t* name, char* out, size_t outSize) {
  std::string utf8 = Utf16ToUtf8(name ? name : u"");
  size_t n = std::min(utf8.size(), outSize - 1);
  // Never cut inside a character: step back over continuation bytes.
  if (n < utf8.size())
    while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, utf8.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n + 1);
}
