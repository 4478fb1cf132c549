/*
 * Runs playback: a thread waits until playing is set, picks a track, plays it under an exception
 * guard and starts over. The buttons do not call the thread; TransportCommand and stopPlayback
 * change flags in the shared control area, which the thread and the running track loop read. While
 * stopInProgress is 1 the thread starts no track, so a command can finish changing several flags
 * and the output first. ChooseNextTrack turns the queue, the play mode and the direction into a
 * list index, and runTrack hands that track to the engine and returns its result. Display and
 * observer hooks are optional.
 */
#include "player/app/play_control.h"

#include <cstdlib>

#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/kernel/seh.h"
#include "platform/shell/shell.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/wstr.h"
#include "player/app/logs.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "player/engine/output_ring.h"
#include "player/engine/player_events.h"
#include "player/engine/track_kinds.h"
#include "player/library/track_list_view.h"
#include "player/net/net_client.h"
#include "player/net/remote_play.h"

namespace {

// A pause that lets the user see the lights change; a tool that plays
// faster than real time leaves it out.
void pauseForTheEye(DWORD milliseconds) {
  if (!playControlObserver().unpaced) Sleep(milliseconds);
}

constexpr uint32_t kKeepAwakeSeconds = 7200;
constexpr uint32_t kBlinkEndOfList = 500;
constexpr uint32_t kBlinkTrackFailed = 666;
constexpr uint32_t kBlinkRefused = 333;
constexpr WPARAM kEventShowItem = 8;
// A rewind goes back 190 MP3 frames; a WAV track goes back the time those
// frames play at 44.1 kHz (1152 samples each), about 5 seconds.
constexpr int32_t kRewindFrames = 190;
// 190 * 1152 * 1000 / 44100 gives 4963 ms, and the product 218,880,000 still fits a 32-bit int.
constexpr uint32_t kRewindWavMs = kRewindFrames * 1152 * 1000 / 44100;
constexpr uint32_t kNotTicked = 1;

// Desktop player commands.
constexpr uint32_t kDesktopPlay = 40045;
constexpr uint32_t kDesktopPause = 40046;
constexpr uint32_t kDesktopStop = 40047;
constexpr uint32_t kDesktopBack5 = 40144;

template <class Hook>
void call(Hook hook) {
  if (hook != nullptr) hook();
}

// How far a rewind moves, in the loop's unit: MP3 frames or WAV bytes (a
// whole number of sample frames).
int32_t rewindUnits() {
  const PlayerState& p = thePlayer();
  if (p.settings.mediaMode != kModeWav) return kRewindFrames;
  // An unset block size counts as 1, which avoids a division by zero below.
  const uint32_t align = p.format.blockAlign != 0 ? p.format.blockAlign.load() : 1;
  const uint64_t bytes = uint64_t{p.format.wavBytesPerSecond} * kRewindWavMs / 1000;
  // Rounding down keeps the target on a sample-frame boundary. At 176400 bytes per second and 4
  // bytes per frame, 4963 ms is 875473 bytes, rounded to 875472.
  return static_cast<int32_t>(bytes / align * align);
}

bool remoteMode() {
  const SettingsArea& s = thePlayer().settings;
  return s.networkEnabled != 0 && s.remoteEnabled != 0;
}

// Takes item `item` out of the queue. playing is held at 0 meanwhile, so
// that the view accepts the change even for the track that plays.
void unqueue(int32_t item) {
  PlayControlArea& c = thePlayer().control;
  const int32_t playing = c.playing.exchange(0);
  SetItemCheckState(item, kNotTicked);
  // A stop that came meanwhile (it sets stopRequest, which is clear between
  // tracks) is not undone.
  if (c.stopRequest == 0) c.playing = playing;
}

// The system random number as the player draws it: 16 bits, and for an even
// draw the C generator's (seeded once with the first even draw).
uint32_t drawRandom() {
  static bool seeded = false;
  uint32_t r = Random() & 0xFFFF;
  if ((r & 1) == 0) {
    if (!seeded) {
      std::srand(r);
      seeded = true;
    }
    // Doubling makes every replaced draw even again, while odd draws pass through unchanged. The
    // result stays within 0 to 65535, which the scaling in ChooseNextTrack relies on.
    r = (static_cast<uint32_t>(std::rand()) * 2) & 0xFFFF;
  }
  return r;
}

// The (n+1)-th ticked item in list order, -1 when there are fewer.
int32_t nthTickedItem(uint32_t n) {
  const int32_t items = TrackItemCount();
  for (int32_t i = 0; i < items; ++i) {
    // The order of the test matters: n counts down only on ticked items, so n = 0 yields the first
    // ticked one.
    if (ItemCheckState(i) != kNotTicked && n-- == 0) return i;
  }
  return -1;
}

// Sets up the chosen track, runs its loop and shows a failure; the part of
// a track that runs under the exception guard.
LoopResult runTrack(bool resume) {
  // Without resume, currentTrack must be a valid list index; PlayControlThread checks this before
  // the call.
  PlayerState& p = thePlayer();
  PlayControlArea& c = p.control;
  SettingsArea& s = p.settings;
  PlayControlDisplay& display = playControlDisplay();
  if (resume) {
    HandTrackToLoop(p.control, s.resumeName, s.resumeLocation);
  } else {
    const TrackList& list = p.list.trackList;
    const TrackEntry& e = *TrackListEntry(list, static_cast<uint32_t>(c.currentTrack.load()));
    const int32_t location = TrackEntryLocation(e);
    HandTrackToLoop(p.control, e.path, location);
    s.resumeLocation = location;
    // The name is changed under its lock so that a reader taking the same lock never sees it half
    // written.
    std::lock_guard<std::mutex> lock(s.resumeNameLock);
    wcsncpy(s.resumeName, e.path, kPathChars - 1);
    // wcsncpy adds no terminator when the path fills the buffer.
    s.resumeName[kPathChars - 1] = 0;
  }
  call(playControlObserver().trackStarting);
  call(display.redrawTransportButtons);
  if (MeterModeDrawsMeter(s.vuMode)) call(display.markMeterRedraw);
  // A non-zero value tells restoreIdleTimeout that the system setting has to be put back.
  c.idleTimeoutChanged = static_cast<int32_t>(kKeepAwakeSeconds);
  SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, kKeepAwakeSeconds, nullptr, 0);
  SetThreadPriority(GetCurrentThread(), p.threads.playPriority);
  pauseForTheEye(100);
  Engine engine = EngineOf(p);
  // A copy taken before the loop runs: the track kind is chosen and the result applied with the
  // same settings, even if the user changes them meanwhile.
  const EngineSettings given = engine.settings;
  const LoopResult result = remoteMode() ? PlayRemoteTrack(engine) : PlayTrackOfKind(engine, given.mediaMode);
  ApplyLoopResult(p, given, result);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  call(display.redrawTransportButtons);
  p.output.peakWord = 0;
  if (result.code != 0 || result.fileShrank) {
    PostPlayerEvent(thePlayer().engineLinks, kEventErrorLight, IndicatorValue(1, kBlinkTrackFailed));
    pauseForTheEye(1000);
  }
  return result;
}

}  // namespace

