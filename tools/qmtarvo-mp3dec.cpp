// qmtarvo-mp3dec INPUT OUTPUT: decodes every Layer III audio frame of INPUT
// with the player's decoder (flat equalizer, 0 dB, channels as decoded) and
// writes raw 16-bit little-endian PCM to OUTPUT, each frame with its own
// channel count. A frame the decoder rejects is left out. The input is read
// and the output written frame by frame, through a window of the input.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/kernel/program.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_kernels.h"
#include "player/decoder/mp3_stream.h"
#include "player/decoder/mp3_tags.h"
#include "tools/tool_files.h"

namespace {

constexpr const char* kUsage =
    "usage: qmtarvo-mp3dec INPUT OUTPUT\n"
    "Decodes the MPEG audio Layer III file INPUT (MPEG-1, 2 or 2.5) to raw\n"
    "16-bit signed little-endian PCM in OUTPUT (\"-\" for standard output),\n"
    "channels interleaved, each frame with its own channel count. Equalizer\n"
    "and gain are flat, the channels as decoded; a frame that cannot be\n"
    "decoded is left out. Tags and the encoder's information frame are\n"
    "skipped; every audio frame is written whole (no gapless trimming).\n"
    "OUTPUT is written only when a frame decoded, and never over INPUT.\n"
    "A summary goes to standard error. Exit status: 0 decoded, 1 no frame\n"
    "decoded or a read or write failure, 2 bad arguments.\n";

// Longer than any Layer III frame (1441 bytes at most): a frame that
// starts this far before the end of the window lies wholly inside it.
constexpr size_t kFrameRoom = 4096;
constexpr size_t kWindowBytes = 1 << 18;

// The input, read through a window that slides forward.
struct Input {
  FILE* file = nullptr;
  std::vector<uint8_t> window = std::vector<uint8_t>(kWindowBytes);
  size_t fill = 0;       // bytes of the window that hold input
  uint64_t windowAt = 0; // input offset of the window's first byte
  uint64_t end = UINT64_MAX;  // where the audio ends (tags at the end), when known
  bool atEnd = false;
  bool failed = false;

  // Moves the window to start at `from` (a window offset) and fills it.
  void slide(size_t from) {
    std::memmove(window.data(), window.data() + from, fill - from);
    fill -= from;
    windowAt += from;
    while (!atEnd && fill < window.size()) {
      const size_t n = std::fread(window.data() + fill, 1, window.size() - fill, file);
      fill += n;
      if (n == 0) {
        atEnd = true;
        failed = std::ferror(file) != 0;
      }
    }
    if (windowAt + fill > end) {
      fill = end > windowAt ? static_cast<size_t>(end - windowAt) : 0;
      atEnd = true;
    }
  }
};

// For a file that can be read from its end: where the tags at its end
// begin.
void findAudioEnd(Input& in) {
  struct stat st {};
  if (fstat(fileno(in.file), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto size = static_cast<uint64_t>(st.st_size);
  uint8_t tail[kTrailingTagWindow];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kTrailingTagWindow));
  if (n == 0 || std::fseek(in.file, static_cast<long>(size - n), SEEK_SET) != 0) return;
  if (std::fread(tail, 1, n, in.file) == n) in.end = size - trailingTagBytes(tail, n, static_cast<size_t>(size));
  std::rewind(in.file);
}

// Passes the ID3v2 tags at the input's start, one after another, each by
// its own size (a tag may be larger than the window); the window offset of
// the first byte after them. A size that runs past the audio cannot be a
// tag's and ends the run.
size_t skipLeadingTags(Input& in) {
  size_t offset = 0;
  for (;;) {
    if (offset + 10 > in.fill && !in.atEnd) {
      in.slide(offset);
      offset = 0;
    }
    const size_t tag = offset < in.fill ? id3v2TagBytes(in.window.data() + offset, in.fill - offset) : 0;
    if (tag == 0 || (in.end != UINT64_MAX && in.windowAt + offset + tag >= in.end)) return offset;
    offset += tag;
    while (offset > in.fill && !in.atEnd) {
      offset -= in.fill;
      in.slide(in.fill);
    }
    if (offset > in.fill) return in.fill;
  }
}

struct Output {
  PendingOutput pending;
  FILE* file = nullptr;
  std::vector<uint8_t> bytes;
  bool failed = false;

