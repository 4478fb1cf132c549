// Per-thread message queues: posting, sending across threads, retrieval in
// the documented order, timers on the layer clock, the test spy and the
// idle state the automation waits for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/display/display.h"
#include "platform/kernel/errors.h"
#include "platform/testing.h"
#include "platform/kernel/threads.h"
#include "platform/window/window_testing.h"
#include "platform/window/wm.h"

namespace wm {

namespace {

// PostEntry refuses a message once this many entries are waiting, so a thread that stops reading
// cannot make its queue grow without end through it.
constexpr size_t kQueueLimit = 10000;
constexpr size_t kSpyKept = 65536;

// Registered by a thread's first Self() and removed by its Holder; read and changed under Lock().
std::map<DWORD, std::shared_ptr<Queue>>& Queues() {
  static auto* m = new std::map<DWORD, std::shared_ptr<Queue>>;
  return *m;
}

// Used together with Lock(): whoever changes something AllIdle looks at notifies it, so that
// WaitUntilIdle tests again.
std::condition_variable& IdleCv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

// Milliseconds that TestAdvanceClock has added to the monotonic clock.
std::atomic<uint64_t> g_advance{0};

// Never destroyed, as the rest of this state: threads still post and end
// while the process exits.
std::weak_ptr<Queue>& PresentationRef() {
  static auto* q = new std::weak_ptr<Queue>;
  return *q;
}

// The spy has a lock of its own: hooks run without the window lock.
struct SpyLog {
  std::mutex lock;
  std::deque<SpiedMessage> kept;
};
SpyLog& Spied() {
  static auto* log = new SpyLog;
  return *log;
}
std::atomic<MessageSpyHook> g_spyHook{nullptr};

void Spy(SpyKind kind, HWND window, DWORD thread, UINT message, WPARAM wp, LPARAM lp, BOOL delivered) {
  SpiedMessage m{kind, window, thread, message, wp, lp, delivered};
  {
    SpyLog& s = Spied();
    std::lock_guard<std::mutex> g(s.lock);
    // At the limit the oldest record makes room, so the log holds the latest messages.
    if (s.kept.size() == kSpyKept) s.kept.pop_front();
    s.kept.push_back(m);
  }
  // Called after the log's lock is released, and callers of Spy have let go of Lock() as well, so
  // a hook may itself post messages or read the log.
  if (MessageSpyHook hook = g_spyHook.load()) hook(m);
}

// Ends a thread's queue with the thread: messages sent to it are answered
// 0, its windows go without messages, its timers stop.
struct Holder {
  std::shared_ptr<Queue> q;
  ~Holder() {
    if (!q) return;
    std::lock_guard<std::mutex> g(Lock());
    // Other threads may still hold a shared_ptr to this queue; the flag tells them that nobody
    // will serve it any more.
    q->dead = true;
    // Senders are blocked in SendMessageW until `done` is set; without this they would wait
    // forever for a thread that has ended.
    for (auto& s : q->sent) {
      s->done = true;
      if (s->sender) Wake(*s->sender);
    }
    q->sent.clear();
    q->posted.clear();
    q->timers.clear();
    DropThreadWindows(*q);
    Queues().erase(q->threadId);
    NotifyIdleWatchers();
  }
};
thread_local Holder t_holder;

bool Matches(const MSG& m, HWND window, UINT lo, UINT hi) {
  if (window && m.hwnd != window) return false;
  // Two zeros mean no message filter; otherwise both ends of the range are included.
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

MSG Make(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  MSG m{};
  m.hwnd = h;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  m.time = GetTickCount();
  return m;
}

// Runs one sent message on the receiving thread (lock held on entry and
// exit).
void Answer(std::unique_lock<std::mutex>& g, Queue& q) {
  // Taken off the list before the lock is released, so a message loop run inside the window
  // procedure does not answer the same message again. The shared pointer keeps it alive meanwhile.
  std::shared_ptr<Sent> s = q.sent.front();
  q.sent.pop_front();
  // CallProc takes the lock itself, and the procedure may call back into functions that do.
  g.unlock();
  LRESULT r = CallProc(s->window, s->message, s->wParam, s->lParam);
  g.lock();
  s->result = r;
  s->done = true;
  if (s->sender) Wake(*s->sender);
}

// Waits for something to do; `until` in layer ms (0: no limit).
void Block(std::unique_lock<std::mutex>& g, Queue& q, uint64_t until) {
  // Set before the notification so that AllIdle sees this thread as waiting. `looped` stays set
  // from then on, which makes AllIdle count the thread even if it owns no windows.
  q.waiting = true;
  q.looped = true;
  NotifyIdleWatchers();
  int timeout = -1;
  if (until) {
    // Rounded up, so that the wait never ends just before the timer is due
    // (and goes round again for the last fraction of a millisecond).
    uint64_t now = NowMicroseconds(), due = until * 1000;
    // With 1200 microseconds left this gives (1200 + 999) / 1000 = 2 ms. An overdue timer gives 0,
    // which skips the timed wait on q.cv, and the cap keeps the value within an int.
    timeout = due > now ? static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, 1u << 30)) : 0;
  }
  // The presentation thread sleeps in the display's own event wait instead of on q.cv, which is
  // why Wake signals both. The lock is open meanwhile so that other threads can post.
  if (q.presentation && display::WaitsForEvents()) {
    g.unlock();
    display::Present();
    display::WaitEvents(timeout);
    g.lock();
  } else if (timeout < 0) {
    q.cv.wait(g);
  } else if (timeout > 0) {
    q.cv.wait_for(g, std::chrono::milliseconds(timeout));
  }
  q.waiting = false;
}

// How many WM_TIMER messages of each timer id the program's queues have
// handed out (lock held).
std::map<UINT_PTR, uint32_t>& TimerMessagesTakenById() {
  static auto* m = new std::map<UINT_PTR, uint32_t>;
  return *m;
}

// Returns 0 when no timer fits, which Block takes as no time limit. Timers due at 500 and 300 give
// 300.
uint64_t EarliestTimer(const Queue& q, HWND window) {
  uint64_t e = 0;
  for (const Timer& t : q.timers)
    if ((!window || t.window == window) && (!e || t.due < e)) e = t.due;
  return e;
}

// One retrieval pass; true when `out` holds a message. Sent messages and
// input are handled on the way.
bool Retrieve(std::unique_lock<std::mutex>& g, Queue& q, MSG* out, HWND window, UINT lo, UINT hi, bool remove) {
  // The order is sent messages, posted entries and input, WM_QUIT, WM_PAINT, then timers. After
  // each step that opened the lock the pass starts over, because the queue may have changed and
  // iterators into it may be invalid.
  for (;;) {
    // Sent messages are answered whatever the filter says, since their senders are blocked.
    if (!q.sent.empty()) {
      Answer(g, q);
      continue;
    }
    bool again = false;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      // Input is routed when the scan reaches it, regardless of the filter. The event is moved out
      // and erased before the lock opens, while the iterator is still good.
      if (it->isInput) {
        InputEvent e = std::move(it->input);
        q.posted.erase(it);
        g.unlock();
        RouteInput(e);
        g.lock();
        again = true;
        break;
      }
      // Entries that do not match stay where they are, so their order is kept for a later call.
      if (!Matches(it->msg, window, lo, hi)) continue;
      *out = it->msg;
      if (remove) q.posted.erase(it);
      return true;
    }
    if (again) continue;
    // Reached only when no posted entry matched, so messages posted before or after
    // PostQuitMessage still come first. Removing it resets the flag, so one request yields WM_QUIT
    // once.
    if (q.quit && !window && (lo == 0 && hi == 0)) {
      *out = Make(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
      if (remove) q.quit = false;
      return true;
    }
    if (lo == 0 || (lo <= WM_PAINT && WM_PAINT <= hi)) {
      // WM_PAINT is made up from the windows' state and never taken off a queue, so `remove` has
      // no effect here: it keeps coming until BeginPaint or ValidateRect clears what is pending.
      if (Window* w = PaintCandidate(q); w && (!window || w->handle == window)) {
        *out = Make(w->handle, WM_PAINT, 0, 0);
        return true;
      }
    }
    if (lo == 0 || (lo <= WM_TIMER && WM_TIMER <= hi)) {
      uint64_t now = Now();
      Timer* due = nullptr;
      // Among the timers already due, the one that has been due longest goes first.
      for (Timer& t : q.timers)
        if ((!window || t.window == window) && t.due <= now && (!due || t.due < due->due)) due = &t;
      if (due) {
        *out = Make(due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
        if (remove) {
          // Counted from now, not from the missed time, so late ticks merge into one: a 100 ms
          // timer due at 1000 and taken at 1350 is next due at 1450. A peek without removal leaves
          // the timer due and uncounted.
          due->due = now + due->elapse;
          ++TimerMessagesTakenById()[due->id];
        }
        return true;
      }
    }
    return false;
  }
}

}  // namespace

// One mutex guards the windows and all queues. It is not recursive, so it has to be released
// before window procedures, RouteInput or SendMessageW run.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}

uint32_t TimerMessagesTaken(UINT_PTR id) {
  std::lock_guard<std::mutex> g(Lock());
  auto& taken = TimerMessagesTakenById();
  const auto it = taken.find(id);
  return it == taken.end() ? 0 : it->second;
}

// Creates the calling thread's queue on first use. It may take Lock() itself, so call it before
// locking, as the functions below do.
std::shared_ptr<Queue> Self() {
  if (!t_holder.q) {
    auto q = std::make_shared<Queue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> g(Lock());
    Queues()[q->threadId] = q;
    t_holder.q = q;
  }
  return t_holder.q;
}

// The caller holds Lock(). A thread that has not yet called Self() has no queue and gives null;
// none is created for it.
std::shared_ptr<Queue> FindQueue(DWORD threadId) {
  auto& m = Queues();
  auto it = m.find(threadId);
  return it == m.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> PresentationQueue() {
  auto q = PresentationRef().lock();
  // The weak reference does not keep the queue alive, but other holders may, so an ended thread is
  // recognised by `dead`.
  return q && !q->dead ? q : nullptr;
}

void SetPresentationQueueSelf() {
  std::shared_ptr<Queue> q = Self();
  std::lock_guard<std::mutex> g(Lock());
  // From here on Wake also signals the display for this queue, and PostInput delivers the device's
  // events to it.
  q->presentation = true;
  PresentationRef() = q;
}

// Both signals are needed for the presentation thread: it may sleep in the display's event wait,
// or on the condition variable while SendMessageW waits for an answer.
void Wake(Queue& q) {
  q.cv.notify_all();
  if (q.presentation) display::Wake();
}

// The monotonic clock keeps timers unaffected by changes of the date or time. Microseconds are
// kept so that Block can round up: 12 s and 345678901 ns give 12345678, which Now() cuts to 12345
// ms.
uint64_t NowMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u +
         g_advance.load() * 1000u;
}

uint64_t Now() { return NowMicroseconds() / 1000u; }

// The caller holds Lock(). On refusal the entry is dropped and the last error gives the reason.
bool PostEntry(Queue& q, Entry e) {
  if (q.dead) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (q.posted.size() >= kQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  q.posted.push_back(std::move(e));
  Wake(q);
  return true;
}

bool PostInput(const InputEvent& e) {
  std::lock_guard<std::mutex> g(Lock());
  auto q = PresentationQueue();
  // With no live presentation thread the event is dropped and false returned.
  if (!q) return false;
  Entry entry;
  entry.isInput = true;
  entry.input = e;
  return PostEntry(*q, std::move(entry));
}

bool PostTo(HWND window, UINT message, WPARAM wp, LPARAM lp, bool front) {
  Window* w = Find(window);
  if (!w || !w->owner) return false;
  Entry e;
  e.msg = Make(window, message, wp, lp);
  // TranslateMessage uses the front so that a character comes before messages already waiting,
  // such as the key's release.
  if (front) {
    w->owner->posted.push_front(std::move(e));
    Wake(*w->owner);
    return true;
  }
  return PostEntry(*w->owner, std::move(e));
}

LRESULT CallProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = Find(window);
    if (!w || w->remotePid) return 0;
    // The procedure is copied under the lock and called after it is released, so it can use the
    // window functions freely. A window that is gone by now answers 0.
    proc = w->proc;
  }
  return proc ? proc(window, message, wp, lp) : 0;
}