PlayControlDisplay& playControlDisplay() {
  static PlayControlDisplay display;
  return display;
}

PlayControlObserver& playControlObserver() {
  static PlayControlObserver observer;
  return observer;
}

// Direction 1 means next, -1 previous and 0 stay on the current item. Returns the index in the
// track list, or -1 when nothing can be played, and stores the same value in currentTrack. A
// pending list click is used up here, so a second call does not see it again.
int32_t ChooseNextTrack(int32_t direction) {
  PlayerState& p = thePlayer();
  PlayControlArea& c = p.control;
  const int32_t mode = p.settings.playMode;
  const int32_t count = static_cast<int32_t>(p.list.trackList.count);

  int32_t q;
  if (c.listClicked) {
    // A click that names no item gives 0, which makes the modes below start afresh.
    q = c.fromList && c.clickedItem >= 0 ? static_cast<int32_t>(QueueNumberOf(c.clickedItem)) : 0;
    c.currentQueueNo = q;
    c.listClicked = 0;
  } else {
    q = c.currentQueueNo;
  }
  c.fromList = 0;
  c.clickedItem = 0;

  int32_t item = -1;
  if (mode == kPlaySequence || mode == kPlayStep) {
    if (q == 0) {
      c.currentQueueNo = 1;
      c.lastItem = -1;
    } else if (mode == kPlaySequence) {
      // The search resumes just before the last item: lastItem 5 gives 4, and lastItem 0 or -1
      // gives -1.
      const int32_t start = c.lastItem - 1;
      const int32_t found = FindQueuedItem(static_cast<uint32_t>(q), start < 0 ? -1 : start);
      if (found < 0) {
        c.currentQueueNo = q + 1 > c.queueCount ? 1 : q + 1;
      } else if (direction != 0) {
        // Sequence mode uses up its queue: stepping on removes the finished track, whereas step
        // mode below keeps it.
        unqueue(found);  // the queue closes up: q now names the next item
      }
      if (direction == -1) c.currentQueueNo = c.queueCount.load();
    } else if (direction == -1) {
      c.currentQueueNo = q == 1 ? c.queueCount.load() : q - 1;
    } else if (direction == 1) {
      // Step mode goes round the queue: with three entries, next after 3 is 1 and previous before
      // 1 is 3.
      c.currentQueueNo = q < c.queueCount ? q + 1 : 1;
    }
    // The list may have become shorter since the last choice, so a position past its end restarts
    // the search.
    if (c.lastItem >= count) c.lastItem = -1;
    item = FindQueuedItem(static_cast<uint32_t>(c.currentQueueNo.load()), c.lastItem);
    if (item < 0) {
      c.currentQueueNo = 0;
    } else {
      c.lastItem = item;
    }
  } else if (mode == kPlayRandom || mode == kPlayRandomRepeat) {
    bool chosen = false;
    if (q != 0) {
      const int32_t found = FindQueuedItem(static_cast<uint32_t>(q), -1);
      if (found >= 0 && direction == 0) {
        item = found;
        // The direction is 0, so the current track is played again and no number is drawn.
        chosen = true;
      } else if (found >= 0 && mode == kPlayRandom) {
        // Plain random removes a track once it is left, so the queue runs out; the repeating mode
        // keeps it available.
        unqueue(found);
      }
    }
    if (!chosen && c.queueCount != 0) {
      // Scales the 16-bit draw to 0..queueCount-1: a draw of 40000 with 5 queued gives 200000 >>
      // 16 = 3, the fourth ticked item.
      const uint32_t n = (drawRandom() * static_cast<uint32_t>(c.queueCount.load())) >> 16;
      item = nthTickedItem(n);
    }
    c.currentQueueNo = item < 0 ? 0 : static_cast<int32_t>(QueueNumberOf(item));
  }

  const TrackEntry* entry = EntryOfItem(item);
  // An item is a row of the view, while the caller needs the entry's index in the track list.
  int32_t result = entry != nullptr ? static_cast<int32_t>(entry->index) : -1;
  if (c.queueCount == 0) {
    SetItemCheckState(-1, kNotTicked);
    result = -1;
  }
  if (item >= 0 && result >= 0) PostPlayerEvent(thePlayer().engineLinks, kEventShowItem, item);
  c.currentTrack = result;
  return result;
}

