#include "player/decoder/mp3_scan.h"

#include <algorithm>
#include <cstring>

#include "player/decoder/mp3_frontend.h"

namespace {

constexpr size_t kId3HeaderBytes = 10;
constexpr size_t kId3v1Bytes = 128;
constexpr size_t kApeFooterBytes = 32;
constexpr uint32_t kApeHasHeader = 0x80000000u;

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint32_t littleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool startsWith(const uint8_t* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// Xing flags: which of the optional fields follow, in this order.
constexpr uint32_t kXingFrames = 1, kXingBytes = 2, kXingToc = 4, kXingQuality = 8;
constexpr size_t kXingTocBytes = 100;
// The LAME extension after the Xing fields: a 9-byte encoder name, then the
// delay and padding (12 bits each) at bytes 21..23 of the extension.
constexpr size_t kLameDelayAt = 21;
constexpr size_t kLameBytes = 24;
// A VBRI tag sits 32 bytes after the header whatever the mode: id, version,
// delay, quality, then the byte and frame counts.
constexpr size_t kVbriAt = 4 + 32;
constexpr size_t kVbriBytes = 18;

void readLame(const uint8_t* ext, Mp3InfoFrame& info) {
  // Encoders that write the extension name themselves in its first bytes
  // ("LAME", "Lavc"/"Lavf" of ffmpeg); an unnamed extension is not trusted.
  if (!startsWith(ext, "LAME") && !startsWith(ext, "Lavc") && !startsWith(ext, "Lavf") && !startsWith(ext, "GOGO"))
    return;
  const uint8_t* d = ext + kLameDelayAt;
  info.encoderDelay = uint32_t{d[0]} << 4 | uint32_t{d[1]} >> 4;
  info.encoderPadding = (uint32_t{d[1]} & 0x0F) << 8 | uint32_t{d[2]};
  info.gapless = true;
}

}  // namespace

size_t id3v2TagBytes(const uint8_t* data, size_t available) {
  if (available < kId3HeaderBytes || !startsWith(data, "ID3")) return 0;
  // Version bytes 0xFF are never valid; size bytes use seven bits each.
  if (data[3] == 0xFF || data[4] == 0xFF) return 0;
  for (size_t i = 6; i < 10; ++i)
    if (data[i] & 0x80) return 0;
  const size_t body = size_t{data[6]} << 21 | size_t{data[7]} << 14 | size_t{data[8]} << 7 | size_t{data[9]};
  const bool footer = data[3] >= 4 && (data[5] & 0x10) != 0;
  return kId3HeaderBytes + body + (footer ? kId3HeaderBytes : 0);
}

Mp3InfoFrame mp3ReadInfoFrame(const FrameHeader& header, const uint8_t* frame, int32_t frameBytes) {
  Mp3InfoFrame info;
  if (frameBytes <= 0) return info;
  const auto length = static_cast<size_t>(frameBytes);
  size_t xingAt = 4 + static_cast<size_t>(sideInfoLength(header));
  auto xingTagAt = [&](size_t at) {
    return at + 8 <= length && (startsWith(frame + at, "Xing") || startsWith(frame + at, "Info"));
  };
  if (!xingTagAt(xingAt) && header.protection_bit == 0) xingAt += 2;
  if (xingTagAt(xingAt)) {
    info.present = true;
    const uint32_t flags = bigEndian32(frame + xingAt + 4);
    size_t at = xingAt + 8;
    auto field = [&](uint32_t flag, size_t bytes, uint32_t* out) {
      if ((flags & flag) == 0) return true;
      if (at + bytes > length) return false;
      if (out != nullptr) *out = bigEndian32(frame + at);
      at += bytes;
      return true;
    };
    if (field(kXingFrames, 4, &info.frames) && field(kXingBytes, 4, &info.bytes) &&
        field(kXingToc, kXingTocBytes, nullptr) && field(kXingQuality, 4, nullptr) && at + kLameBytes <= length)
      readLame(frame + at, info);
    return info;
  }
  if (kVbriAt + kVbriBytes <= length && startsWith(frame + kVbriAt, "VBRI")) {
    info.present = true;
    info.bytes = bigEndian32(frame + kVbriAt + 10);
    info.frames = bigEndian32(frame + kVbriAt + 14);
  }
  return info;
}

GaplessSpan mp3GaplessSpan(const Mp3InfoFrame& info, uint32_t frameSamples) {
  GaplessSpan span;
  if (!info.gapless || info.frames == 0) return span;
  const uint64_t total = uint64_t{info.frames} * frameSamples;
  const uint64_t trim = uint64_t{info.encoderDelay} + info.encoderPadding;
  if (trim >= total) return span;  // a tag that cannot be right: play everything
  span.begin = info.encoderDelay + kDecoderDelaySamples;
  span.end = total - info.encoderPadding + kDecoderDelaySamples;
  return span;
}

namespace {

// Kilobits per second by bit-rate index 1..14: MPEG-1 Layer I, MPEG-1
// Layer II, and Layers I and II of MPEG-2 and 2.5 (low sampling
// frequencies).
constexpr uint16_t kLayer1Kbps[14] = {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr uint16_t kLayer2Kbps[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr uint16_t kLowLayer1Kbps[14] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr uint16_t kLowLayer2Kbps[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint32_t kMpeg1Hz[3] = {44100, 48000, 32000};

struct OtherLayerHeader {
  int layer = 0;          // 1 or 2; 0 when the bytes are no such header
  uint32_t identity = 0;  // version, layer and sampling-frequency bits
  int32_t frameBytes = 0;
};

OtherLayerHeader otherLayerHeader(const uint8_t* p) {
  OtherLayerHeader h;
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return h;
  const int version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int layerBits = (p[1] >> 1) & 3;
  const int rateIndex = p[2] >> 4;
  const int hzIndex = (p[2] >> 2) & 3;
  if (version == 1 || (layerBits != 3 && layerBits != 2) || rateIndex == 0 || rateIndex == 15 || hzIndex == 3)
    return h;
  const int layer = 4 - layerBits;
  const uint32_t hz = kMpeg1Hz[hzIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const uint16_t* kbps = version == 3 ? (layer == 1 ? kLayer1Kbps : kLayer2Kbps)
                                      : (layer == 1 ? kLowLayer1Kbps : kLowLayer2Kbps);
  const uint32_t bitsPerSecond = uint32_t{kbps[rateIndex - 1]} * 1000;
  const int32_t padding = (p[2] >> 1) & 1;
  h.layer = layer;
  h.identity = (uint32_t{p[1]} & 0x1E) << 8 | (uint32_t{p[2]} & 0x0C);
  h.frameBytes = layer == 1 ? static_cast<int32_t>(12 * bitsPerSecond / hz + padding) * 4
                            : static_cast<int32_t>(144 * bitsPerSecond / hz) + padding;
  return h;
}

}  // namespace

int otherLayerStreamAt(const uint8_t* data, size_t available) {
  size_t at = 0;
  OtherLayerHeader first;
  for (int n = 0; n < kOtherLayerRun; ++n) {
    if (at + 4 > available) return 0;
    const OtherLayerHeader h = otherLayerHeader(data + at);
    if (h.layer == 0 || (n > 0 && h.identity != first.identity)) return 0;
    if (n == 0) first = h;
    at += static_cast<size_t>(h.frameBytes);
  }
  return first.layer;
}

// ---- The data --------------------------------------------------------------

namespace {

const uint8_t* memoryAt(void* context, uint64_t offset, size_t count, size_t& available) {
  const auto* m = static_cast<const Mp3MemoryBytes*>(context);
  available = offset < m->size ? static_cast<size_t>(std::min<uint64_t>(count, m->size - offset)) : 0;
  return available != 0 ? m->data + offset : nullptr;
}

// Exactly `count` bytes at `offset`, or null.
const uint8_t* bytesAt(const Mp3Bytes& bytes, uint64_t offset, size_t count) {
  size_t available = 0;
  const uint8_t* p = bytes.at(bytes.context, offset, count, available);
  return available >= count ? p : nullptr;
}

}  // namespace

Mp3Bytes Mp3MemoryBytes::bytes() { return Mp3Bytes{this, memoryAt}; }

// ---- Tags around the audio -------------------------------------------------

uint64_t mp3LeadingTagsEnd(const Mp3Bytes& bytes, uint64_t start, uint64_t audioEnd) {
  for (;;) {
    const uint8_t* p = bytesAt(bytes, start, kId3HeaderBytes);
    const size_t tag = p != nullptr ? id3v2TagBytes(p, kId3HeaderBytes) : 0;
    if (tag == 0 || start + tag >= audioEnd) return start;
    start += tag;
  }
}

namespace {

constexpr size_t kLyricsEndBytes = 15;  // six size digits and "LYRICS200"
constexpr size_t kLyricsBeginBytes = 11;

// Bytes of the APE tag whose footer ends at `end`, 0 when there is none.
uint64_t apeTagBefore(const Mp3Bytes& bytes, uint64_t end) {
  if (end < kApeFooterBytes) return 0;
  const uint8_t* footer = bytesAt(bytes, end - kApeFooterBytes, kApeFooterBytes);
  if (footer == nullptr || !startsWith(footer, "APETAGEX")) return 0;
  uint64_t ape = littleEndian32(footer + 12);  // items and footer, without the header
  if (littleEndian32(footer + 20) & kApeHasHeader) ape += kApeFooterBytes;
  return ape >= kApeFooterBytes && ape <= end ? ape : 0;
}

// Bytes of the Lyrics3 version 2 tag that ends at `end`, 0 when there is none.
uint64_t lyricsTagBefore(const Mp3Bytes& bytes, uint64_t end) {
  if (end < kLyricsEndBytes + kLyricsBeginBytes) return 0;
  const uint8_t* tail = bytesAt(bytes, end - kLyricsEndBytes, kLyricsEndBytes);
  if (tail == nullptr || std::memcmp(tail + 6, "LYRICS200", 9) != 0) return 0;
  uint64_t size = 0;
  for (int i = 0; i < 6; ++i) {
    if (tail[i] < '0' || tail[i] > '9') return 0;
    size = size * 10 + static_cast<uint64_t>(tail[i] - '0');
  }
  const uint64_t total = size + kLyricsEndBytes;
  if (size < kLyricsBeginBytes || total > end) return 0;
  const uint8_t* begin = bytesAt(bytes, end - total, kLyricsBeginBytes);
  return begin != nullptr && std::memcmp(begin, "LYRICSBEGIN", kLyricsBeginBytes) == 0 ? total : 0;
}

}  // namespace

uint64_t mp3AudioEnd(const Mp3Bytes& bytes, uint64_t size) {
  uint64_t end = size;
  if (end >= kId3v1Bytes) {
    const uint8_t* p = bytesAt(bytes, end - kId3v1Bytes, 3);
    if (p != nullptr && startsWith(p, "TAG")) end -= kId3v1Bytes;
  }
  // Taggers put APE and Lyrics3 tags in front of the ID3v1 tag in either
  // order; each tag is passed once.
  bool ape = false, lyrics = false;
  for (bool more = true; more;) {
    more = false;
    uint64_t tag = 0;
    if (!ape && (tag = apeTagBefore(bytes, end)) != 0) {
      ape = more = true;
    } else if (!lyrics && (tag = lyricsTagBefore(bytes, end)) != 0) {
      lyrics = more = true;
    }
    end -= tag;
  }
  return end;
}

// ---- Headers and frame lengths ------------------------------------------------

namespace {

bool headerIsMono(const uint8_t* p) { return (p[3] >> 6) == 3; }
int headerRateIndex(const uint8_t* p) { return p[2] >> 4; }
int headerPadding(const uint8_t* p) { return (p[2] >> 1) & 1; }
uint32_t maskedWord(const uint8_t* p) {
  return (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) & kSyncMask;
}

// The fields of the four header bytes at `p` (the check word after them
// is not read).
FrameHeader headerFields(const uint8_t* p) {
  uint8_t bytes[6] = {p[0], p[1], p[2], p[3], 0, 0};
  FrameHeader h{};
  const uint8_t* cursor = bytes;
  parseFrameHeader(cursor, h);
  return h;
}

// Bytes of a frame from the header with a bit-rate index 1..14.
int32_t computedFrameBytes(const uint8_t* p) { return frameLengthBytes(headerFields(p)); }

// The smallest frame a header can start: header, check word and side
// information.
int32_t leastFrameBytes(const uint8_t* p) {
  const FrameHeader h = headerFields(p);
  return 4 + (h.protection_bit == 0 ? 2 : 0) + sideInfoLength(h);
}

// True when a frame of `base` bytes without padding, starting at `at`,
// is followed by a header that agrees with `first`, or ends exactly at `end`.
bool freeFrameFollows(const Mp3Bytes& bytes, uint64_t at, uint64_t end, const uint8_t* first, int32_t base) {
  const uint8_t* p = bytesAt(bytes, at, 4);
  if (p == nullptr) return false;
  uint8_t header[4];
  std::memcpy(header, p, 4);
  const uint64_t after = at + static_cast<uint64_t>(base + headerPadding(header));
  if (after == end) return true;
  const uint8_t* q = bytesAt(bytes, after, 4);
  return q != nullptr && mp3HeaderUsable(q) && mp3HeadersAgree(first, q);
}

// Measures the free-format frame length of the stream whose header is at
// `at`; 0 when no agreeing header follows at a confirmed distance.
int32_t measureFreeFormat(const Mp3Bytes& bytes, uint64_t at, uint64_t end) {
  uint8_t first[4];
  const uint8_t* p = bytesAt(bytes, at, 4);
  if (p == nullptr) return 0;
  std::memcpy(first, p, 4);
  const int32_t least = leastFrameBytes(first);
  const uint64_t room = end > at ? end - at : 0;
  size_t available = 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(room, kMaxFreeFormatBytes + 4));
  for (int32_t length = least; length <= kMaxFreeFormatBytes && static_cast<uint64_t>(length) + 4 <= room; ++length) {
    // The reader's pointer is taken again after each confirmation, which
    // may have moved its window.
    const uint8_t* w = bytes.at(bytes.context, at, want, available);
    if (w == nullptr || static_cast<size_t>(length) + 4 > available) return 0;
    const uint8_t* q = w + length;
    if (!mp3HeaderUsable(q) || !mp3HeadersAgree(first, q)) continue;
    const int32_t base = length - headerPadding(first);
    if (freeFrameFollows(bytes, at + static_cast<uint64_t>(length), end, first, base)) return base;
  }
  return 0;
}

}  // namespace

bool mp3HeaderUsable(const uint8_t* p) {
  const uint32_t b1 = p[1];
  const bool sync = (b1 >> 4) == 0xF || (b1 >> 3) == 0x1C;
  return p[0] == 0xFF && sync && ((b1 >> 1) & 3) == 1 && ((p[2] >> 2) & 3) != 3 && headerRateIndex(p) != 15;
}

bool mp3HeadersAgree(const uint8_t* a, const uint8_t* b) {
  return maskedWord(a) == maskedWord(b) && headerIsMono(a) == headerIsMono(b) &&
         (headerRateIndex(a) == 0) == (headerRateIndex(b) == 0);
}

int32_t mp3FrameBytesAt(const Mp3Bytes& bytes, uint64_t at, uint64_t end, int32_t& freeFormatBytes) {
  const uint8_t* p = bytesAt(bytes, at, 4);
  if (p == nullptr || !mp3HeaderUsable(p)) return 0;
  if (headerRateIndex(p) != 0) return computedFrameBytes(p);
  const int32_t padding = headerPadding(p);
  if (freeFormatBytes == 0) freeFormatBytes = measureFreeFormat(bytes, at, end);
  return freeFormatBytes != 0 ? freeFormatBytes + padding : 0;
}

// ---- Walking a stream -----------------------------------------------------------

void mp3ScanBegin(Mp3Scan& scan, const Mp3Bytes& bytes, uint64_t size) {
  scan = Mp3Scan{};
  scan.bytes = bytes;
  scan.audioEnd = size == UINT64_MAX ? size : mp3AudioEnd(bytes, size);
  scan.audioStart = mp3LeadingTagsEnd(bytes, 0, scan.audioEnd);
  scan.next = scan.audioStart;
  size_t available = 0;
  const uint8_t* p = bytes.at(bytes.context, scan.audioStart, kOtherLayerRunBytes, available);
  if (p != nullptr) scan.otherLayer = otherLayerStreamAt(p, std::min<uint64_t>(available, scan.audioEnd - scan.audioStart));
}

namespace {

// The frame at `at`: a usable header whose frame lies wholly in the audio.
bool frameAt(Mp3Scan& scan, uint64_t at, Mp3ScanFrame& frame) {
  const uint8_t* p = bytesAt(scan.bytes, at, 4);
  if (p == nullptr || !mp3HeaderUsable(p)) return false;
  // A free-format length belongs to one stream: a header of another one
  // is measured again.
  int32_t freeBytes = scan.locked && mp3HeadersAgree(scan.reference, p) ? scan.freeFormatBytes : 0;
  const int32_t length = mp3FrameBytesAt(scan.bytes, at, scan.audioEnd, freeBytes);
  if (length <= 0 || at + static_cast<uint64_t>(length) > scan.audioEnd) return false;
  frame.offset = at;
  frame.bytes = length;
  // The check word is read with the frame, which holds it.
  const uint8_t* whole = bytesAt(scan.bytes, at, static_cast<size_t>(length));
  if (whole == nullptr) return false;
  frame.header = FrameHeader{};
  const uint8_t* cursor = whole;
  parseFrameHeader(cursor, frame.header);
  if (headerRateIndex(whole) == 0) scan.freeFormatBytes = freeBytes;
  return true;
}

// A frame found by the search: the header after it agrees with it, or it
// ends exactly at the end of the audio.
bool verifiedFrameAt(Mp3Scan& scan, uint64_t at, Mp3ScanFrame& frame) {
  if (!frameAt(scan, at, frame)) return false;
  const uint64_t after = at + static_cast<uint64_t>(frame.bytes);
  if (after == scan.audioEnd) return true;
  uint8_t first[4];
  std::memcpy(first, bytesAt(scan.bytes, at, 4), 4);
  const uint8_t* q = bytesAt(scan.bytes, after, 4);
  return q != nullptr && mp3HeaderUsable(q) && mp3HeadersAgree(first, q);
}

void takeReference(Mp3Scan& scan, uint64_t at) {
  std::memcpy(scan.reference, bytesAt(scan.bytes, at, 4), 4);
  scan.locked = true;
}

// The next frame, audio or information frame.
bool nextFrame(Mp3Scan& scan, Mp3ScanFrame& frame) {
  if (scan.otherLayer != 0) return false;
  uint64_t at = scan.next;
  if (scan.locked) {
    const uint8_t* p = bytesAt(scan.bytes, at, 4);
    if (p != nullptr && mp3HeaderUsable(p) && mp3HeadersAgree(scan.reference, p) && frameAt(scan, at, frame)) {
      takeReference(scan, at);
      return true;
    }
  }
  for (; at + 4 <= scan.audioEnd; ++at) {
    const uint8_t* p = bytesAt(scan.bytes, at, 4);
    if (p == nullptr) return false;
    if (p[0] != 0xFF || !mp3HeaderUsable(p)) continue;
    if (verifiedFrameAt(scan, at, frame)) {
      if (scan.locked && at != scan.next) scan.searches += 1;
      takeReference(scan, at);
      return true;
    }
  }
  return false;
}

}  // namespace

bool mp3HeaderFollows(const Mp3Bytes& bytes, uint64_t at, int32_t frameBytes, uint64_t end) {
  const uint64_t after = at + static_cast<uint64_t>(frameBytes);
  if (after >= end) return after == end;
  size_t available = 0;
  const uint8_t* p = bytes.at(bytes.context, after, 4, available);
  // Less than a header before the end: a cut-off tail, not damage.
  if (p == nullptr || available < 4 || after + 4 > end) return true;
  return mp3HeaderUsable(p);
}

bool mp3ScanNext(Mp3Scan& scan, Mp3ScanFrame& frame) {
  while (nextFrame(scan, frame)) {
    scan.next = frame.offset + static_cast<uint64_t>(frame.bytes);
    frame.damaged = !mp3HeaderFollows(scan.bytes, frame.offset, frame.bytes, scan.audioEnd);
    const uint8_t* p = bytesAt(scan.bytes, frame.offset, static_cast<size_t>(frame.bytes));
    const Mp3InfoFrame info = p != nullptr ? mp3ReadInfoFrame(frame.header, p, frame.bytes) : Mp3InfoFrame{};
    if (!info.present) {
      scan.frames += 1;
      return true;
    }
    if (scan.infoFrames == 0) scan.info = info;
    scan.infoFrames += 1;
  }
  return false;
}
