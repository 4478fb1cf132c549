// qmtarvo-play: plays audio files through the player's own play control
// and playback loops. The named files become the track list, shown in the
// player's (hidden) list view, which is also the play queue; the play
// control thread takes the tracks from it in the chosen order.
//
// Threads: the main thread reads the keys and draws the status line; a
// window thread owns the hidden main window and the list view and carries
// out the transport commands; the play control thread runs the loops.
//
// The tool is an application of its own over the player's play control,
// which works on the process's one PlayerState: like the player's start-up,
// it puts that state together (thePlayer()) and hands its areas to the
// layers.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/sinks.h"
#include "platform/commctrl/commctrl.h"
#include "common/protocol.h"
#include "platform/kernel/files.h"
#include "platform/kernel/program.h"
#include "platform/net/winsock.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"
#include "player/app/play_control.h"
#include "player/core/player_state.h"
#include "player/decoder/mp3_kernels.h"
#include "player/engine/cache.h"
#include "player/engine/frame_finder.h"
#include "player/engine/output_ring.h"
#include "player/engine/player_events.h"
#include "player/engine/wav_playback.h"
#include "player/engine/track_kinds.h"
#include "player/library/load.h"
#include "player/library/scan.h"
#include "player/library/track_list_view.h"
#include "player/net/net_client.h"
#include "tools/qmtarvo-play-session.h"
#include "tools/qmtarvo-play-terminal.h"
#include "tools/tool_files.h"