DWORD PlayControlThread(LPVOID) {
  PlayerState& p = thePlayer();
  PlayControlArea& c = p.control;
  SettingsArea& s = p.settings;
  // The flag lives in the player state, so a replacement thread does not repeat this first-run
  // work.
  if (!c.firstRunDone) {
    EnsureStartMenuShortcut();
    if (MeterModeDrawsMeter(s.vuMode)) call(playControlDisplay().startMeterTimer);
    c.firstRunDone = 1;
  }
  for (;;) {
    if (c.playing == 0) {
      // With an observer event the thread can wake at once on a command; otherwise it notices
      // playing within about 125 ms.
      if (HANDLE commanded = playControlObserver().playCommanded)
        WaitForSingleObject(commanded, 125);
      else
        Sleep(125);
      continue;
    }
    if (c.stopInProgress == 1) {
      Sleep(10);
      continue;
    }
    c.trackTicks = 0;
    p.exceptions.exceptionCode = 0;
    p.exceptions.exceptionFlags = 0;
    p.exceptions.exceptionAddress = 0;
    // Resuming needs a saved track name; without one the mode falls back to sequence from the
    // start.
    if (s.playMode == kPlayResume && s.resumeName[0] == 0) {
      s.playMode = kPlaySequence;
      s.resumePos = 0;
      s.resumeLocation = 0;
    }
    const bool resume = s.playMode == kPlayResume;
    if (!resume) {
      if (c.requestedTrack != 0) {
        // requestedTrack is one-based so that 0 can mean none: a request of 3 plays index 2.
        c.currentTrack = c.requestedTrack - 1;
        c.requestedTrack = 0;
        c.fromList = 1;
      } else {
        // After a requested track the queue has not advanced yet, so direction 0 keeps its current
        // item from being skipped.
        if (c.fromList && !c.listClicked) c.direction = 0;
        c.currentTrack = ChooseNextTrack(c.direction);
        c.fromList = 0;
      }
      const int32_t chosen = c.currentTrack;
      if (chosen < 0 || static_cast<uint32_t>(chosen) >= p.list.trackList.count) {
        PostPlayerEvent(thePlayer().engineLinks, kEventErrorLight, IndicatorValue(1, kBlinkEndOfList));
        pauseForTheEye(1000);
        c.currentQueueNo = 0;
        // Clears playing, so the loop goes back to waiting; queue number 0 makes the next play
        // begin at the front.
        stopPlayback();
        call(playControlObserver().queueEnded);
        continue;
      }
    }
    p.net.netKBps = 0;
    LoopResult result;
    const DWORD fault = Guarded([&result, resume] { result = runTrack(resume); }, CaptureException, nullptr);
    if (fault != 0) {
      // A fault leaves no usable result, so a fresh one carries only the exception code to the
      // observer.
      result = LoopResult{};
      result.code = fault;
      OnPlayThreadException();
    }
    if (auto ended = playControlObserver().trackEnded) ended(result);
    if (c.requestedTrack != 0) continue;
    // A track that ended by itself moves on to the next. After the stop button, direction stays 0,
    // so the next play returns to the same item.
    if (c.direction == 0 && c.stopPressed == 0) c.direction = 1;
    c.stopPressed = 0;
  }
}

