// The connection of the user interface to the operations above it. Play
// control, the track list and the network client join here as they come;
// until then the window runs without them.

#include "player/core/control/player_wiring.h"

#include "player/core/player_state.h"
#include "player/core/status_field.h"
#include "player/net/net_client.h"
#include "player/ui/painting.h"
#include "player/ui/ui_hooks.h"

void InstallPlayerOperations() {
  SetStatusFieldPainter(PaintStatusField);
  thePlayer().net.showCell = ShowNetCell;
  InstallNetworkFileOps();
}
void WritePlayerInstallLog(bool) {}
void StartPlayControl() {}
void ReleasePlayerBuffers() {}