void NotifyIdleWatchers() { IdleCv().notify_all(); }

bool AllIdle() {
  for (auto& [id, q] : Queues()) {
    // Threads that own no windows and have never waited in a message loop are left out; they would
    // otherwise keep the program from ever counting as idle.
    if (q->dead || (q->windows == 0 && !q->looped)) continue;
    // `waiting` alone is not enough: it stays true until a woken thread has the lock again, so the
    // pending work is checked too. Running timers do not count as work.
    if (!q->waiting || !q->posted.empty() || !q->sent.empty() || PaintPending(*q)) return false;
  }
  return true;
}

void WakeAll() {
  for (auto& [id, q] : Queues()) Wake(*q);
}

}  // namespace wm

using namespace wm;

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::shared_ptr<Queue> self = Self();
  std::unique_lock<std::mutex> g(Lock());
  if (window && !Check(window)) return -1;
  for (;;) {
    if (Retrieve(g, *self, message, window, filterMin, filterMax, true)) {
      // Key state changes when the thread takes the message, not when the key moves, so
      // GetKeyState agrees with the messages handled so far.
      if (message->message == WM_KEYDOWN || message->message == WM_KEYUP)
        self->keys[message->wParam & 0xFF] = message->message == WM_KEYDOWN ? 0x80 : 0;
      return message->message == WM_QUIT ? FALSE : TRUE;
    }
    // Sleeps at most until the next timer that fits the window. An early or needless wake is
    // harmless, as the loop simply tries to retrieve again.
    Block(g, *self, EarliestTimer(*self, window));
  }
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (!message) return FALSE;
  std::shared_ptr<Queue> self = Self();
  std::unique_lock<std::mutex> g(Lock());
  if (window && !Check(window)) return FALSE;
  // Does not wait for a message, yet may run window procedures, because Retrieve answers sent
  // messages and routes input on the way.
  return Retrieve(g, *self, message, window, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  std::shared_ptr<Queue> self = Self();
  std::unique_lock<std::mutex> g(Lock());
  while (!self->sent.empty()) Answer(g, *self);
  if (!self->posted.empty() || self->quit || PaintPending(*self)) return TRUE;
  uint64_t t = EarliestTimer(*self, nullptr);
  if (t && t <= Now()) return TRUE;
  // Waits once only: a wake for a sent message also ends the call, and the next retrieval answers
  // it.
  Block(g, *self, t);
  return TRUE;
}

