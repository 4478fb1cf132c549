// The WAV file sink ("wav:PATH"): every block is taken at once and written,
// as the device would receive it (after the volume; GSM 6.10 decoded to
// 16-bit PCM), to a WAV file that is created at open and completed at close
// (a later open in the same process takes a numbered name beside it).
// It runs faster than real time. The recording sink ("rec:PATH") writes the
// same file in real time, each block once its sound has lasted (as the null
// sink plays), so what a user does while a track plays lands where it was
// heard.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/audio/device.h"

namespace waveout {

namespace {

constexpr size_t kWriteBufferBytes = 1 << 20;

struct WavSink {
  FILE* file = nullptr;
  uint64_t dataBytes = 0;
  Pacing pace;  // the recording sink's
  // The file's buffer when the sound is written in large pieces, not one
  // block at a time.
  std::vector<char> buffer;
};

void putLe(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void putTag(std::vector<uint8_t>& v, const char* tag) {
  for (const char* c = tag; *c; ++c) v.push_back(static_cast<uint8_t>(*c));
}

std::vector<uint8_t> wavHeader(const Device& d, uint32_t dataBytes) {
  std::vector<uint8_t> h;
  h.reserve(44);
  const uint32_t align = d.outChannels * d.outBits / 8;
  putTag(h, "RIFF");
  putLe(h, 36 + dataBytes, 4);
  putTag(h, "WAVEfmt ");
  putLe(h, 16, 4);
  putLe(h, WAVE_FORMAT_PCM, 2);
  putLe(h, d.outChannels, 2);
  putLe(h, d.fmt.nSamplesPerSec, 4);
  putLe(h, d.fmt.nSamplesPerSec * align, 4);
  putLe(h, align, 2);
  putLe(h, d.outBits, 2);
  putTag(h, "data");
  putLe(h, dataBytes, 4);
  return h;
}

// PATH with "-N" before its extension.
std::string numberedName(const std::string& path, int number) {
  const size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

// A device opened again on a path this process has written (the next track
// has another format, or the one before failed) goes on in PATH-2, PATH-3,
// ..., so that nothing played before is overwritten.
std::string unwrittenName(const std::string& path) {
  static std::mutex lock;
  static std::set<std::string> written;
  std::lock_guard<std::mutex> guard(lock);
  std::string name = path;
  for (int number = 2; written.count(name) != 0; ++number) name = numberedName(path, number);
  written.insert(name);
  return name;
}

MMRESULT openWav(Device& d, const std::string& path) {
  WavSink& w = privOf<WavSink>(d);
  const std::string name = unwrittenName(path);
  w.file = std::fopen(name.c_str(), "wb");
  // The recording sink writes each block as its sound has lasted; the
  // faster one in large pieces.
  if (w.file != nullptr && !kAudioSinks[d.sink->id].realTime) {
    w.buffer.resize(kWriteBufferBytes);
    std::setvbuf(w.file, w.buffer.data(), _IOFBF, w.buffer.size());
  }
  // The header is written now with no data and completed at close, so a
  // file cut short by a crash is still a WAV file.
  const std::vector<uint8_t> h = wavHeader(d, 0);
  if (w.file == nullptr || std::fwrite(h.data(), 1, h.size(), w.file) != h.size()) {
    // The screen only blinks its error light: the terminal is told why.
    setSinkProblem("cannot write the WAV file " + name + ": " + std::strerror(errno));
    if (w.file != nullptr) std::fclose(w.file);
    w.file = nullptr;
    return MMSYSERR_ERROR;
  }
  return MMSYSERR_NOERROR;
}

void writeBlock(Device& d, const WAVEHDR* h) {
  const Rendered r = renderBlock(d, h);
  if (r.bytes == 0) return;
  WavSink& w = privOf<WavSink>(d);
  std::fwrite(r.data, 1, r.bytes, w.file);
  w.dataBytes += r.bytes;
}

void runRecord(Device& d, std::unique_lock<std::mutex>& lock) {
  if (frontPlayed(d, privOf<WavSink>(d).pace, lock)) handBackFront(d, lock, writeBlock);
}
void pauseRecord(Device& d, bool paused) { pausePacing(privOf<WavSink>(d).pace, paused); }
void resetRecord(Device& d) { resetPacing(privOf<WavSink>(d).pace); }

void closeWav(Device& d) {
  WavSink& w = privOf<WavSink>(d);
  if (w.file == nullptr) return;
  const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(w.dataBytes, 0xFFFFFFFFu - 36));
  const std::vector<uint8_t> h = wavHeader(d, bytes);
  if (std::fseek(w.file, 0, SEEK_SET) == 0) std::fwrite(h.data(), 1, h.size(), w.file);
  std::fclose(w.file);
  w.file = nullptr;
}

}  // namespace

const Sink kWavSink = {kAudioSinkWav, newSinkPriv<WavSink>, deleteSinkPriv<WavSink>, openWav, runAtOnce, writeBlock,
                       closeWav,      nullptr,              nullptr};
const Sink kRecordSink = {kAudioSinkRecord, newSinkPriv<WavSink>, deleteSinkPriv<WavSink>, openWav, runRecord, nullptr,
                          closeWav,         pauseRecord,          resetRecord};

}  // namespace waveout
