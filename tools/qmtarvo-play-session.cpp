// The tools' play session is their application layer: it runs the loops
// on the process's one PlayerState (thePlayer()), as the player's play
// control does, and its callers read the outcome from that state.
#include "tools/qmtarvo-play-session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/wstr.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "player/engine/cache.h"
#include "player/engine/output_ring.h"
#include "player/engine/track_kinds.h"

namespace {

// The settings load as on a first run, and nothing of the user's is
// touched, from a settings file that does not exist and that nobody can
// make (the process's own entry in /proc holds no such file). The tools
// only read settings, so no folder needs making (and removing) for it.
void useFirstRunSettings() { setenv("QMTARVO_REGISTRY", "/proc/self/qmtarvo-first-run.reg", 1); }

// Hands the track to the loop: trackPath is the device path of the file.
bool setTrackPath(const std::string& hostPath) {
  // A path that no longer resolves and a refusal by HandTrackToLoop both come back as false, and
  // playThread records either as ERROR_FILE_NOT_FOUND.
  std::u16string device;
  if (!devicePathOf(hostPath, device)) return false;
  return HandTrackToLoop(thePlayer().control, device, 0);
}

// Runs on the thread startPlaySession creates. The parameter is the caller's own PlaySession, so
// it must outlive the thread. `outcomes` grows here without a lock: read it only after
// waitPlaySession has returned true.
DWORD playThread(LPVOID parameter) {
  PlaySession& session = *static_cast<PlaySession*>(parameter);
  PlayerState& p = thePlayer();
  SetThreadPriority(GetCurrentThread(), p.threads.playPriority);
  // `quit` is looked at here only between tracks. Tracks not reached get no outcome, so `outcomes`
  // can be shorter than `paths`, but entry i belongs to path i.
  for (size_t i = 0; i < session.paths.size() && session.quit == 0; ++i) {
    session.currentIndex = static_cast<uint32_t>(i);
    TrackOutcome outcome;
    outcome.path = session.paths[i];
    outcome.mediaMode = trackKindOf(outcome.path);
    if (session.onTrack != nullptr) session.onTrack(i, outcome.path, outcome.mediaMode);
    if (!setTrackPath(outcome.path)) {
      outcome.result = ERROR_FILE_NOT_FOUND;
    } else {
      // Set before EngineOf, so that the engine is put together from a state that already names
      // this track's kind.
      p.settings.mediaMode = outcome.mediaMode;
      Engine engine = EngineOf(p);
      // Copied before the loop runs: ApplyLoopResult is given the settings the loop started with
      // beside the loop's result.
      const EngineSettings given = engine.settings;
      const LoopResult r = PlayTrackOfKind(engine, outcome.mediaMode);
      ApplyLoopResult(p, given, r);
      // A shrunken file counts as a failure only when the loop reported none itself; a nonzero
      // code is kept.
      outcome.result = r.code == 0 && r.fileShrank ? kResultEndOfFile : r.code;
      outcome.trackError = r.trackError;
      outcome.playedAudio = r.playedAudio;
      outcome.pastOpen = r.pastOpen;
    }
    session.outcomes.push_back(outcome);
  }
  // The device stays open between tracks, as in the player; at the end of
  // the run it is closed so that a file sink is completed.
  ReleaseRing(thePlayer().output, 1);
  CloseOutput(thePlayer().output);
  return 0;
}

}  // namespace

// realpath makes the path absolute and resolves links, and fails for a file that does not exist.
// The length is tested last, so `device` may have been filled even when the result is false.
bool devicePathOf(const std::string& hostPath, std::u16string& device) {
  char resolved[PATH_MAX];
  return realpath(hostPath.c_str(), resolved) != nullptr && HostPathToDevice(resolved, device) &&
         device.size() < static_cast<size_t>(kPathChars);
}

int32_t trackKindOf(const std::string& hostPath) {
  // A file that cannot be opened or read leaves `got` at 0 or below; every content test then fails
  // and the name decides.
  unsigned char head[12] = {};
  ssize_t got = 0;
  const int fd = OpenDataFile(hostPath);
  if (fd >= 0) {
    got = read(fd, head, sizeof head);
    close(fd);
  }
  // Bytes 4 to 7 hold the RIFF size and are not compared, so a file needs all 12 bytes to count as
  // WAV by content.
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) return kModeWav;
  if (got >= 3 && std::memcmp(head, "ID3", 3) == 0) return kModeMp3;
  // The sync word is eleven set bits: FF FB matches (FB & E0 is E0), FF D8 does not (D8 & E0 is
  // C0).
  if (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return kModeMp3;
  const TrackKind* byName = TrackKindOfPath(Utf8ToUtf16(hostPath).c_str());
  return byName != nullptr ? byName->mediaMode : kModeMp3;
}

namespace {

// An empty text means the code has no device meaning, which sends resultMeaning on to its general
// table.
std::string deviceMeaning(uint32_t code) {
  switch (code) {
    case 1: return "audio device error";
    case 2: return "no such audio device";
    case 4: return "audio device in use";
    case 5: return "invalid audio device handle";
    case 6: return "no audio device or driver";
    case 7: return "audio device out of memory";
    case 8: return "not supported by the audio device";
    case 10: case 11: return "invalid request to the audio device";
    case 32: return "format not supported by the audio device";
    case 33: return "audio device still playing";
    case 34: return "audio block not prepared";
    default: return "";
  }
}

}  // namespace