namespace {

const char kUsage[] =
    "usage: qmtarvo-play [options] [--] FILE|FOLDER|-...\n"
    "       qmtarvo-play [options] -s HOST[:PORT] [-r] [MASK]\n"
    "Plays MP3 and WAV (PCM, GSM 6.10) files through the player's own play\n"
    "control and playback loops, showing the position and format on one line.\n"
    "The files form the track list and its queue, played in the chosen order;\n"
    "a folder adds its MP3 and WAV files and those of its sub-folders; \"-\" is\n"
    "standard input (read whole, then played); names after \"--\" are never\n"
    "options. RND on 250 or more tracks becomes RNK, as in the player.\n"
    "\n"
    "options:\n"
    "  -a, --audio SINK  sdl (the sound device), null (silent, real time),\n"
    "                    fast (silent, at once) or wav:PATH (written to a WAV\n"
    "                    file as fast as the files decode, not in real time;\n"
    "                    a track of another rate or channel count goes to\n"
    "                    PATH with -2, -3, ... before its extension);\n"
    "                    default: $QMTARVO_AUDIO, else sdl\n"
    "  -o, --order ORDER the play order (default seq):\n"
    "%s"
    "      --crc         check the frame CRC of protected MP3 frames\n"
    "      --loader      load the file in the background while it plays\n"
    "  -s, --server HOST[:PORT]\n"
    "                    play the files a qmtarvos server lists (port 4001 by\n"
    "                    default): its own list, or with MASK (such as\n"
    "                    '/home/me/Music/*.mp3') the files of that mask and\n"
    "                    its sub-folders\n"
    "  -r, --remote      with -s: the desktop's media player plays the tracks\n"
    "                    and this tool follows it (remote control)\n"
    "      --settings    start from the player's saved settings; they are read\n"
    "                    only, never saved. By default the first-run settings\n"
    "                    are used\n"
    "  -h, --help        this text\n"
    "\n"
    "keys: Space pause/continue, n next, p previous, Left/Right seek 10 s\n"
    "back/forward, q stop\n"
    "\n"
    "A file that cannot be read is skipped with a message; the others play.\n"
    "\n"
    "exit status: 0 when every file played (or q stopped them); otherwise the\n"
    "error code of the last file that failed (1 when the code does not fit an\n"
    "exit status, or when a file held no audio), printed with its meaning; 2\n"
    "for bad arguments or a file that could not be read; 130 when interrupted\n"
    "by a signal.\n";

constexpr int32_t kSeekSeconds = 10;
constexpr UINT kToolCommand = WM_APP + 1;  // wParam: a transport button
const WCHAR kWindowClass[] = u"qmTarvoPlay";

struct Options {
  std::string sink;
  bool crc = false;
  bool loader = false;
  bool userSettings = false;
  int32_t order = -1;  // -1: as the settings say
  std::vector<std::string> files;  // with a server: at most one, the mask
  std::string server;              // HOST[:PORT], empty: local files
  bool remote = false;
};

// The orders' lines of the help text.
std::string orderHelp() {
  std::string text;
  for (const PlayOrder& o : kPlayOrders) {
    text += std::string("                      ") + o.toolName + "  " + o.toolHelp + "\n";
  }
  return text;
}

// "seq, sek, rnd, rnk or cnt".
std::string orderNames() {
  std::string text;
  for (int32_t i = 0; i < kPlayOrderCount; ++i) {
    if (i > 0) text += i + 1 == kPlayOrderCount ? " or " : ", ";
    text += kPlayOrders[i].toolName;
  }
  return text;
}

bool takeOrder(const std::string& name, Options& options) {
  options.order = PlayOrderOfToolName(name);
  if (options.order >= 0) return true;
  std::fprintf(stderr, "qmtarvo-play: unknown order '%s' (%s)\n", name.c_str(), orderNames().c_str());
  return false;
}

bool parseArguments(int argc, char** argv, Options& options, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
      return true;
    }
    if (arg == "-a" || arg == "--audio" || arg == "-o" || arg == "--order" || arg == "-s" || arg == "--server") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qmtarvo-play: %s needs a value\n", arg.c_str());
        return false;
      }
      const std::string value = argv[++i];
      if (arg == "-a" || arg == "--audio") {
        options.sink = value;
      } else if (arg == "-s" || arg == "--server") {
        options.server = value;
      } else if (!takeOrder(value, options)) {
        return false;
      }
    } else if (arg.rfind("--audio=", 0) == 0) {
      options.sink = arg.substr(8);
    } else if (arg.rfind("--order=", 0) == 0) {
      if (!takeOrder(arg.substr(8), options)) return false;
    } else if (arg == "-r" || arg == "--remote") {
      options.remote = true;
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
  if (options.server.empty() && options.remote) {
    std::fprintf(stderr, "qmtarvo-play: -r needs a server (-s HOST)\n");
    return false;
  }
  if (!options.server.empty() && options.files.size() > 1) {
    std::fprintf(stderr, "qmtarvo-play: with -s give at most one MASK\n");
    return false;
  }
  if (options.server.empty() && options.files.empty()) {
    std::fprintf(stderr, "qmtarvo-play: no file given (see --help)\n");
    return false;
  }
  const std::string& s = options.sink;
  if (!s.empty() && FindAudioSink(s.c_str()) == nullptr) {
    std::fprintf(stderr, "qmtarvo-play: unknown audio sink '%s' (%s)\n", s.c_str(), AudioSinkChoices().c_str());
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

// ---- the run, shared by the three threads

std::vector<std::string> g_tracks;  // the readable files, in list order (entry index = position)
std::atomic<HWND> g_window{nullptr};
std::atomic<int> g_windowReady{0};   // 1 ready, -1 failed
HANDLE g_windowReadyEvent = nullptr;   // set once g_windowReady is
std::atomic<int> g_endOfList{0};
// Set when a track or the list ends, so that a wait without a terminal
// ends at once instead of at its next tick.
HANDLE g_wake = nullptr;
std::atomic<int> g_inTrack{0};
std::atomic<int32_t> g_shownTrack{-1};
bool g_remote = false;  // the desktop's media player plays the tracks
bool g_fromServer = false;  // the tracks are a server's files

struct Outcome {
  size_t track;
  uint32_t code;     // what to report; 0 when the track played
  bool pastOpen;     // the file was open and its audio found (a later error is the device's)
  bool noAudio;      // the loop ended without finding audio to play
  std::string refused;  // the WAV format the loop refused, when it named one
};
std::mutex g_outcomeLock;
std::vector<Outcome> g_outcomes;

std::string statusLine(bool paused, const LoopResult* ended = nullptr);
// The status line of each track as it ended (the main thread prints them
// in order).
std::vector<std::string> g_finishedLines;

void onTrackStarting() {
  PlayerState& p = thePlayer();
  const int32_t index = p.control.currentTrack;
  const bool resume = p.settings.playMode == kPlayResume;
  if (!resume && index >= 0 && static_cast<size_t>(index) < g_tracks.size()) {
    p.settings.mediaMode = trackKindOf(g_tracks[index]);
  }
  // What the connection reports during this track (a loop takes a lost
  // connection as the end of its data).
  if (g_fromServer) p.net.netError = 0;
  g_shownTrack = index;
  g_inTrack = 1;
}

void onTrackEnded(const LoopResult& result) {
  const PlayerState& p = thePlayer();
  Outcome o{};
  o.track = static_cast<size_t>(g_shownTrack.load());
  const uint32_t trackError = result.trackError;
  uint32_t code = result.code;
  if (code == 0 && trackError >= 5001 && trackError <= 5005) code = trackError;
  if (code == 0 && result.fileShrank) code = kResultEndOfFile;
  const uint32_t netError = g_fromServer ? static_cast<uint32_t>(p.net.netError.load()) : 0;
  if (code == 0 && netError != 0) {
    code = netError;
  } else if (g_remote) {
    o.pastOpen = code == 0;
    o.noAudio = false;
  } else {
    o.pastOpen = result.pastOpen;
    o.noAudio = code == 0 && !result.playedAudio;
  }
  if (netError != 0 && code == netError) o.pastOpen = false;  // the connection's code, not the device's
  o.code = code;
  if (code == kWavBadFormatTag) o.refused = p.format.refusedFormat;
  const std::string last = statusLine(false, &result);
  {
    std::lock_guard<std::mutex> lock(g_outcomeLock);
    g_outcomes.push_back(o);
    if (!last.empty()) g_finishedLines.push_back(last);
  }
  g_inTrack = 0;
}

std::vector<std::string> takeFinishedLines() {
  std::lock_guard<std::mutex> lock(g_outcomeLock);
  std::vector<std::string> lines;
  lines.swap(g_finishedLines);
  return lines;
}

LRESULT windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NOTIFY: return OnTrackListNotify(wParam, lParam, DefWindowProcW(window, message, wParam, lParam));
    case kToolCommand:
      TransportCommand(static_cast<int>(wParam));
      if (wParam == kButtonPlay) SetEvent(playControlObserver().playCommanded);
      return 0;
    case WM_PLAYER_EVENT: return 0;  // the lights and list selection of the player's screen
    case WM_CLOSE: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The window thread: the hidden main window with the list view, filled
// from the track list, then its message loop.
DWORD windowThread(LPVOID) {
  PlayerState& p = thePlayer();
  p.threads.uiThreadId = GetCurrentThreadId();
  InitCommonControls();
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProcedure;
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, kWindowClass, u"qmtarvo-play", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr,
                                nullptr, nullptr);
  if (window == nullptr || CreateTrackListView(window, p.library) != 0) {
    g_windowReady = -1;
    SetEvent(g_windowReadyEvent);
    return 1;
  }
  p.ui.mainWindow = window;
  FillTrackListView();
  g_window = window;
  g_windowReady = 1;
  SetEvent(g_windowReadyEvent);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

void command(int button) { PostMessageW(g_window, kToolCommand, static_cast<WPARAM>(button), 0); }

// The track's line: name, position, length and format; empty while a local
// track's format is not known (a file refused before its header was read
// has none to show: its failure is reported on its own). `ended` is the
// result of a track that ended: the WAV loop has cleared its position by
// then, and the result holds how far it got.
std::string statusLine(bool paused, const LoopResult* ended) {
  PlayerState& p = thePlayer();
  const int32_t index = g_shownTrack;
  const bool known = index >= 0 && static_cast<size_t>(index) < g_tracks.size();
  const std::string name = known ? baseName(g_tracks[index]) : Utf16ToUtf8(p.control.trackPath);
  const uint32_t rate = p.format.sampleRate;
  const uint32_t channels = p.format.channelCount;
  const uint32_t played = p.format.playedPos;
  char text[512];
  if (!g_remote && rate == 0) return "";
  char where[32] = "";
  if (known) std::snprintf(where, sizeof where, "[%d/%zu] ", index + 1, g_tracks.size());
  if (g_remote) {
    std::snprintf(text, sizeof text, "%s%s  %s / %s  on the desktop  %u Hz %s %d kbit/s%s", where, name.c_str(),
                  clock(static_cast<uint32_t>(p.net.remotePositionSec.load())).c_str(),
                  clock(static_cast<uint32_t>(p.net.remoteLengthSec.load())).c_str(), rate,
                  channels == 1 ? "mono" : "stereo", p.mp3.frameKbps.load(), paused ? "  [paused]" : "");
  } else if (p.settings.mediaMode == kModeWav) {
    const uint32_t perSecond = p.format.wavBytesPerSecond;
    const uint32_t reached = ended != nullptr ? static_cast<uint32_t>(std::max(0, ended->writtenPos)) : played;
    const uint32_t at = perSecond != 0 ? reached / perSecond : 0;
    std::snprintf(text, sizeof text, "%s%s  %s / %s  WAV-%s %u Hz %s%s", where, name.c_str(), clock(at).c_str(),
                  clock(p.cache.durationSec).c_str(), p.format.formatTag == 0x31 ? "GSM" : "PCM", rate,
                  channels == 1 ? "mono" : "stereo", paused ? "  [paused]" : "");
  } else {
    const uint32_t at = rate != 0 ? static_cast<uint32_t>(uint64_t{played} * samplesPerMp3Frame(rate) / rate) : 0;
    // The length is exact for a constant bit rate and for a file whose
    // information frame counts its frames; otherwise it is an estimate (~)
    // from the average bit rate so far.
    const uint32_t length = Mp3LengthSeconds(thePlayer().mp3, thePlayer().format, thePlayer().cache);
    const bool variable = p.mp3.variableBitrate != 0;
    const bool estimate = variable && p.mp3.infoFrames == 0;
    std::snprintf(text, sizeof text, "%s%s  %s / %s%s  MP3 %u Hz %s %d kbit/s%s%s", where, name.c_str(),
                  clock(at).c_str(), estimate ? "~" : "", clock(length).c_str(), rate,
                  channels == 1 ? "mono" : "stereo", p.mp3.frameKbps.load(), variable ? " VBR" : "",
                  paused ? "  [paused]" : "");
  }
  return text;
}

// Asks the loop to move by `seconds` in its own position unit.
void seekBy(int32_t seconds) {
  PlayerState& p = thePlayer();
  if (g_remote) {
    const int32_t target = p.net.remotePositionSec + seconds;
    remoteControl(kCtrlJump, static_cast<uint32_t>(std::max(0, target)));
    return;
  }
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
  p.format.seekState = kSeekRequested;  // written last: the loop acts on it
}

// Server entry 0 from HOST[:PORT]: a dotted address or a host name.
bool useServer(const std::string& spec) {
  std::string host = spec;
  long port = kDefaultServerPort;
  const size_t colon = spec.rfind(':');
  if (colon != std::string::npos) {
    host = spec.substr(0, colon);
    char* end = nullptr;
    port = std::strtol(spec.c_str() + colon + 1, &end, 10);
    if (*end != 0 || port <= 0 || port > 65535) port = 0;
  }
  if (host.empty() || port == 0) {
    std::fprintf(stderr, "qmtarvo-play: '%s' is not HOST[:PORT]\n", spec.c_str());
    return false;
  }
  ServerEntry e{};
  const ws::u_long address = ws::inet_addr(host.c_str());
  if (address != INADDR_NONE) {
    e.address = address;
  } else if (host.size() < sizeof e.hostName) {
    std::memcpy(e.hostName, host.c_str(), host.size() + 1);
  } else {
    std::fprintf(stderr, "qmtarvo-play: the host name '%s' is longer than %zu characters\n", host.c_str(),
                 sizeof e.hostName - 1);
    return false;
  }
  e.port = static_cast<uint32_t>(port);
  PlayerState& p = thePlayer();
  p.net.servers[0] = e;
  p.net.serverCount = 1;
  p.net.serverIndex = 0;
  return true;
}

// The server's list (or that of `mask`, sub-folders included) as the track
// list: connects as the player's network mode does.
bool loadServerList(const Options& options) {
  PlayerState& p = thePlayer();
  const std::u16string mask = options.files.empty() ? u"*.mp3" : Utf8ToUtf16(options.files[0]);
  std::fill(std::begin(p.settings.fileMask[kModeMp3]), std::end(p.settings.fileMask[kModeMp3]), 0);
  std::copy(mask.begin(), mask.begin() + std::min<size_t>(mask.size(), kPathChars - 1), p.settings.fileMask[kModeMp3]);
  p.settings.mediaMode = kModeMp3;
  p.settings.recurseOn = 1;
  p.settings.networkEnabled = 1;
  p.settings.remoteEnabled = options.remote ? 1 : 0;
  NetAttach(p.netContext);
  InstallNetworkFileOps();
  TrackList& list = p.list.trackList;
  if (AllocateTrackList(&list, kTrackListMaxEntries, kTrackNamesLimit) != 0) {
    std::fprintf(stderr, "qmtarvo-play: not enough memory for the track list\n");
    return false;
  }
  // A quit signal abandons any wait on the server; a server busy with
  // another player is said to be so once, after a second.
  netSetWaitHooks({quitSignalled, [] {
                     std::fprintf(stderr, "qmtarvo-play: waiting for the server, which serves one player at a time\n");
                   }});
  if (const uint32_t rc = netConnect()) {
    std::fprintf(stderr, "qmtarvo-play: %s: cannot list the server's files: rc=%u (%s)\n", options.server.c_str(), rc,
                 resultMeaning(rc, false).c_str());
    return false;
  }
  p.settings.networkEnabled = 1;  // the connection stays up for the tracks
  for (uint32_t i = 0; i < list.count; ++i) g_tracks.push_back(Utf16ToUtf8(TrackListEntry(list, i)->path));
  if (g_tracks.empty()) std::fprintf(stderr, "qmtarvo-play: %s lists no files\n", options.server.c_str());
  return true;
}

// Leaves at once: the play control thread never ends, so the process does
// not wait for it (or run static destructors under it).
// "-": standard input, copied to a file before play.
StandardInputCopy g_standardInput;

[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  g_standardInput.remove();
  std::_Exit(status);
}

// The settings the options ask for, on top of those prepareSession loaded.
void applyOptions(const Options& options) {
  PlayerState& p = thePlayer();
  if (options.crc) p.settings.crcCheck = 1;
  if (options.loader) {
    for (std::atomic<int32_t>& on : p.settings.loadDecodeOn) on = 1;
  }
  if (options.order >= 0) p.settings.playMode = options.order;
  p.settings.listSortKey = kSortListOrder;
}

// One file or folder of the command line into the track list; false (with
// a message) when it was skipped.
bool addLocalFile(const std::string& name) {
  PlayerState& p = thePlayer();
  TrackList& list = p.list.trackList;
  std::string message;
  std::string file = name;
  if (isStandardInput(name)) {
    if (!g_standardInput.path.empty()) {
      std::fprintf(stderr, "qmtarvo-play: -: standard input is read once (skipped)\n");
      return false;
    }
    if (!g_standardInput.make(message)) {
      std::fprintf(stderr, "qmtarvo-play: %s (skipped)\n", message.c_str());
      return false;
    }
    file = g_standardInput.path;
  }
  std::u16string device;
  struct stat st {};
  if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && devicePathOf(file, device)) {
    const uint32_t before = list.count;
    for (const TrackKind& kind : kTrackKinds) ScanFolder(&list, (device + u"\\" + kind.defaultMask).c_str(), true);
    for (uint32_t i = before; i < list.count; ++i) {
      std::string host;
      DevicePathToHost(TrackListEntry(list, i)->path, host);
      g_tracks.push_back(host);
    }
    if (list.count == before) {
      std::fprintf(stderr, "qmtarvo-play: %s: no MP3 or WAV files in this folder (skipped)\n", file.c_str());
      return false;
    }
    return true;
  }
  if (!checkReadable(file, message) || !devicePathOf(file, device)) {
    std::fprintf(stderr, "qmtarvo-play: %s (skipped)\n", message.c_str());
    return false;
  }
  const uint32_t before = list.count;
  if (AddTrackFile(&list, device.c_str()) != 0 || list.count == before) {
    std::fprintf(stderr, "qmtarvo-play: %s: the track list is full (skipped)\n", file.c_str());
    return false;
  }
  g_tracks.push_back(file);
  return true;
}

// The track list: the server's, or every file that can be read, in the
// order given (a folder gives its MP3 and WAV files and those of its
// sub-folders). Leaves when there is nothing to play; true when a file
// was skipped.
bool buildTrackList(const Options& options) {
  bool skipped = false;
  g_remote = options.remote;
  g_fromServer = !options.server.empty();
  if (!options.server.empty()) {
    if (!useServer(options.server)) leave(2);
    if (!loadServerList(options)) leave(1);
  } else {
    for (const std::string& file : options.files) skipped = !addLocalFile(file) || skipped;
  }
  if (g_tracks.empty()) {
    std::fprintf(stderr, "qmtarvo-play: nothing to play\n");
    leave(2);
  }
  CorrectPlayModeForList(thePlayer().settings, thePlayer().list.trackList.count);
  return skipped;
}

// The window thread and the play control thread; leaves when either
// cannot start.
void startThreads() {
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  playControlObserver().trackStarting = onTrackStarting;
  playControlObserver().trackEnded = onTrackEnded;
  playControlObserver().queueEnded = [] {
    g_endOfList = 1;
    SetEvent(g_wake);
  };
  // A sink that takes the sound at once plays faster than anyone watches
  // the lights: play control leaves out the pauses meant for the eye.
  const char* sink = std::getenv("QMTARVO_AUDIO");
  const AudioSinkName* chosen = FindAudioSink(sink != nullptr && *sink != 0 ? sink : kAudioSinks[kAudioSinkSdl].name);
  playControlObserver().unpaced = chosen != nullptr && !chosen->realTime;
  // Play starts as soon as the play command is taken, not at play
  // control's next look.
  playControlObserver().playCommanded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_windowReadyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE window = g_windowReadyEvent != nullptr ? CreateThread(nullptr, 0, windowThread, nullptr, 0, &id) : nullptr;
  if (window != nullptr) WaitForSingleObject(g_windowReadyEvent, INFINITE);
  if (window == nullptr || g_windowReady < 0) {
    std::fprintf(stderr, "qmtarvo-play: cannot create the player's window\n");
    leave(1);
  }
  if (DWORD r = StartPlayControlThread()) {
    std::fprintf(stderr, "qmtarvo-play: cannot start the play control thread (rc=%u)\n", r);
    leave(1);
  }
}

// Plays the list: the keys steer the transport, the status line follows
// the track, until the queue ran out or a stop ended the running loop.
// True when the user (or a signal) stopped play.
bool playList() {
  PlayerState& p = thePlayer();
  enterRawTerminal();
  command(kButtonPlay);
  bool paused = false;
  bool stopping = false;
  const bool live = statusOnTerminal();
  int ticks = 0;
  for (;;) {
    if (g_endOfList) break;
    if (stopping && g_inTrack == 0 && p.control.playing == 0) break;
    const Key key = readKey(100, g_wake);
    if (key == Key::Quit || quitSignalled()) stopping = true;
    if (stopping) {
      // Again every 100 ms: a stop is skipped while a loader is busy.
      command(kButtonStop);
      continue;
    }
    if (key == Key::Space) {
      paused = !paused;
      command(kButtonPause);
    } else if (key == Key::Next) {
      command(kButtonNext);
    } else if (key == Key::Previous) {
      command(kButtonPrevious);
    } else if (!paused && key == Key::Left) {
      seekBy(-kSeekSeconds);
    } else if (!paused && key == Key::Right) {
      seekBy(kSeekSeconds);
    }
    ++ticks;
    if (live) {
      // A track that ended leaves its last line, in place of whatever was
      // shown; the next track's line follows it.
      for (const std::string& line : takeFinishedLines()) {
        showStatus(line);
        endStatus();
      }
      const std::string line = g_inTrack ? statusLine(paused) : std::string();
      if (!line.empty()) showStatus(line);
    } else {
      // Without a terminal: each track's line as it ended, and one every
      // 10 s while a long track plays.
      for (const std::string& line : takeFinishedLines()) showStatus(line);
      const std::string line = g_inTrack && ticks % 100 == 0 ? statusLine(paused) : std::string();
      if (!line.empty()) showStatus(line);
    }
  }
  for (const std::string& line : takeFinishedLines()) {
    showStatus(line);
    endStatus();
  }
  endStatus();
  leaveRawTerminal();
  return stopping;
}

// One line per failed track on stderr; the exit status (see the help).
int report(bool skipped, bool stopped) {
  int status = skipped ? 2 : 0;
  std::vector<Outcome> outcomes;
  {
    std::lock_guard<std::mutex> lock(g_outcomeLock);
    outcomes = g_outcomes;
  }
  bool sinkProblemShown = false;
  for (const Outcome& o : outcomes) {
    const std::string& path = o.track < g_tracks.size() ? g_tracks[o.track] : std::string("(resumed track)");
    if (o.code != 0) {
      const std::string meaning =
          o.code == kWavBadFormatTag ? refusedWavMeaning(o.refused) : resultMeaning(o.code, o.pastOpen);
      std::fprintf(stderr, "qmtarvo-play: %s: rc=%u (%s)\n", path.c_str(), o.code, meaning.c_str());
      if (o.code == MMSYSERR_NODRIVER && o.pastOpen && !sinkProblemShown) {
        const std::string problem = waveOutSinkProblem();
        if (!problem.empty()) std::fprintf(stderr, "qmtarvo-play: %s (or -a null, -a wav:PATH)\n", problem.c_str());
        sinkProblemShown = true;
      }
      status = o.code < 126 ? static_cast<int>(o.code) : 1;
    } else if (o.noAudio && !stopped) {
      std::fprintf(stderr, "qmtarvo-play: %s: no audio found\n", path.c_str());
      status = 1;
    }
  }
  return quitSignalled() ? 130 : status;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvo-play", argc, argv)) return 0;
  if (!mp3KernelSettingAccepted("qmtarvo-play")) return 2;
  Options options;
  bool help = false;
  if (!parseArguments(argc, argv, options, help)) return 2;
  if (help) {
    std::printf(kUsage, orderHelp().c_str());
    return 0;
  }
  // -a chooses the sink in place of QMTARVO_AUDIO.
  if (!CheckEnvironment("qmtarvo-play", {"QMTARVO_VIDEO", options.sink.empty() ? "" : "QMTARVO_AUDIO"})) return 2;
  // The player's window stays hidden: no host window is opened.
  setenv("QMTARVO_VIDEO", "offscreen", 1);
  prepareSession(options.sink, options.userSettings);
  applyOptions(options);
  const bool skipped = buildTrackList(options);
  startThreads();
  const bool stopped = playList();
  // Play control is idle now: the device can be closed, which completes a
  // file sink.
  ReleaseRing(thePlayer().output, 1);
  CloseOutput(thePlayer().output);
  if (!options.server.empty()) netDisconnect();
  leave(report(skipped, stopped));
}
