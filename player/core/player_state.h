// The player's process-wide state: one PlayerState record, made of each
// layer's areas (core_state.h, engine_state.h, library_state.h,
// net_state.h, ui_state.h), that every thread (window, play control,
// loaders, the audio callback) reads and writes directly, without locks.
//
// Only the application and the tests put the areas together; every layer
// below takes the areas it works on as parameters or a context record, so
// a test or a tool can make its own instance of an area (or of a whole
// PlayerState) and run a loop or the decoder on it.
#pragma once

#include "player/core/core_state.h"
#include "player/core/settings.h"
#include "player/decoder/mp3_decoder.h"
#include "player/engine/engine.h"
#include "player/engine/engine_state.h"
#include "player/library/library_state.h"
#include "player/mpris/mpris.h"
#include "player/net/net_state.h"
#include "player/ui/ui_context.h"
#include "player/ui/ui_state.h"

struct PlayerState {
  SettingsArea settings;
  ThreadsArea threads;
  PlayControlArea control;
  TrackCacheArea cache;
  TrackFormatArea format;
  AudioOutputArea output;
  Mp3InputState mp3;
  Mp3Decoder decoder;
  TrackListArea list;
  ExceptionArea exceptions;
  NetworkArea net;
  UiArea ui;
  // What the engine reaches of the areas outside its own.
  EngineLinks engineLinks{control.trackPath,      &control.trackLocation, &control.stopRequest,
                          &control.volumeRefreshTicks, &threads.playPriority, &ui.mainWindow,
                          &threads.uiThreadId,    &ui.powerOffOnExit,     &settings,
                          FollowEngineSettings};
  // What the media library works on.
  LibraryContext library{settings, control, list};
  // What the network client works on.
  NetContext netContext{net, settings, control, list.trackList, cache, format, mp3, decoder, output};
  // What the window side works on.
  UiContext uiContext{settings, threads, control, cache, format, output, mp3, list, net, ui};
  // What the media-player interface reads and steers.
  MprisContext mpris{settings, control, format, output, list, ui};
};

// An Engine on the areas of `p`, with a snapshot of its settings taken now.
inline Engine EngineOf(PlayerState& p) {
  return Engine{p.cache, p.format, p.output, p.mp3, p.decoder, TakeEngineSettings(p.settings), p.engineLinks};
}

// The layers' calls on the areas of `p`, for play control and the tests.
inline void ApplyLoopResult(PlayerState& p, const EngineSettings& given, const LoopResult& r) {
  ApplyLoopResult(p.settings, p.mp3, given, r);
}
inline void TakeRunningResume(PlayerState& p) { TakeRunningResume(p.settings, p.mp3); }
inline void LoadSettings(PlayerState& p) { LoadSettings(p.settings, p.control, p.ui.colorDisplay != 0); }
inline LONG SaveSettings(PlayerState& p) { return SaveSettings(p.settings); }

// The process's one PlayerState, made on first use (the start-up code's
// first call, before any other thread exists).
PlayerState& thePlayer();
