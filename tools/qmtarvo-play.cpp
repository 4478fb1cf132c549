// qmtarvo-play: plays audio files through the player's own playback loops.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/core/player_state.h"
#include "player/engine/output_ring.h"
#include "tools/qmtarvo-play-session.h"
#include "tools/qmtarvo-play-terminal.h"

namespace {

const char kUsage[] =
    "usage: qmtarvo-play [options] FILE...\n"
    "Plays MP3 and WAV (PCM, GSM 6.10) files one after another through the\n"
    "player's playback loops, showing the position and format on one line.\n"
    "\n"
    "options:\n"
    "  -a, --audio SINK  sdl (the sound device), null (silent, real time),\n"
    "                    fast (silent, at once) or wav:PATH (written to a WAV\n"
    "                    file); default: $QMTARVO_AUDIO, else sdl\n"
    "      --crc         check the frame CRC of protected MP3 frames\n"
    "      --loader      load the file in the background while it plays\n"
    "      --settings    use the player's saved settings (read only); by\n"
    "                    default the first-run settings are used\n"
    "  -h, --help        this text\n"
    "\n"
    "keys: Space pause/continue, Left/Right seek 10 s back/forward, q stop\n"
    "\n"
    "exit status: 0 when every file played (or q stopped them); otherwise the\n"
    "error code of the last file that failed (1 when the code does not fit an\n"
    "exit status), printed with its meaning; 2 for bad arguments or an\n"
    "unreadable file; 130 when interrupted by a signal.\n";

constexpr int32_t kSeekSeconds = 10;

struct Options {
  std::string sink;
  bool crc = false;
  bool loader = false;
  bool userSettings = false;
  std::vector<std::string> files;
};

bool parseArguments(int argc, char** argv, Options& options, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
      return true;
    }
    if (arg == "-a" || arg == "--audio") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qmtarvo-play: %s needs a sink name\n", arg.c_str());
        return false;
      }
      options.sink = argv[++i];
    } else if (arg.rfind("--audio=", 0) == 0) {
      options.sink = arg.substr(8);
    } else if (arg == "--crc") {
      options.crc = true;
    } else if (arg == "--loader") {
      options.loader = true;
    } else if (arg == "--settings") {
      options.userSettings = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) options.files.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "qmtarvo-play: unknown option %s (see --help)\n", arg.c_str());
      return false;
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.files.empty()) {
    std::fprintf(stderr, "qmtarvo-play: no file given (see --help)\n");
    return false;
  }
  const std::string& s = options.sink;
  if (!s.empty() && s != "sdl" && s != "null" && s != "fast" && !(s.rfind("wav:", 0) == 0 && s.size() > 4)) {
    std::fprintf(stderr, "qmtarvo-play: unknown audio sink '%s' (sdl, null, fast or wav:PATH)\n", s.c_str());
    return false;
  }
  return true;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock(uint32_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return text;
}

uint32_t samplesPerMp3Frame(uint32_t rate) { return rate >= 32000 ? 1152 : 576; }

std::string statusLine(const PlaySession& session, bool paused) {
  PlayerState& p = thePlayer();
  const size_t index = currentTrack(session);
  const std::string name = index < session.paths.size() ? baseName(session.paths[index]) : "";
  const uint32_t rate = p.format.sampleRate;
  const uint32_t channels = p.format.channelCount;
  const uint32_t played = p.format.playedPos;
  char text[256];
  if (p.settings.mediaMode == kModeWav) {
    const uint32_t perSecond = p.format.wavBytesPerSecond;
    const uint32_t at = perSecond != 0 ? played / perSecond : 0;
    std::snprintf(text, sizeof text, "[%zu/%zu] %s  %s / %s  WAV-%s %u Hz %s%s", index + 1, session.paths.size(),
                  name.c_str(), clock(at).c_str(), clock(p.cache.durationSec).c_str(),
                  p.format.formatTag == 0x31 ? "GSM" : "PCM", rate, channels == 1 ? "mono" : "stereo",
                  paused ? "  [paused]" : "");
  } else {
    const uint32_t at = rate != 0 ? static_cast<uint32_t>(uint64_t{played} * samplesPerMp3Frame(rate) / rate) : 0;
    // The length from the file size and the first frames' bit rate: exact
    // for a constant bit rate, an estimate (~) otherwise.
    const int32_t kbps = p.mp3.firstKbps;
    const uint32_t length = kbps > 0 ? static_cast<uint32_t>(uint64_t{p.cache.trackFileSize} * 8 / (1000u * kbps)) : 0;
    const bool variable = p.mp3.variableBitrate != 0;
    std::snprintf(text, sizeof text, "[%zu/%zu] %s  %s / %s%s  MP3 %u Hz %s %d kbit/s%s%s", index + 1,
                  session.paths.size(), name.c_str(), clock(at).c_str(), variable ? "~" : "", clock(length).c_str(),
                  rate, channels == 1 ? "mono" : "stereo", p.mp3.frameKbps.load(), variable ? " VBR" : "",
                  paused ? "  [paused]" : "");
  }
  return text;
}

