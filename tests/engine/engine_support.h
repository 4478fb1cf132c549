// Shared helpers of the engine tests: a device root and a sink per test,
// the MP3 tests' starting settings, WAV files made in memory, and reading
// back what the wav: sink recorded.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/window/window_testing.h"
#include "platform/kernel/wstr.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "tests/support/support.h"

namespace engtest {

// Points the device root at a fresh scratch folder; returns its host path.
inline std::string useScratchRoot() {
  std::string dir = testsupport::scratchDir();
  setenv("QMTARVO_ROOT", dir.c_str(), 1);
  ReloadDeviceRoot();
  return dir;
}

inline void useSink(const std::string& sink) { setenv("QMTARVO_AUDIO", sink.c_str(), 1); }

// What every MP3 test starts from: MP3 mode with a cache of 1024 KB (96 KB
// at least), no loader but a first chunk of 128 KB should a test turn it
// on, the sequential order, a track in device memory whose channels are not
// yet known, and no window messages left from an earlier test.
inline void startMp3Test(PlayerState& p) {
  p.settings.mediaMode = kModeMp3;
  p.settings.minCacheKb = 96;
  p.settings.cacheSetting[kModeMp3] = 1024;
  p.settings.loadDecodeOn[kModeMp3] = 0;
  p.settings.initialLoadKb[kModeMp3] = 128;
  p.settings.playMode = 0;
  p.control.trackLocation = 0;
  p.format.channelCount = 0;
  TakeSpiedMessages();
}

inline void putLe(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline uint32_t getLe(const std::vector<uint8_t>& v, size_t at, int bytes) {
  uint32_t x = 0;
  for (int i = 0; i < bytes; ++i) x |= static_cast<uint32_t>(v[at + i]) << (8 * i);
  return x;
}

// The canonical 44-byte PCM header followed by `data`.
inline std::vector<uint8_t> pcmWav(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<uint8_t>& data,
                                   uint16_t headerAlign = 0) {
  std::vector<uint8_t> f;
  const uint16_t align = headerAlign ? headerAlign : static_cast<uint16_t>(channels * bits / 8);
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  putLe(f, 36 + static_cast<uint32_t>(data.size()), 4);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  putLe(f, 16, 4);
  putLe(f, 1, 2);
  putLe(f, channels, 2);
  putLe(f, rate, 4);
  putLe(f, rate * channels * bits / 8, 4);
  putLe(f, align, 2);
  putLe(f, bits, 2);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  putLe(f, static_cast<uint32_t>(data.size()), 4);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> noiseBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// 16-bit noise without -32768 (which the loop's clamp turns into -32767).
inline std::vector<uint8_t> noise16(size_t samples, uint32_t seed) {
  std::vector<uint8_t> v = noiseBytes(samples * 2, seed);
  for (size_t i = 0; i < samples; ++i)
    if (v[2 * i] == 0 && v[2 * i + 1] == 0x80) v[2 * i] = 1;
  return v;
}

// The data bytes of a canonical WAV file written by the wav: sink.
inline std::vector<uint8_t> wavPayload(const std::vector<uint8_t>& file) {
  if (file.size() < 44) return {};
  return std::vector<uint8_t>(file.begin() + 44, file.end());
}

// Sets trackPath to the device path "\name" and writes the file there.
inline void placeTrack(const std::string& root, const std::string& name, const std::vector<uint8_t>& bytes) {
  testsupport::writeFile(root + "/" + name, bytes);
  HandTrackToLoop(thePlayer().control, u"\\" + Utf8ToUtf16(name), 0);
}

}  // namespace engtest
