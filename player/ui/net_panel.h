// The network panel in the meter band: its background and cells 40..47
// (the network client writes the cells' contents).
#pragma once

// Draws the panel; full repaints every cell.
void drawNetPanel(bool full);
