#include "player/decoder/mp3_tags.h"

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

size_t trailingTagBytes(const uint8_t* tail, size_t tailBytes, size_t fileBytes) {
  if (tailBytes > fileBytes) tailBytes = fileBytes;
  size_t tags = 0;
  if (tailBytes >= kId3v1Bytes && startsWith(tail + tailBytes - kId3v1Bytes, "TAG")) tags = kId3v1Bytes;
  if (tailBytes >= tags + kApeFooterBytes) {
    const uint8_t* footer = tail + tailBytes - tags - kApeFooterBytes;
    if (startsWith(footer, "APETAGEX")) {
      uint64_t ape = littleEndian32(footer + 12);  // items and footer, without the header
      if (littleEndian32(footer + 20) & kApeHasHeader) ape += kApeFooterBytes;
      if (ape >= kApeFooterBytes && tags + ape <= fileBytes) tags += static_cast<size_t>(ape);
    }
  }
  return tags;
}

Mp3InfoFrame mp3ReadInfoFrame(const FrameHeader& header, const uint8_t* frame, int32_t frameBytes) {
  Mp3InfoFrame info;
  if (frameBytes <= 0) return info;
  const auto length = static_cast<size_t>(frameBytes);
  const size_t xingAt = 4 + (header.protection_bit == 0 ? 2 : 0) + static_cast<size_t>(sideInfoLength(header));
  if (xingAt + 8 <= length && (startsWith(frame + xingAt, "Xing") || startsWith(frame + xingAt, "Info"))) {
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
