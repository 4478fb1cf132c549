// qmtarvo-decode: what the player would play, written to a file. It plays
// through the tools' play session, on the process's one PlayerState
// (thePlayer()), whose settings it sets and whose outcome it reads.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/kernel/program.h"
#include "player/core/player_state.h"
#include "player/decoder/mp3_kernels.h"
#include "tools/qmtarvo-play-session.h"
#include "tools/tool_files.h"

namespace {

const char kUsage[] =
    "usage: qmtarvo-decode [--raw] [--flat] [--] INPUT OUTPUT\n"
    "Plays INPUT (MP3: MPEG-1, 2 or 2.5 Layer III; WAV: 8 or 16-bit PCM or\n"
    "GSM 6.10) through the player's playback loops with the first-run\n"
    "settings, as fast as it can, and writes exactly what the audio device\n"
    "would be given to OUTPUT (\"-\" for standard output): a WAV file, or\n"
    "with --raw the bare 16-bit little-endian samples (channels interleaved).\n"
    "OUTPUT is written only when INPUT played, and never over INPUT.\n"
    "INPUT \"-\" is standard input (read whole, then played); names after\n"
    "\"--\" are never options.\n"
    "\n"
    "  --raw    bare samples instead of a WAV file (8-bit data widened)\n"
    "  --flat   equalizer off (the first-run settings have it on with a\n"
    "           curve), so that MP3 output is the decoder's own\n"
    "\n"
    "exit status: 0 when the file played; 1 when the loop failed (its error\n"
    "code and meaning are printed) or found no audio; 2 for bad arguments,\n"
    "an unreadable input or an output that cannot be written.\n";

// Copies `length` bytes of sound from `in` to `out` in pieces, 8-bit
// samples widened to 16 bits; false when a read or write fails.
bool copySamples(std::FILE* in, std::FILE* out, uint64_t length, uint32_t bits) {
  constexpr size_t kPiece = 1 << 20;
  std::vector<uint8_t> piece(kPiece), wide(bits == 8 ? 2 * kPiece : 0);
  while (length > 0) {
    const size_t got = std::fread(piece.data(), 1, static_cast<size_t>(std::min<uint64_t>(length, kPiece)), in);
    if (got == 0) break;  // the file ends before its data size: what is there
    length -= got;
    const uint8_t* data = piece.data();
    size_t bytes = got;
    if (bits == 8) {
      for (size_t i = 0; i < got; ++i) {
        const int16_t v = static_cast<int16_t>((piece[i] - 128) * 256);
        wide[2 * i] = static_cast<uint8_t>(v & 0xFF);
        wide[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
      }
      data = wide.data();
      bytes = 2 * got;
    }
    if (std::fwrite(data, 1, bytes, out) != bytes) return false;
  }
  return !std::ferror(in);
}

// The samples of a WAV file of the file sink as 16-bit values: 8-bit data
// is widened so that the raw output always has one format. Read and
// written in pieces, so that a long track never sits in memory whole.
bool wavToRaw(const std::string& wavPath, const std::string& rawPath, std::string& message) {
  std::FILE* in = std::fopen(wavPath.c_str(), "rb");
  std::FILE* out = std::fopen(rawPath.c_str(), "wb");
  bool ok = out != nullptr;
  if (!ok) message = rawPath + ": cannot be written";
  uint8_t riff[12];
  // No file, or one shorter than a RIFF header: nothing was played.
  if (ok && in != nullptr && std::fread(riff, 1, sizeof riff, in) == sizeof riff) {
    uint32_t bits = 16;
    uint8_t chunk[24];
    while (std::fread(chunk, 1, 8, in) == 8) {
      const uint32_t size = getLE32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        if (!copySamples(in, out, size, bits)) {
          message = rawPath + ": write failed";
          ok = false;
        }
        break;
      }
      uint32_t skip = size + (size & 1);
      if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
        if (std::fread(chunk + 8, 1, 16, in) != 16) break;
        bits = getLE16(chunk + 8 + 14);
        skip -= 16;
      }
      if (std::fseek(in, static_cast<long>(skip), SEEK_CUR) != 0) break;
    }
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0 && ok) {
    message = rawPath + ": write failed";
    ok = false;
  }
  return ok;
}

