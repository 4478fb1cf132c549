// The status field of the main window's status panel, where list loading
// shows its steps ("wait", "load", then seven blanks). The user interface
// installs its painter; until it has one nothing is shown.
#pragma once

#include "platform/types.h"

typedef void (*StatusFieldPainter)(const WCHAR* text);

// Shows `text` in the status field (window thread).
void ShowStatusField(const WCHAR* text);
// Installs the painter that draws the field; nullptr removes it.
void SetStatusFieldPainter(StatusFieldPainter painter);