DWORD StartPlayControlThread() {
  ThreadsArea& t = thePlayer().threads;
  trackListActions().stopPlayback = stopPlayback;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, PlayControlThread, nullptr, 0, &id);
  if (thread == nullptr) return GetLastError();
  // Closing the old handle only releases it; it does not end a thread that still runs.
  if (HANDLE old = t.playThread.exchange(thread)) CloseHandle(old);
  t.playThreadId = id;
  return 0;
}

int stopPlayback() {
  PlayerState& p = thePlayer();
  PlayControlArea& c = p.control;
  // While the loader is busy the call does nothing, yet the result is 0 as well, so callers cannot
  // tell the difference.
  if (p.cache.loaderBusy) return 0;
  c.stopInProgress = 1;
  SetOutputVolume(p.output.volume, 2);
  RestartOutput(thePlayer().output);
  p.format.seekState = 0;
  c.playing = 0;
  c.paused = 0;
  c.stopRequest = 1;
  ResetOutput(thePlayer().output);
  // Released only once the flags are set and the output is reset, so no new track starts into a
  // half-finished stop.
  c.stopInProgress = 0;
  PlayControlDisplay& display = playControlDisplay();
  call(display.drawPlayPauseNormal);
  call(display.updateMetersForced);
  c.volumeRefreshTicks = 2;
  return 0;
}