// Bytes of sound the file sink wrote after its 44-byte header; 0 when it
// wrote none or no file.
uint64_t playedBytes(const std::string& wavPath) {
  std::ifstream in(wavPath, std::ios::binary | std::ios::ate);
  const auto size = static_cast<int64_t>(in.tellg());
  return size > 44 ? static_cast<uint64_t>(size - 44) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvo-decode", argc, argv)) return 0;
  if (!mp3KernelSettingAccepted("qmtarvo-decode")) return 2;
  bool raw = false;
  bool flat = false;
  // A reader that goes away (`| head`) shows as a failed write, so that the
  // temporary files are still removed.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--") {
      names.insert(names.end(), argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--raw") {
      raw = true;
    } else if (arg == "--flat") {
      flat = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "qmtarvo-decode: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else {
      names.push_back(arg);
    }
  }
  if (names.size() != 2) {
    std::fprintf(stderr, "qmtarvo-decode: needs INPUT and OUTPUT (see --help)\n");
    return 2;
  }
  // The output is a WAV file made by the player's file sink, with no window.
  if (!CheckEnvironment("qmtarvo-decode", {"QMTARVO_AUDIO", "QMTARVO_VIDEO"})) return 2;
  const std::string& input = names[0];
  const std::string& output = names[1];
  if (!isStandardInput(input) && sameFile(input, output)) {
    std::fprintf(stderr, "qmtarvo-decode: %s: the output is the input file; nothing written\n", output.c_str());
    return 2;
  }
  std::string message;
  // The sink writes the WAV file; with --raw its samples are taken out of
  // it afterwards. Both are temporary files until the track has played.
  PendingOutput wav, rawOut;
  if (!wav.begin(output, ".wav", true, message) || (raw && !rawOut.begin(output, ".raw", true, message))) {
    wav.discard();
    std::fprintf(stderr, "qmtarvo-decode: %s\n", message.c_str());
    return 2;
  }
  prepareSession("wav:" + wav.path, false);
  if (flat) thePlayer().settings.loudnessOn = 0;
  StandardInputCopy standardInput;
  if (isStandardInput(input) && !standardInput.make(message)) {
    wav.discard();
    rawOut.discard();
    std::fprintf(stderr, "qmtarvo-decode: %s\n", message.c_str());
    return 2;
  }
  const std::string& played = isStandardInput(input) ? standardInput.path : input;
  if (!checkReadable(played, message)) {
    wav.discard();
    rawOut.discard();
    std::fprintf(stderr, "qmtarvo-decode: %s\n", message.c_str());
    return 2;
  }
  PlaySession session;
  session.paths.push_back(played);
  if (!startPlaySession(session, message)) {
    wav.discard();
    rawOut.discard();
    std::fprintf(stderr, "qmtarvo-decode: %s\n", message.c_str());
    return 1;
  }
  while (!waitPlaySession(session, 1000)) {
  }
  int status = 0;
  const TrackOutcome outcome = session.outcomes.empty() ? TrackOutcome{} : session.outcomes.front();
  uint32_t code = outcome.result;
  if (code == 0 && outcome.trackError >= 5001 && outcome.trackError <= 5005) code = outcome.trackError;
  const char* refused = thePlayer().format.refusedFormat;
  if (code == 5003 && refused[0] != 0) {
    std::fprintf(stderr, "qmtarvo-decode: %s: rc=%u (%s)\n", input.c_str(), code, refusedWavMeaning(refused).c_str());
    status = 1;
  } else if (code != 0) {
    std::fprintf(stderr, "qmtarvo-decode: %s: rc=%u (%s)\n", input.c_str(), code, resultMeaning(code, outcome.pastOpen).c_str());
    status = 1;
  } else if (!outcome.playedAudio || playedBytes(wav.path) == 0) {
    // A stream whose every frame the decoder rejected (Layer I or II data
    // read as Layer III) opens the device and plays nothing.
    std::fprintf(stderr, "qmtarvo-decode: %s: no audio found\n", input.c_str());
    status = 1;
  }
  if (status == 0 && raw) {
    if (!wavToRaw(wav.path, rawOut.path, message)) {
      std::fprintf(stderr, "qmtarvo-decode: %s\n", message.c_str());
      status = 1;
    }
  }
  PendingOutput& result = raw ? rawOut : wav;
  if (status == 0 && !result.commit(message)) {
    std::fprintf(stderr, "qmtarvo-decode: %s\n", message.c_str());
    status = 2;
  }
  wav.discard();
  rawOut.discard();
  return status;
}
