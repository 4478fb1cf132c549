// The connection of the user interface to play control, the track list and
// the network client: start-up fills the tables through which each part
// asks the ones above it.

#include "player/app/player_wiring.h"

#include <cstdio>
#include <string>

#include "platform/audio/waveout.h"
#include "platform/display/display.h"
#include "platform/kernel/wstr.h"
#include "player/app/logs.h"
#include "player/app/play_control.h"
#include "player/core/player_state.h"
#include "player/core/status_field.h"
#include "player/engine/cache.h"
#include "player/library/load.h"
#include "player/library/playlist.h"
#include "player/library/scan.h"
#include "player/library/track_list_view.h"
#include "player/net/net_client.h"
#include "player/ui/buttons_power.h"
#include "player/ui/meters.h"
#include "player/ui/painting.h"
#include "player/ui/ui_hooks.h"

namespace {

// The screen only blinks the error light when the audio output does not
// open; the terminal the player was started from is told why, once per
// reason (no sound device, with the QMTARVO_AUDIO choices).
void reportSinkProblem(const LoopResult& result) {
  static std::string reported;
  if (result.code == 0) return;
  const std::string problem = waveOutSinkProblem();
  if (problem.empty() || problem == reported) return;
  reported = problem;
  std::fprintf(stderr, "qmtarvo: %s\n", problem.c_str());
}

// The desktop's window title names the track that plays: its file name
// without folder and extension. On the play control thread, which set
// trackPath.
void showTrackInTitle() {
  std::u16string name = thePlayer().control.trackPath;
  const size_t folder = name.find_last_of(u"\\/");
  if (folder != std::u16string::npos) name.erase(0, folder + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  display::SetHostTitle(Utf16ToUtf8(name) + " - Tarvo");
}

// A track cut short because its file shrank ends like a finished one on
// the screen (apart from the error light): the terminal is told which.
void reportShrunkFile(const LoopResult& result) {
  if (!result.fileShrank) return;
  std::fprintf(stderr, "qmtarvo: %s: rc=%u (the file ended before it could be read: it shrank while playing)\n",
               Utf16ToUtf8(thePlayer().control.trackPath).c_str(), kResultEndOfFile);
}

void trackEnded(const LoopResult& result) {
  display::SetHostTitle("Tarvo");
  reportSinkProblem(result);
  reportShrunkFile(result);
}

void redrawTransportButtons() { drawTransportButtons(nullptr, 0, 7, 0); }
void drawPlayPauseNormal() { drawTransportButtons(nullptr, 3, 2, 0); }
void markMeterRedraw() { thePlayer().ui.vuRedraw = 1; }
void updateMetersForced() { updateMeters(thePlayer().ui.mainWindow, kMeterForced); }
bool displayOn() { return setDisplayPower(kDisplayOn) == kDisplaySwitchedOn; }
bool maskEditorOpen() { return thePlayer().ui.maskEditorOpen != 0; }
int createTrackListView(HWND parent) { return static_cast<int>(CreateTrackListView(parent, thePlayer().library)); }
int loadTrackList(int network) { return static_cast<int>(LoadTrackList(thePlayer().library, network)); }
LRESULT trackListNotify(WPARAM id, LPARAM record) { return OnTrackListNotify(id, record, kNotHandled); }

}  // namespace

void InstallPlayerOperations() {
  SetStatusFieldPainter(PaintStatusField);
  thePlayer().net.showCell = ShowNetCell;
  InstallNetworkFileOps();

  playControlObserver().trackStarting = showTrackInTitle;
  playControlObserver().trackEnded = trackEnded;

  PlayControlDisplay& display = playControlDisplay();
  display.redrawTransportButtons = redrawTransportButtons;
  display.drawPlayPauseNormal = drawPlayPauseNormal;
  display.markMeterRedraw = markMeterRedraw;
  display.updateMetersForced = updateMetersForced;
  display.startMeterTimer = startMeterTimer;

  TrackListActions& list = trackListActions();
  list.stopPlayback = stopPlayback;
  list.displayOn = displayOn;
  list.redrawTransportButtons = redrawTransportButtons;
  list.maskEditorOpen = maskEditorOpen;

  UiHooks& ui = uiHooks();
  ui.transportCommand = TransportCommand;
  ui.stopPlayback = stopPlayback;
  ui.restoreIdleTimeout = restoreIdleTimeout;
  ui.createTrackListView = createTrackListView;
  ui.loadTrackList = loadTrackList;
  ui.trackListNotify = trackListNotify;
}

void WritePlayerInstallLog(bool installedLine) { WriteInstallLog(installedLine); }

void StartPlayControl() { StartPlayControlThread(); }

// The read-ahead cache and the MP3 loop's work area belong to the loop,
// whose clean-up frees them when it takes the stop request; they are not
// freed under a loop that may still run.
void ReleasePlayerBuffers() {
  FreeTrackList(&thePlayer().list.trackList);
  FreePlaylist(thePlayer().list.playlist);
}
