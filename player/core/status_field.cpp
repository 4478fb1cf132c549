#include "player/core/status_field.h"

#include <atomic>

namespace {

// Installed once at start-up, read by whichever thread shows a step.
std::atomic<StatusFieldPainter> g_painter{nullptr};

}  // namespace

void ShowStatusField(const WCHAR* text) {
  if (StatusFieldPainter painter = g_painter.load()) painter(text);
}

void SetStatusFieldPainter(StatusFieldPainter painter) { g_painter.store(painter); }