std::string resultMeaning(uint32_t code, bool fromDevice) {
  // The same number can mean two things: 8 is "not supported by the audio device" with
  // `fromDevice`, otherwise "not enough memory". Code 0 has no device text, so it reads "track
  // played" either way.
  if (fromDevice && !deviceMeaning(code).empty()) return deviceMeaning(code);
  switch (code) {
    case 0: return "track played";
    case ERROR_FILE_NOT_FOUND: return "file not found";
    case ERROR_PATH_NOT_FOUND: return "path not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid handle";
    case 8: return "not enough memory";
    case 9: return "memory could not be released";
    case 38: return "the file ended before it could be read (it shrank while playing)";
    case 39: return "short write";
    case ERROR_NOT_SUPPORTED: return "not supported";
    case 87: return "invalid argument";
    case 97: return "output format not supported";
    case 999: return "empty file";
    case 5001: return "bad WAV header: not a RIFF file";
    case 5002: return "bad WAV header: no \"WAVEfmt\" at offset 8";
    case 5003: return "bad WAV header: format is neither PCM nor GSM 6.10";
    case 5004: return "bad WAV header";
    case 5005: return "bad WAV header: GSM 6.10 without a \"data\" tag";
    case 525201: return "no audio data left";
    case 98: return "remote control not supported";
    case kRemoteNoAudioOutput: return "the desktop's media player has no sound output";
    case 99: return "the server's reply is out of step";
    // From here on the codes are Winsock's error numbers, as a failed server connection reports
    // them.
    case 10004: return "interrupted";
    case 10049: return "no network";
    case 10054: return "connection lost";
    case 10060: return "the server does not answer";
    case 10061: return "no server at that address";
    case 11001: return "host not found";
    default: break;
  }
  return "error";
}

void prepareSession(const std::string& audioSink, bool loadUserSettings) {
  setenv("QMTARVO_ROOT", "/", 1);
  ReloadDeviceRoot();
  // With no sink given, a QMTARVO_AUDIO already in the environment stays in force.
  if (!audioSink.empty()) setenv("QMTARVO_AUDIO", audioSink.c_str(), 1);
  // Must come before LoadSettings, which would otherwise read the user's settings.
  if (!loadUserSettings) useFirstRunSettings();
  PlayerState& p = thePlayer();
  LoadSettings(p);
  p.threads.playPriority = THREAD_PRIORITY_ABOVE_NORMAL;
  p.threads.uiPriority = THREAD_PRIORITY_NORMAL;
  // The calling thread stands as the UI thread until another takes over, as qmtarvo-play's window
  // thread does.
  p.threads.uiThreadId = GetCurrentThreadId();
  TakeInitialVolume(thePlayer().output);
}

std::string refusedWavMeaning(const std::string& refused) {
  if (refused.empty()) return resultMeaning(5003, false);
  return refused + " is not played; WAV files play as 8 or 16-bit PCM or GSM 6.10, 1 or 2 channels";
}

bool checkReadable(const std::string& hostPath, std::string& message) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) {
    message = hostPath + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    message = hostPath + ": is a folder";
    return false;
  }
  // stat needs no read permission on the file itself, so a trial open finds out whether it can be
  // read.
  const int fd = OpenDataFile(hostPath);
  if (fd < 0) {
    message = hostPath + ": " + (errno == EINVAL ? std::string("not a regular file") : std::strerror(errno));
    return false;
  }
  close(fd);
  // The size must fit 32 bits: 4294967295 bytes pass, 4294967296 are refused.
  if (st.st_size > 0xFFFFFFFFLL) {
    message = hostPath + ": larger than 4 GB";
    return false;
  }
  std::u16string device;
  if (!devicePathOf(hostPath, device)) {
    message = hostPath + ": path longer than the player takes (259 characters)";
    return false;
  }
  return true;
}

bool startPlaySession(PlaySession& session, std::string& message) {
  DWORD id = 0;
  // The thread gets the address of `session`, not a copy: the object must not move or be destroyed
  // before waitPlaySession returns true.
  HANDLE thread = CreateThread(nullptr, 0, playThread, &session, 0, &id);
  if (thread == nullptr) {
    message = "cannot start the play thread";
    return false;
  }
  session.thread = thread;
  thePlayer().threads.playThread = thread;
  thePlayer().threads.playThreadId = id;
  return true;
}

bool waitPlaySession(PlaySession& session, uint32_t milliseconds) {
  // No thread counts as ended, so a call before the start, or again after the end, returns true.
  if (session.thread == nullptr) return true;
  // After a timeout the handle is kept and the call can be repeated; 0 milliseconds only polls.
  if (WaitForSingleObject(session.thread, milliseconds) != WAIT_OBJECT_0) return false;
  CloseHandle(session.thread);
  session.thread = nullptr;
  return true;
}

// Atomic, because the play thread writes it while others read. It is 0 before the first track and
// stays at the last one started after the run.
size_t currentTrack(const PlaySession& session) { return session.currentIndex; }