BOOL TranslateMessage(const MSG* m) {
  if (!m || m->message != WM_KEYDOWN) return FALSE;
  UINT vk = static_cast<UINT>(m->wParam);
  WCHAR c = 0;
  // Asked before the lock is taken, because GetKeyState locks too.
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // Letters arrive as capital codes: 'A' is 65, and without Shift 65 + 32 gives 97, 'a'. Digits
  // are passed on unchanged by Shift.
  if (vk >= 'A' && vk <= 'Z') c = static_cast<WCHAR>(shift ? vk : vk + 32);
  else if (vk >= '0' && vk <= '9') c = static_cast<WCHAR>(vk);
  else if (vk == VK_SPACE || vk == VK_BACK || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB) c = static_cast<WCHAR>(vk);
  if (!c) return FALSE;
  std::lock_guard<std::mutex> g(Lock());
  return PostTo(m->hwnd, WM_CHAR, c, m->lParam, true) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* m) {
  if (!m || !m->hwnd) return 0;
  // Retrieve puts the timer's procedure in lParam; when there is one, it is called in place of the
  // window procedure.
  if (m->message == WM_TIMER && m->lParam) {
    reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
    return 0;
  }
  return CallProc(m->hwnd, m->message, m->wParam, m->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread's own queue.
  if (!window) {
    std::shared_ptr<Queue> self = Self();
    BOOL ok;
    {
      std::lock_guard<std::mutex> g(Lock());
      Entry e;
      e.msg = Make(nullptr, message, wParam, lParam);
      ok = PostEntry(*self, std::move(e)) ? TRUE : FALSE;
    }
    Spy(SpyKind::Post, nullptr, self->threadId, message, wParam, lParam, ok);
    return ok;
  }
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Find(window);
  DWORD thread = w ? w->threadId : 0;
  BOOL ok = FALSE;
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  } else if (w->remotePid) {
    // Copied before unlocking, since the Window may be destroyed while the other process is asked.
    int pid = w->remotePid;
    uint64_t rh = w->remoteHandle;
    g.unlock();
    ok = RemotePost(pid, rh, message, wParam, lParam) ? TRUE : FALSE;
    g.lock();
  } else {
    ok = PostTo(window, message, wParam, lParam, false) ? TRUE : FALSE;
  }
  g.unlock();
  Spy(SpyKind::Post, window, thread, message, wParam, lParam, ok);
  return ok;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  BOOL ok = FALSE;
  {
    std::lock_guard<std::mutex> g(Lock());
    auto q = FindQueue(threadId);
    // A thread without a queue cannot be posted to; the message is not kept for later.
    if (!q) {
      SetLastError(ERROR_INVALID_THREAD_ID);
    } else {
      Entry e;
      e.msg = Make(nullptr, message, wParam, lParam);
      ok = PostEntry(*q, std::move(e)) ? TRUE : FALSE;
    }
  }
  Spy(SpyKind::PostThread, nullptr, threadId, message, wParam, lParam, ok);
  return ok;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> self = Self();
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w) {
    g.unlock();
    Spy(SpyKind::Send, window, 0, message, wParam, lParam, FALSE);
    return 0;
  }
  DWORD thread = w->threadId;
  if (w->remotePid) {
    int pid = w->remotePid;
    uint64_t rh = w->remoteHandle;
    g.unlock();
    // Only the liveness check crosses processes: other messages may carry
    // pointers into this process.
    bool alive = RemoteIsWindow(pid, rh);
    Spy(SpyKind::Send, window, thread, message, wParam, lParam, alive && message == WM_NULL);
    if (!alive) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    else if (message != WM_NULL) SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // The shared pointer keeps the queue valid once the lock is open; `w` is not touched after that.
  std::shared_ptr<Queue> target = w->owner;
  g.unlock();
  Spy(SpyKind::Send, window, thread, message, wParam, lParam, TRUE);
  // A window of the calling thread gets a direct call, with no queue in between.
  if (target == self) return CallProc(window, message, wParam, lParam);
  g.lock();
  // The receiving thread may have ended while the lock was open; nobody would answer then.
  if (!target || target->dead) return 0;
  auto s = std::make_shared<Sent>();
  s->window = window;
  s->message = message;
  s->wParam = wParam;
  s->lParam = lParam;
  s->sender = self;
  target->sent.push_back(s);
  Wake(*target);
  // While it waits, the thread goes on answering messages sent to it; otherwise two threads
  // sending to each other would both wait forever. Posted messages and input stay queued. Answer
  // sets `done`, or Holder when the receiver ends.
  while (!s->done) {
    if (!self->sent.empty()) {
      Answer(g, *self);
      continue;
    }
    self->cv.wait(g);
  }
  return s->result;
}

