// The network panel's painting. The network client writes its cells
// (showNetStatus); without one the cells keep their texts and are drawn as
// they stand.

#include "player/ui/net_panel.h"

#include "player/ui/painting.h"
#include "player/ui/ui_hooks.h"
#include "player/ui/ui_internal.h"

using namespace ui_detail;

void drawNetPanel(bool full) {
  if (uiHooks().showNetStatus != nullptr) {
    uiHooks().showNetStatus(full ? 1 : 0);
    return;
  }
  if (full) drawLabels(nullptr, kSlotNetCaption, kSlotNetRemote - kSlotNetCaption + 1, 0);
}
