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
#include "player/decoder/mp3_scan.h"
#include "tools/tool_files.h"

namespace {

constexpr const char* kUsage =
    "usage: qmtarvo-mp3dec [--] INPUT OUTPUT\n"
    "Decodes the MPEG audio Layer III file INPUT (MPEG-1, 2 or 2.5) to raw\n"
    "16-bit signed little-endian PCM in OUTPUT (\"-\" for standard output;\n"
    "INPUT \"-\" is standard input), channels interleaved, each frame with\n"
    "its own channel count. Equalizer and gain are flat, the channels as\n"
    "decoded; a frame that cannot be decoded is left out. Tags and the\n"
    "encoders' information frames are skipped; every audio frame is written\n"
    "whole (no gapless trimming). Names after \"--\" are never options.\n"
    "OUTPUT is written only when a frame decoded, and never over INPUT.\n"
    "A summary goes to standard error, naming every change of rate or\n"
    "channels inside the stream. Exit status: 0 decoded, 1 no frame\n"
    "decoded or a read or write failure, 2 bad arguments.\n";

constexpr size_t kWindowBytes = 1 << 18;
// The scanner looks back at most a few frames from the furthest byte it
// asked for: the window keeps this much in front of a new request.
constexpr size_t kKeepBehind = 16384;
// Decoded samples are written in pieces of about this many bytes.
constexpr size_t kOutputPiece = 1 << 20;

// The input, read through a window: forward by sliding, elsewhere (the
// tags at the end) by seeking when the input is a regular file.
struct Input {
  FILE* file = nullptr;
  std::vector<uint8_t> window = std::vector<uint8_t>(kWindowBytes);
  size_t fill = 0;          // bytes of the window that hold input
  uint64_t windowAt = 0;    // input offset of the window's first byte
  uint64_t readAt = 0;      // input offset the file is positioned at
  bool atEnd = false;       // the window reaches the end of the input
  bool failed = false;

  void readMore() {
    while (!atEnd && fill < window.size()) {
      const size_t n = std::fread(window.data() + fill, 1, window.size() - fill, file);
      fill += n;
      readAt += n;
      if (n == 0) {
        atEnd = true;
        failed = failed || std::ferror(file) != 0;
      }
    }
  }

  // Makes the window start at `from`: by sliding when it lies in the
  // window, else by seeking.
  void moveTo(uint64_t from) {
    if (from >= windowAt && from <= windowAt + fill) {
      const size_t drop = static_cast<size_t>(from - windowAt);
      std::memmove(window.data(), window.data() + drop, fill - drop);
      fill -= drop;
    } else {
      fill = 0;
      if (from != readAt && std::fseek(file, static_cast<long>(from), SEEK_SET) != 0) {
        windowAt = from;
        atEnd = true;
        return;
      }
      readAt = from;
      atEnd = false;
    }
    windowAt = from;
    readMore();
  }

