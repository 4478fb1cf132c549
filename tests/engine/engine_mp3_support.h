// Helpers of the MP3 loop and tool tests: MP3 fixtures made with sox and
// lame, walking a file's frame headers independently of the player, and
// reading back the 16-bit samples a WAV file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace mp3test {

// sox makes a tone (stereo or mono, `seconds` long at `rate`), lame encodes
// it at `kbps` with `lameOptions`; the MP3's host path, empty on failure.
inline std::string makeMp3(const std::string& dir, const std::string& name, int rate, int channels, double seconds,
                           int kbps, const std::string& lameOptions = "") {
  const std::string wav = dir + "/" + name + ".src.wav";
  const std::string mp3 = dir + "/" + name + ".mp3";
  const std::string synth = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                            testsupport::shellQuote(wav) + " synth " + std::to_string(seconds) +
                            " sine 440 sine 660 vol 0.5";
  if (testsupport::run(synth) != 0) return "";
  const std::string encode = "lame --quiet -t -b " + std::to_string(kbps) + " " + lameOptions + " " +
                             testsupport::shellQuote(wav) + " " + testsupport::shellQuote(mp3);
  if (testsupport::run(encode) != 0) return "";
  return mp3;
}

struct Mp3Frame {
  size_t offset;
  size_t length;
  int channels;
  int samples;  // per channel
  bool protectedByCrc;
};

// The frames of a plain MP3 stream (no tags), by their headers alone.
inline std::vector<Mp3Frame> walkFrames(const std::vector<uint8_t>& b) {
  static const int kbps1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kbps2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int rate1[4] = {44100, 48000, 32000, 0};
  static const int rate2[4] = {22050, 24000, 16000, 0};
  std::vector<Mp3Frame> frames;
  size_t at = 0;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF || (b[at + 1] & 0xF6) != 0xF2) break;
    const int id = (b[at + 1] >> 3) & 1;
    const int bitrateIndex = b[at + 2] >> 4;
    const int sampling = (b[at + 2] >> 2) & 3;
    const int kbps = id ? kbps1[bitrateIndex] : kbps2[bitrateIndex];
    const int rate = id ? rate1[sampling] : rate2[sampling];
    if (kbps == 0 || rate == 0) break;
    const size_t length = static_cast<size_t>((id ? 144000 : 72000) * kbps / rate + ((b[at + 2] >> 1) & 1));
    if (at + length > b.size()) break;
    frames.push_back({at, length, (b[at + 3] >> 6) == 3 ? 1 : 2, id ? 1152 : 576, (b[at + 1] & 1) == 0});
    at += length;
  }
  return frames;
}

struct Pcm {
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;
};

inline uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t x = 0;
  for (int i = 0; i < n; ++i) x |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return x;
}

// The samples of a PCM WAV file as 16-bit values, 8-bit data widened
// (empty when there is none).
inline Pcm readWav16(const std::string& path) {
  Pcm pcm;
  const std::vector<uint8_t> b = testsupport::readFile(path);
  uint32_t bits = 16;
  size_t at = 12;
  while (b.size() >= 12 && at + 8 <= b.size()) {
    const uint32_t size = le(b, at + 4, 4);
    const std::string tag(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
    if (tag == "fmt " && at + 24 <= b.size()) {
      pcm.channels = static_cast<int>(le(b, at + 10, 2));
      pcm.rate = static_cast<int>(le(b, at + 12, 4));
      bits = le(b, at + 22, 2);
    } else if (tag == "data") {
      const size_t bytes = std::min<size_t>(size, b.size() - at - 8);
      if (bits == 8) {
        for (size_t i = 0; i < bytes; ++i) pcm.samples.push_back(static_cast<int16_t>((b[at + 8 + i] - 128) * 256));
      } else {
        for (size_t i = 0; i < bytes / 2; ++i) pcm.samples.push_back(static_cast<int16_t>(le(b, at + 8 + 2 * i, 2)));
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return pcm;
}

inline std::vector<int16_t> readRaw16(const std::string& path) {
  const std::vector<uint8_t> b = testsupport::readFile(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return s;
}

}  // namespace mp3test
