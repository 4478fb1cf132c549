// What the user interface works on: its own area and every area whose
// state the screen shows or the controls change. PlayerState holds one
// pointing at its own areas.
#pragma once

#include "player/core/core_state.h"
#include "player/engine/engine_state.h"
#include "player/library/library_state.h"
#include "player/net/net_state.h"
#include "player/ui/ui_state.h"

struct UiContext {
  SettingsArea& settings;
  ThreadsArea& threads;
  PlayControlArea& control;
  TrackCacheArea& cache;
  TrackFormatArea& format;
  AudioOutputArea& output;
  Mp3InputState& mp3;
  TrackListArea& list;
  NetworkArea& net;
  UiArea& ui;
};

// Attaches the areas the window side works on, once at start-up before the
// main window is made (`areas` outlives the window). The window side is
// reached by window procedures, timers, the painters the play control
// thread asks for and the application's hooks, none of which carry a
// context, so the layer reaches its areas through uiContext(), its one
// accessor, kept in main_window.cpp.
void AttachUi(const UiContext& areas);
const UiContext& uiContext();
