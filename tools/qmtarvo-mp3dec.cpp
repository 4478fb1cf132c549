// qmtarvo-mp3dec INPUT OUTPUT: decodes every Layer III frame of INPUT with
// the player's decoder (flat equalizer, 0 dB, channels as decoded) and
// writes raw 16-bit little-endian PCM to OUTPUT, each frame with its own
// channel count. A frame the decoder rejects is left out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/byte_order.h"
#include "player/decoder/mp3_stream.h"

namespace {

constexpr const char* kUsage =
    "usage: qmtarvo-mp3dec INPUT OUTPUT\n"
    "Decodes the MPEG audio Layer III file INPUT (MPEG-1 or MPEG-2) to raw\n"
    "16-bit signed little-endian PCM in OUTPUT (\"-\" for standard output),\n"
    "channels interleaved, each frame with its own channel count. Equalizer\n"
    "and gain are flat, the channels as decoded; a frame that cannot be\n"
    "decoded is left out. A summary goes to standard error.\n";

bool readFile(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writePcm(const char* path, const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) putLE16(&bytes[2 * i], static_cast<uint16_t>(pcm[i]));
  FILE* f = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0;
  return ok && closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<uint8_t> input;
  if (!readFile(argv[1], input)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  auto reservoir = std::make_unique<uint8_t[]>(kReservoirBufferBytes);
  auto dec = std::make_unique<Mp3Decoder>();
  mp3InitDecoder(*dec, reservoir.get());
  std::vector<int16_t> pcm;
  Mp3StreamInfo info;
  mp3DecodeStream(*dec, input.data(), input.size(), pcm, info);
  if (info.frames == 0) {
    std::fprintf(stderr, "qmtarvo-mp3dec: %s holds no MPEG audio Layer III frame\n", argv[1]);
    return 1;
  }
  if (!writePcm(argv[2], pcm)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot write %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "qmtarvo-mp3dec: %d frames (%d skipped), %d Hz, %zu samples\n", info.frames,
               info.badFrames, info.sampleRate, pcm.size());
  return 0;
}
