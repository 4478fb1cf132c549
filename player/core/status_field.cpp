#include "player/core/status_field.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<StatusFieldPainter> g_painter{nullptr};
std::mutex g_lock;
std::u16string g_text;

}  // namespace

void ShowStatusField(const WCHAR* text) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_text = text;
  }
  if (StatusFieldPainter painter = g_painter.load()) painter(text);
}

void SetStatusFieldPainter(StatusFieldPainter painter) { g_painter.store(painter); }

std::u16string StatusFieldText() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_text;
}