void restoreIdleTimeout() {
  PlayControlArea& c = thePlayer().control;
  if (c.idleTimeoutChanged == 0 || c.savedIdleTimeout == 0) return;
  // The mark is cleared only on success, so a later call tries again.
  if (SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, c.savedIdleTimeout, nullptr, 0)) c.idleTimeoutChanged = 0;
}

void TransportCommand(int button) {
  PlayerState& p = thePlayer();
  PlayControlArea& c = p.control;
  if (p.list.trackList.count == 0) return;
  PlayControlDisplay& display = playControlDisplay();
  switch (button) {
    case kButtonPrevious:
    case kButtonNext:
      if (c.paused) {
        PostPlayerEvent(thePlayer().engineLinks, kEventErrorLight, IndicatorValue(1, kBlinkRefused));
      } else {
        stopPlayback();
        // Set before playing, because the thread may read the direction as soon as it sees
        // playing.
        c.direction = button == kButtonNext ? 1 : -1;
        c.playing = 1;
      }
      break;
    case kButtonRewind:
      if (c.paused || !c.playing) break;
      if (remoteMode()) {
        remoteControl(kDesktopBack5, 0);
      } else if (p.format.seekState == 0) {
        const int32_t target = p.format.writtenPos - rewindUnits();
        // The target is stored before seekState announces it to the loop. At frame 500 it is 310;
        // at frame 100 it would be -90 and becomes 0.
        p.format.seekTarget = target < 0 ? 0 : target;
        p.format.seekState = kSeekRequested;
      }
      break;
    case kButtonPlay: {
      // The priority query fails when the handle names no usable thread, so a new one is started
      // and the outcome logged, with error 0 on success.
      if (GetThreadPriority(p.threads.playThread) == THREAD_PRIORITY_ERROR_RETURN) {
        LogPlayThreadRestart(StartPlayControlThread());
      }
      call(display.markMeterRedraw);
      // Holds the control thread back until the output is running and the remote player has been
      // told.
      c.stopInProgress = 1;
      c.playing = 1;
      c.paused = 0;
      RestartOutput(thePlayer().output);
      c.volumeRefreshTicks = 2;
      if (remoteMode()) {
        remoteInfo(nullptr, nullptr);
        const int32_t status = p.net.remotePlayStatus;
        if (status != 1) remoteControl(status == 3 ? kDesktopPause : kDesktopPlay, 0);
      }
      c.stopInProgress = 0;
      break;
    }
    case kButtonPause:
      // The button toggles: when already paused, or when nothing plays, it clears the pause and
      // restarts the output.
      if (c.paused || !c.playing) {
        c.paused = 0;
        RestartOutput(thePlayer().output);
      } else {
        c.paused = 1;
        PauseOutput(thePlayer().output);
      }
      c.volumeRefreshTicks = 2;
      if (remoteMode()) {
        remoteInfo(nullptr, nullptr);
        const int32_t status = p.net.remotePlayStatus;
        if (status == 1 || status == 3) remoteControl(kDesktopPause, 0);
      }
      call(display.markMeterRedraw);
      break;
    case kButtonStop:
      if (c.playing) {
        // Both are set before stopPlayback, since the track may end during that call and the
        // thread then checks them.
        c.direction = 0;
        c.stopPressed = 1;
      }
      stopPlayback();
      restoreIdleTimeout();
      if (remoteMode()) remoteControl(kDesktopStop, 0);
      break;
    default: break;  // fast-forward: its press and release are the window's
  }
  call(display.redrawTransportButtons);
}