  static const uint8_t* at(void* context, uint64_t offset, size_t count, size_t& available) {
    auto& in = *static_cast<Input*>(context);
    const bool inside = offset >= in.windowAt && offset <= in.windowAt + in.fill;
    if (!inside || (offset + count > in.windowAt + in.fill && !in.atEnd))
      in.moveTo(inside && offset >= in.windowAt + kKeepBehind ? offset - kKeepBehind : offset);
    const uint64_t end = in.windowAt + in.fill;
    available = offset < end ? static_cast<size_t>(std::min<uint64_t>(count, end - offset)) : 0;
    return available != 0 ? in.window.data() + (offset - in.windowAt) : nullptr;
  }
};

// The input's size when it is a regular file (its end can be read for
// tags), else unknown.
uint64_t inputSize(FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
  return static_cast<uint64_t>(st.st_size);
}

constexpr int kWavMp3 = 0x55;

// The format tag of a RIFF/WAVE input's "fmt " chunk (-1 when it has
// none in its first bytes), or 0 when the input is no WAV file.
int wavFormatTag(Input& in) {
  size_t available = 0;
  const uint8_t* p = Input::at(&in, 0, 512, available);
  if (p == nullptr || available < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return 0;
  for (size_t at = 12; at + 10 <= available;) {
    const uint32_t size = getLE32(p + at + 4);
    if (std::memcmp(p + at, "fmt ", 4) == 0) return getLE16(p + at + 8);
    if (size > available) break;
    at += 8 + size + (size & 1);
  }
  return -1;
}

// The rate and channels of the frames from `frame` on.
struct Format {
  int32_t rate = 0;
  int32_t channels = 0;
  uint32_t frame = 0;
};

struct Output {
  PendingOutput pending;
  FILE* file = nullptr;
  std::vector<uint8_t> bytes;
  bool failed = false;

  bool flush() {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) failed = true;
    bytes.clear();
    return !failed;
  }
  // Standard output and pipes get the samples a piece at a time as they
  // are decoded.
  bool write(const int16_t* pcm, size_t count) {
    const size_t at = bytes.size();
    bytes.resize(at + count * 2);
    putLE16s(bytes.data() + at, pcm, count);
    return bytes.size() < kOutputPiece || flush();
  }
};

std::string describe(const Format& f) {
  return std::to_string(f.rate) + " Hz " + (f.channels == 1 ? "mono" : "stereo");
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvo-mp3dec", argc, argv)) return 0;
  if (!mp3KernelSettingAccepted("qmtarvo-mp3dec")) return 2;
  if (AskedForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      names.insert(names.end(), argv + i + 1, argv + argc);
      break;
    }
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "qmtarvo-mp3dec: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
    names.push_back(argv[i]);
  }
  if (names.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!CheckEnvironment("qmtarvo-mp3dec")) return 2;
  const std::string inputName = names[0], outputName = names[1];
  const bool fromStandardInput = isStandardInput(inputName);
  // A reader that goes away (`| head`) shows as a failed write, so that the
  // temporary files are still removed.
  std::signal(SIGPIPE, SIG_IGN);
  if (!fromStandardInput && sameFile(inputName, outputName)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: %s: the output is the input file; nothing written\n", outputName.c_str());
    return 2;
  }
  Input in;
  in.file = fromStandardInput ? stdin : std::fopen(inputName.c_str(), "rb");
  struct stat st {};
  if (in.file == nullptr || fstat(fileno(in.file), &st) != 0) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot read %s: %s\n", inputName.c_str(), std::strerror(errno));
    if (in.file != nullptr) std::fclose(in.file);
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot read %s: it is a folder\n", inputName.c_str());
    std::fclose(in.file);
    return 1;
  }
  // MP3 data inside a WAV file is refused as the player refuses it; other
  // WAV files hold no MPEG audio at all.
  if (const int wav = wavFormatTag(in)) {
    std::fprintf(stderr, wav == kWavMp3 ? "qmtarvo-mp3dec: %s: MP3 in a WAV file is not played; nothing written\n"
                                        : "qmtarvo-mp3dec: %s is a WAV file, not MPEG audio; nothing written\n",
                 argv[1]);
    std::fclose(in.file);
    return 1;
  }
  Mp3Scan scan;
  mp3ScanBegin(scan, Mp3Bytes{&in, Input::at}, inputSize(in.file));
  if (scan.otherLayer != 0) {
    std::fprintf(stderr, "qmtarvo-mp3dec: %s is MPEG audio Layer %s, which is not decoded; nothing written\n", inputName.c_str(),
                 scan.otherLayer == 1 ? "I" : "II");
    std::fclose(in.file);
    return 1;
  }

  auto reservoir = std::make_unique<uint8_t[]>(kReservoirBufferBytes);
  auto dec = std::make_unique<Mp3Decoder>();
  mp3InitDecoder(*dec, reservoir.get());
  std::vector<int16_t> pcm;
  Mp3StreamInfo info;
  std::vector<Format> formats;
  size_t samples = 0;
  Output out;
  std::string message;
  Mp3ScanFrame frame;
  uint32_t searches = 0;
  while (mp3ScanNext(scan, frame)) {
    if (scan.searches != searches || frame.damaged) mp3StreamBroken(*dec);
    searches = scan.searches;
    size_t available = 0;
    const auto length = static_cast<size_t>(frame.bytes);
    const uint8_t* bytes = Input::at(&in, frame.offset, length, available);
    if (available < length) break;
    pcm.resize(static_cast<size_t>(mp3FrameSamples(frame.header)));
    ++info.frames;
    if (frame.damaged || mp3DecodeFrame(*dec, frame.header, bytes, frame.bytes, info.frames, pcm.data()) != 0) {
      ++info.badFrames;
      continue;
    }
    const Format format{headerSampleRate(frame.header), headerChannels(frame.header), scan.frames};
    if (formats.empty() || formats.back().rate != format.rate || formats.back().channels != format.channels)
      formats.push_back(format);
    if (out.file == nullptr) {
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
  if (out.file != nullptr) out.flush();
  if (!formats.empty()) info.sampleRate = formats.front().rate;
  std::fclose(in.file);
  bool written = out.file != nullptr && !out.failed;
  if (out.file != nullptr && (out.file == stdout ? std::fflush(out.file) : std::fclose(out.file)) != 0) written = false;
  if (in.failed) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot read %s: %s\n", inputName.c_str(), std::strerror(errno));
    out.pending.discard();
    return 1;
  }
  if (out.file == nullptr) {
    if (info.frames == 0)
      std::fprintf(stderr, "qmtarvo-mp3dec: %s holds no MPEG audio Layer III frame\n", inputName.c_str());
    else
      std::fprintf(stderr, "qmtarvo-mp3dec: %s: none of its %d frames could be decoded\n", inputName.c_str(), info.frames);
    return 1;
  }
  if (!written || !out.pending.commit(message)) {
    std::fprintf(stderr, "qmtarvo-mp3dec: cannot write %s: %s\n", outputName.c_str(),
                 message.empty() ? std::strerror(errno) : message.c_str());
    out.pending.discard();
    return 1;
  }
  std::string changes;
  for (size_t i = 1; i < formats.size(); ++i)
    changes += "; from frame " + std::to_string(formats[i].frame) + " " + describe(formats[i]);
  std::fprintf(stderr, "qmtarvo-mp3dec: %d frames (%d skipped), %d Hz, %zu samples%s\n", info.frames, info.badFrames,
               info.sampleRate, samples, changes.c_str());
  return 0;
}