void PostQuitMessage(int exitCode) {
  std::shared_ptr<Queue> self = Self();
  std::lock_guard<std::mutex> g(Lock());
  // A flag rather than a queued entry, which is what lets Retrieve hold WM_QUIT back behind posted
  // messages.
  self->quit = true;
  self->quitCode = exitCode;
  Wake(*self);
}

SHORT GetKeyState(int vk) {
  std::shared_ptr<Queue> self = Self();
  std::lock_guard<std::mutex> g(Lock());
  // Only the high bit is reported, for a key that is down; the low toggle bit is not kept.
  return static_cast<SHORT>(self->keys[vk & 0xFF] ? 0x8000 : 0);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  std::shared_ptr<Queue> self = Self();
  std::lock_guard<std::mutex> g(Lock());
  std::shared_ptr<Queue> q = self;
  if (window) {
    Window* w = Check(window);
    if (!w || w->remotePid) return 0;
    // The timer belongs to the thread that owns the window, whichever thread sets it.
    q = w->owner;
  } else {
    static UINT_PTR nextThreadTimer = 0x7FF0;
    // The id passed in is replaced for a timer without a window, so the caller must keep the
    // returned one for KillTimer. The first is 0x7FF1.
    id = ++nextThreadTimer;
  }
  // A request for 1 ms runs every 10 ms, which also keeps an elapse of 0 from being due without
  // pause.
  if (elapse < 10) elapse = 10;
  uint64_t due = Now() + elapse;
  // Setting the same window and id again restarts that timer with the new values instead of adding
  // a second.
  for (Timer& t : q->timers)
    if (t.window == window && t.id == id) {
      t.elapse = elapse;
      t.due = due;
      t.proc = procedure;
      Wake(*q);
      return id;
    }
  q->timers.push_back(Timer{window, id, elapse, due, procedure});
  // The owner may be asleep until a later timer, or without limit, and has to work out its wait
  // again.
  Wake(*q);
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::shared_ptr<Queue> self = Self();
  std::lock_guard<std::mutex> g(Lock());
  std::shared_ptr<Queue> q = self;
  if (window) {
    Window* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->owner;
  }
  auto& tm = q->timers;
  auto it = std::find_if(tm.begin(), tm.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == tm.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Retrieve makes WM_TIMER from this list, so no tick is left in the queue. The owner needs no
  // wake: at worst it wakes once for nothing and waits again.
  tm.erase(it);
  return TRUE;
}

// ---------------------------------------------------------------- presentation-facing

bool WaitUntilIdle(DWORD timeoutMs) {
  std::unique_lock<std::mutex> g(Lock());
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested at once, after each notification and a last time at the deadline. The
  // lock is open during the wait, so the threads can go on working.
  return IdleCv().wait_until(g, until, [] { return AllIdle(); });
}

// ---------------------------------------------------------------- test controls

void TestAdvanceClock(DWORD ms) {
  // fetch_add returns the old value, so adding ms gives the new total: 500 advanced by 250 gives
  // 750.
  uint64_t total = g_advance.fetch_add(ms) + ms;
  TestSetTickCountOffset(static_cast<DWORD>(total));
  std::lock_guard<std::mutex> g(Lock());
  // Sleeping threads computed their timeouts from the old time; the wake makes them look at their
  // timers again.
  WakeAll();
}

void SetMessageSpyHook(MessageSpyHook hook) { g_spyHook.store(hook); }

std::vector<SpiedMessage> TakeSpiedMessages() {
  SpyLog& s = Spied();
  std::lock_guard<std::mutex> g(s.lock);
  // Copied and cleared under one hold of the lock, so no message recorded in between is lost or
  // handed out twice.
  std::vector<SpiedMessage> out(s.kept.begin(), s.kept.end());
  s.kept.clear();
  return out;
}
