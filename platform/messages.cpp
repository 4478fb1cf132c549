/*
 * Both posting calls build a record for one helper, which appends it to a bounded queue under a
 * mutex and then calls the hook. Taking copies and empties the queue under the same mutex, so a
 * message is handed back once.
 */
#include "platform/messages.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace {

constexpr size_t kKeptMessages = 65536;

std::mutex g_lock;
std::deque<PostedMessage> g_kept;
std::atomic<PostedMessageHook> g_hook{nullptr};

BOOL post(const PostedMessage& m) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_kept.size() == kKeptMessages) g_kept.pop_front();
    g_kept.push_back(m);
  }
  // Called after the lock is released, so a hook may itself post or take messages without
  // deadlock.
  if (PostedMessageHook hook = g_hook.load()) hook(m);
  return TRUE;
}

}  // namespace

BOOL PostPlayerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return post(PostedMessage{0, window, 0, message, wParam, lParam});
}

BOOL PostPlayerThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return post(PostedMessage{1, nullptr, threadId, message, wParam, lParam});
}

void SetPostedMessageHook(PostedMessageHook hook) { g_hook.store(hook); }

std::vector<PostedMessage> TakePostedMessages() {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<PostedMessage> out(g_kept.begin(), g_kept.end());
  g_kept.clear();
  return out;
}
