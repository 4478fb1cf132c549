// Synthetic MPEG audio Layer III streams for the frame finder and loop
// tests: frames with real headers and chosen bodies, placed at known
// offsets.
#pragma once

#include <cstdint>
#include <vector>

struct FrameSpec {
  int id = 1;             // 1 MPEG-1, 0 MPEG-2
  int bitrateIndex = 9;   // 128 kbit/s for MPEG-1
  int sampling = 0;       // 44.1 kHz for MPEG-1
  int mode = 0;           // 0 stereo, 3 mono
  int padding = 0;
  int protectionBit = 1;  // 1: no CRC word
};

// The four header bytes of a frame.
inline std::vector<uint8_t> headerBytes(const FrameSpec& f) {
  const uint8_t b1 = static_cast<uint8_t>(0xF0 | (f.id << 3) | (1 << 1) | f.protectionBit);
  const uint8_t b2 = static_cast<uint8_t>((f.bitrateIndex << 4) | (f.sampling << 2) | (f.padding << 1));
  const uint8_t b3 = static_cast<uint8_t>(f.mode << 6);
  return {0xFF, b1, b2, b3};
}

// Frame length in bytes as the standard gives it.
inline int frameBytes(const FrameSpec& f) {
  static const int kbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int rate1[3] = {44100, 48000, 32000};
  static const int rate2[3] = {22050, 24000, 16000};
  if (f.id == 1) return 144000 * kbps1[f.bitrateIndex] / rate1[f.sampling] + f.padding;
  return 72000 * kbps2[f.bitrateIndex] / rate2[f.sampling] + f.padding;
}

// Appends one frame: the header, then zero bytes up to its length.
inline size_t appendFrame(std::vector<uint8_t>& out, const FrameSpec& f) {
  const size_t at = out.size();
  const std::vector<uint8_t> h = headerBytes(f);
  out.insert(out.end(), h.begin(), h.end());
  out.resize(at + static_cast<size_t>(frameBytes(f)), 0);
  return at;
}

// `count` frames of one kind; the offsets of their headers.
inline std::vector<size_t> appendFrames(std::vector<uint8_t>& out, const FrameSpec& f, int count) {
  std::vector<size_t> offsets;
  for (int i = 0; i < count; ++i) offsets.push_back(appendFrame(out, f));
  return offsets;
}

// Bytes that never contain 0xFF, so that no header can appear in them.
inline void appendNoise(std::vector<uint8_t>& out, size_t count, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    out.push_back(static_cast<uint8_t>((x >> 24) % 0xFF));
  }
}
