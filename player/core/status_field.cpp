#include "player/core/status_field.h"

#include <atomic>

namespace {

// The painter is installed once at start-up; the text is the window
// thread's alone (list loading runs there), so it needs no lock.
std::atomic<StatusFieldPainter> g_painter{nullptr};
std::u16string g_text;

}  // namespace

void ShowStatusField(const WCHAR* text) {
  g_text = text;
  if (StatusFieldPainter painter = g_painter.load()) painter(text);
}

void SetStatusFieldPainter(StatusFieldPainter painter) { g_painter.store(painter); }

std::u16string StatusFieldText() { return g_text; }