  bool write(const int16_t* pcm, size_t count) {
    bytes.resize(count * 2);
    for (size_t i = 0; i < count; ++i) putLE16(&bytes[2 * i], static_cast<uint16_t>(pcm[i]));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) failed = true;
    return !failed;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvo-mp3dec", argc, argv)) return 0;
  if (!mp3KernelSettingAccepted("qmtarvo-mp3dec")) return 2;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!CheckEnvironment("qmtarvo-mp3dec")) return 2;
  const std::string inputName = argv[1], outputName = argv[2];
  // A reader that goes away (`| head`) shows as a failed write, so that the
  // temporary files are still removed.
  std::signal(SIGPIPE, SIG_IGN);
  if (sameFile(inputName, outputName)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: %s: the output is the input file; nothing written\n", argv[2]);
    return 2;
  }
  Input in;
  in.file = std::fopen(argv[1], "rb");
  struct stat st {};
  if (in.file == nullptr || fstat(fileno(in.file), &st) != 0) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot read %s: %s\n", argv[1], std::strerror(errno));
    if (in.file != nullptr) std::fclose(in.file);
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot read %s: it is a folder\n", argv[1]);
    std::fclose(in.file);
    return 1;
  }
  findAudioEnd(in);
  in.slide(0);
  size_t offset = skipLeadingTags(in);
  // Another layer's look-alike headers would decode as noise.
  if (!in.atEnd && in.fill - offset < kOtherLayerRunBytes) {
    in.slide(offset);
    offset = 0;
  }
  if (const int layer = otherLayerStreamAt(in.window.data() + offset, in.fill - offset)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: %s is MPEG audio Layer %s, which is not decoded; nothing written\n", argv[1],
                 layer == 1 ? "I" : "II");
    std::fclose(in.file);
    return 1;
  }

  auto reservoir = std::make_unique<uint8_t[]>(kReservoirBufferBytes);
  auto dec = std::make_unique<Mp3Decoder>();
  mp3InitDecoder(*dec, reservoir.get());
  std::vector<int16_t> pcm;
  Mp3StreamInfo info;
  size_t samples = 0;
  Output out;
  std::string message;
  bool first = true;
  for (;;) {
    if (!in.atEnd && in.fill - offset < 2 * kFrameRoom) {
      in.slide(offset);
      offset = 0;
    }
    size_t at = offset;
    FrameHeader header;
    int32_t frameBytes = 0;
    const bool found = mp3FindFrame(in.window.data(), in.fill, at, header, frameBytes);
    // Near the window's end a frame may be cut off: search there again
    // once the window has moved on.
    const size_t certain = in.atEnd ? in.fill : in.fill - kFrameRoom;
    if (!found || at >= certain) {
      if (in.atEnd) break;
      offset = certain;
      in.slide(offset);
      offset = 0;
      continue;
    }
    offset = at + static_cast<size_t>(frameBytes);
    if (first && mp3ReadInfoFrame(header, in.window.data() + at, frameBytes).present) {
      first = false;
      continue;
    }
    first = false;
    pcm.resize(static_cast<size_t>(mp3FrameSamples(header)));
    ++info.frames;
    if (mp3DecodeFrame(*dec, header, in.window.data() + at, frameBytes, info.frames, pcm.data()) != 0) {
      ++info.badFrames;
      continue;
    }
    if (info.sampleRate == 0) info.sampleRate = headerSampleRate(header);
    if (out.file == nullptr) {
      // Standard output and pipes get each frame as it is decoded.
      if (!out.pending.begin(outputName, "", false, message) ||
          (out.file = isStandardOutput(out.pending.path) ? stdout : std::fopen(out.pending.path.c_str(), "wb")) == nullptr) {
        std::fprintf(stderr, "qmtarvo-mp3dec: %s\n", message.empty() ? std::strerror(errno) : message.c_str());
        out.pending.discard();
        std::fclose(in.file);
        return 1;
      }
    }
    if (!out.write(pcm.data(), pcm.size())) break;
    samples += pcm.size();
  }
  std::fclose(in.file);
  bool written = out.file != nullptr && !out.failed;
  if (out.file != nullptr && (out.file == stdout ? std::fflush(out.file) : std::fclose(out.file)) != 0) written = false;
  if (in.failed) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot read %s: %s\n", argv[1], std::strerror(errno));
    out.pending.discard();
    return 1;
  }
  if (out.file == nullptr) {
    if (info.frames == 0)
      std::fprintf(stderr, "qmtarvo-mp3dec: %s holds no MPEG audio Layer III frame\n", argv[1]);
    else
      std::fprintf(stderr, "qmtarvo-mp3dec: %s: none of its %d frames could be decoded\n", argv[1], info.frames);
    return 1;
  }
  if (!written || !out.pending.commit(message)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot write %s: %s\n", argv[2],
                 message.empty() ? std::strerror(errno) : message.c_str());
    out.pending.discard();
    return 1;
  }
  std::fprintf(stderr, "qmtarvo-mp3dec: %d frames (%d skipped), %d Hz, %zu samples\n", info.frames, info.badFrames,
               info.sampleRate, samples);
  return 0;
}