// Asks the loop to move by `seconds` in its own position unit.
void seekBy(int32_t seconds) {
  PlayerState& p = thePlayer();
  if (p.format.seekState != 0) return;
  int64_t target = p.format.writtenPos;
  if (p.settings.mediaMode == kModeWav) {
    const uint32_t align = p.format.blockAlign != 0 ? p.format.blockAlign.load() : 1;
    target += int64_t{seconds} * p.format.wavBytesPerSecond;
    target -= target % align;
  } else {
    const uint32_t rate = p.format.sampleRate;
    if (rate == 0) return;
    target += int64_t{seconds} * rate / samplesPerMp3Frame(rate);
  }
  if (target < 0) target = 0;
  if (target > 0x7FFFFFFF) return;
  p.format.seekTarget = static_cast<int32_t>(target);
  p.format.seekState = 2;  // written last: the loop acts on it
}

void onTrack(size_t, const std::string&, TrackKind) {}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  if (!parseArguments(argc, argv, options, help)) return 2;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  prepareSession(options.sink, options.userSettings);
  for (const std::string& file : options.files) {
    std::string message;
    if (!checkReadable(file, message)) {
      std::fprintf(stderr, "qmtarvo-play: %s\n", message.c_str());
      return 2;
    }
  }
  PlayerState& p = thePlayer();
  if (options.crc) p.settings.crcCheck = 1;
  if (options.loader) {
    p.settings.loadDecodeOn[kModeMp3] = 1;
    p.settings.loadDecodeOn[kModeWav] = 1;
  }

  PlaySession session;
  session.paths = options.files;
  session.onTrack = onTrack;
  std::string message;
  enterRawTerminal();
  if (!startPlaySession(session, message)) {
    leaveRawTerminal();
    std::fprintf(stderr, "qmtarvo-play: %s\n", message.c_str());
    return 1;
  }
  bool paused = false;
  bool stopping = false;
  const bool live = statusOnTerminal();
  size_t shownTrack = static_cast<size_t>(-1);
  int ticks = 0;
  while (!waitPlaySession(session, 0)) {
    const Key key = readKey(100);
    if (key == Key::Quit || quitSignalled()) stopping = true;
    if (stopping) {
      // Again every 100 ms: a track that was just starting clears the
      // request when it begins.
      stopPlaySession(session);
      continue;
    }
    if (key == Key::Space) {
      paused = !paused;
      p.control.paused = paused ? 1 : 0;
      if (paused) {
        PauseOutput();
      } else {
        RestartOutput();
      }
    } else if (!paused && key == Key::Left) {
      seekBy(-kSeekSeconds);
    } else if (!paused && key == Key::Right) {
      seekBy(kSeekSeconds);
    }
    // Without a terminal one line per track and then every 10 s is enough.
    const size_t track = currentTrack(session);
    ++ticks;
    if (live || track != shownTrack || ticks % 100 == 0) {
      if (track != shownTrack && shownTrack != static_cast<size_t>(-1)) endStatus();
      shownTrack = track;
      showStatus(statusLine(session, paused));
    }
  }
  endStatus();
  leaveRawTerminal();

  uint32_t failure = 0;
  for (const TrackOutcome& outcome : session.outcomes) {
    uint32_t code = outcome.result;
    if (code == 0 && outcome.trackError >= 5001 && outcome.trackError <= 5005) code = outcome.trackError;
    if (code != 0) {
      std::fprintf(stderr, "qmtarvo-play: %s: rc=%u (%s)\n", outcome.path.c_str(), code, resultMeaning(code, outcome.pastOpen).c_str());
      failure = code;
    }
  }
  if (quitSignalled()) return 130;
  if (failure == 0) return 0;
  return failure < 126 ? static_cast<int>(failure) : 1;
}
