/*
 * Provides Win32-style threads, events, mutexes, critical sections, waits, clocks and random
 * numbers on top of the C++ thread library and Linux calls. Threads, events and mutexes are
 * KernelObjects: a create function registers one and returns its handle, and later calls turn the
 * handle back into a shared_ptr that keeps the object alive for the length of the call. State that
 * a wait depends on changes under the object's own lock and waiters are notified afterwards;
 * WaitForSingleObject picks the wait by object kind. The thread-local tSelf record gives a thread
 * its id, on which mutex ownership rests. Critical sections use no handles and must be initialized
 * before use.
 */
#include "platform/kernel/threads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/kernel/errors.h"
#include "platform/kernel/handles.h"
#include "platform/testing.h"
#include "platform/kernel/wstr.h"

using platform_internal::KernelObject;
using platform_internal::LookupAs;
using platform_internal::LookupObject;
using platform_internal::ObjectKind;

namespace {

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

using Clock = std::chrono::steady_clock;

// Waits on `cv` until `ready()` or the time-out; true when ready.
template <typename Pred>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD ms, Pred ready) {
  if (ms == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  // The deadline is fixed once on the steady clock, so spurious wake-ups do not lengthen the wait
  // and setting the wall clock does not disturb it. The predicate is tested before sleeping, which
  // makes ms == 0 a plain poll.
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(ms), ready);
}

FILETIME NowAsFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // FILETIME counts 100 ns steps from 1601, and 11644473600 is the number of seconds from there to
  // 1970. The Unix epoch itself gives 116444736000000000, split into high word 019DB1DE and low
  // word D53E8000.
  uint64_t v = static_cast<uint64_t>(ts.tv_sec + 11644473600LL) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec / 100);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

FILETIME DurationAsFileTime(const timeval& tv) {
  // Same 100 ns steps, but a length of time, so no epoch is added: 1 s and 500000 us give 10000000
  // + 5000000 = 15000000.
  uint64_t v = static_cast<uint64_t>(tv.tv_sec) * 10000000ULL + static_cast<uint64_t>(tv.tv_usec) * 10ULL;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Starts at 1 because MutexCore uses owner 0 for "nobody".
std::atomic<uint32_t> gNextThreadId{1};

// ---------------------------------------------------------------- threads

struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::Thread), id(gNextThreadId.fetch_add(1)), created(NowAsFileTime()) {}
  const DWORD id;
  const FILETIME created;
  // Only recorded for GetThreadPriority; the host scheduler is not told.
  std::atomic<int32_t> priority{THREAD_PRIORITY_NORMAL};
  // Set once and never cleared. It is atomic so that GetThreadPriority can read it without the
  // lock, yet it is stored under the lock for the sake of waiters.
  std::atomic<uint32_t> ended{0};
  std::mutex lock;
  std::condition_variable changed;
  // Guarded by lock, as is suspended. start and parameter need no lock: CreateThread fills them in
  // before the host thread exists.
  DWORD exitCode = STILL_ACTIVE;
  bool suspended = false;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

// The calling thread's record; threads the layer did not start get one on
// first use.
thread_local std::shared_ptr<ThreadObject> tSelf;

const std::shared_ptr<ThreadObject>& Self() {
  // For a thread not started by CreateThread, the creation time is therefore that of its first
  // call into this layer.
  if (!tSelf) tSelf = std::make_shared<ThreadObject>();
  return tSelf;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE h) {
  // Resolved on the calling thread: the pseudo handle passed to another thread means that other
  // thread there.
  if (h == kCurrentThreadPseudoHandle) return Self();
  return LookupAs<ThreadObject>(h, ObjectKind::Thread);
}

// Takes the shared_ptr by value, so the record outlives a handle closed while the thread still
// runs.
void RunThread(std::shared_ptr<ThreadObject> t) {
  // Must come before the body runs, so that GetCurrentThreadId inside it answers the id that
  // CreateThread reported.
  tSelf = t;
  {
    std::unique_lock<std::mutex> g(t->lock);
    t->changed.wait(g, [&] { return !t->suspended; });
  }
  DWORD result = t->start(t->parameter);
  {
    // Storing ended under the lock keeps a waiter from testing it, missing the change and then
    // sleeping through the notification. The exit code is set first, so a finished wait is
    // followed by the real code.
    std::lock_guard<std::mutex> g(t->lock);
    t->exitCode = result;
    t->ended.store(1);
  }
  t->changed.notify_all();
}

// ---------------------------------------------------------------- events

struct EventObject : KernelObject {
  EventObject(bool manual, bool initial) : KernelObject(ObjectKind::Event), manualReset(manual), signaled(initial) {}
  const bool manualReset;
  std::mutex lock;
  std::condition_variable changed;
  bool signaled;
  // Counts pulses of a manual-reset event, so that every thread waiting at
  // the pulse wakes although the event is already reset again.
  uint64_t pulses = 0;
  // Pending pulse of an auto-reset event: one waiter may take it.
  bool pulseToken = false;
  // Threads now inside WaitEvent; a pulse of an auto-reset event leaves a token only when this is
  // above 0, so a pulse with nobody waiting is lost.
  int waiters = 0;
};

DWORD WaitEvent(EventObject& e, DWORD ms) {
  std::unique_lock<std::mutex> g(e.lock);
  // Read under the lock on entry. A waiter that starts at 4 is released when a pulse makes it 5,
  // while a thread arriving later starts at 5 and keeps waiting.
  uint64_t pulsesAtStart = e.pulses;
  ++e.waiters;
  bool ok = WaitFor(g, e.changed, ms, [&] { return e.signaled || e.pulseToken || e.pulses != pulsesAtStart; });
  --e.waiters;
  if (!ok) return WAIT_TIMEOUT;
  // An auto-reset event lets one waiter through per signal, so the winner consumes what released
  // it. The token goes first, leaving a separate SetEvent for another waiter.
  if (!e.manualReset) {
    if (e.pulseToken)
      e.pulseToken = false;
    else
      e.signaled = false;
  }
  return WAIT_OBJECT_0;
}

// ---------------------------------------------------------------- mutexes

struct MutexCore {
  // Runs when the last MutexObject sharing this core is gone; NamedMutexes holds only a weak_ptr
  // and does not delay it.
  ~MutexCore() {
    if (lockFd >= 0) close(lockFd);  // releases the flock
  }
  std::mutex lock;
  std::condition_variable changed;
  // owner is a thread id, 0 when free; count is how many times that thread has taken the mutex.
  // Both are guarded by lock and arbitrate among this process's threads.
  DWORD owner = 0;
  DWORD count = 0;
  // Holds the flock that shows other processes the name is in use; -1 for unnamed mutexes and when
  // the flock was not obtained.
  int lockFd = -1;
};

struct MutexObject : KernelObject {
  explicit MutexObject(std::shared_ptr<MutexCore> c) : KernelObject(ObjectKind::Mutex), core(std::move(c)) {}
  std::shared_ptr<MutexCore> core;
};

struct NamedMutexes {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<MutexCore>> byName;
};

NamedMutexes& Named() {
  // Never deleted, so detached threads can still use it while static objects are destroyed at
  // exit.
  static NamedMutexes* named = new NamedMutexes;
  return *named;
}

// A file name safe for any mutex name: letters, digits, '-' and '_' stay,
// every other byte of its UTF-8 form becomes "%XX"; long names are cut and
// keep a hash of the whole.
std::string LockFileName(const std::u16string& name) {
  std::string utf8 = Utf16ToUtf8(name), out;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    // '%' is escaped as well, so different names cannot give the same escaped text: "a/b" becomes
    // "a%2Fb" and "a%2Fb" becomes "a%252Fb".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // '~' would itself have been escaped to "%7E", so a shortened name cannot equal an unshortened
  // one.
  if (out.size() > 160) out = out.substr(0, 140) + "~" + std::to_string(std::hash<std::string>{}(utf8));
  return out;
}

std::string LockFilePath(const std::u16string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
    return std::string(runtime) + "/tarvo-mutex-" + LockFileName(name) + ".lock";
  // Used when the runtime folder is unset, empty or not a folder. /tmp is shared between users, so
  // the user id keeps their names apart.
  return "/tmp/tarvo-" + std::to_string(getuid()) + "-mutex-" + LockFileName(name) + ".lock";
}

DWORD WaitMutex(MutexCore& m, DWORD ms) {
  DWORD me = GetCurrentThreadId();
  std::unique_lock<std::mutex> g(m.lock);
  // The owner passes at once and only deepens count: after three waits it must call ReleaseMutex
  // three times before another thread gets in.
  if (!WaitFor(g, m.changed, ms, [&] { return m.count == 0 || m.owner == me; })) return WAIT_TIMEOUT;
  m.owner = me;
  ++m.count;
  return WAIT_OBJECT_0;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  t->start = start;
  t->parameter = parameter;
  t->suspended = creationFlags & CREATE_SUSPENDED;
  try {
    // Detached, as nobody joins it: its end is seen through the record instead. With
    // CREATE_SUSPENDED the host thread starts all the same and parks in RunThread until
    // ResumeThread.
    std::thread(RunThread, t).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = t->id;
  return platform_internal::RegisterObject(t);
}

DWORD ResumeThread(HANDLE thread) {
  auto t = LookupThread(thread);
  if (!t) return 0xFFFFFFFFu;
  DWORD previous;
  {
    std::lock_guard<std::mutex> g(t->lock);
    // Suspension is a flag, not a counter, so the answer is 1 for the call that releases the
    // thread and 0 for later ones. 0xFFFFFFFF means the handle was not a thread.
    previous = t->suspended ? 1 : 0;
    t->suspended = false;
  }
  t->changed.notify_all();
  return previous;
}

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

DWORD GetCurrentThreadId() { return Self()->id; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto t = LookupThread(thread);
  if (!t) return FALSE;
  // THREAD_PRIORITY_TIME_CRITICAL is the lowest number accepted and THREAD_PRIORITY_IDLE the
  // highest.
  if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t->priority.store(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto t = LookupThread(thread);
  if (!t) return THREAD_PRIORITY_ERROR_RETURN;
  if (t->ended.load()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return t->priority.load();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = LookupThread(thread);
  if (!t) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Until RunThread stores the result, the answer is STILL_ACTIVE and the call still succeeds.
  std::lock_guard<std::mutex> g(t->lock);
  *exitCode = t->exitCode;
  return TRUE;
}

BOOL GetThreadTimes(HANDLE thread, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user) {
  auto t = LookupThread(thread);
  if (!t) return FALSE;
  // RUSAGE_THREAD measures the calling thread only, so other threads are refused. A real handle to
  // oneself passes too, since RunThread put the same record in tSelf.
  if (t != Self()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (creation) *creation = t->created;
  // The caller is still running, so there is no exit time to give.
  if (exit) *exit = FILETIME{0, 0};
  if (kernel) *kernel = DurationAsFileTime(usage.ru_stime);
  if (user) *user = DurationAsFileTime(usage.ru_utime);
  return TRUE;
}

// The name is ignored: each call makes a separate event.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, const WCHAR*) {
  SetLastError(ERROR_SUCCESS);
  return platform_internal::RegisterObject(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL EventModify(HANDLE event, DWORD function) {
  auto e = LookupAs<EventObject>(event, ObjectKind::Event);
  if (!e) return FALSE;
  {
    std::lock_guard<std::mutex> g(e->lock);
    switch (function) {
      case EVENT_SET: e->signaled = true; break;
      case EVENT_RESET: e->signaled = false; e->pulseToken = false; break;
      case EVENT_PULSE:
        // A pulse leaves the event unsignaled; waiters are released through the pulse count or the
        // token, not through signaled.
        e->signaled = false;
        if (e->manualReset)
          ++e->pulses;
        else
          e->pulseToken = e->waiters > 0;
        break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
  }
  // A reset can release nobody, so it skips the notification. Otherwise a manual-reset event wakes
  // all its waiters and an auto-reset one a single waiter, as only one could pass.
  if (function == EVENT_RESET) return TRUE;
  if (e->manualReset)
    e->changed.notify_all();
  else
    e->changed.notify_one();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return EventModify(event, EVENT_SET); }
BOOL ResetEvent(HANDLE event) { return EventModify(event, EVENT_RESET); }
BOOL PulseEvent(HANDLE event) { return EventModify(event, EVENT_PULSE); }

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  std::shared_ptr<KernelObject> o =
      object == kCurrentThreadPseudoHandle ? std::shared_ptr<KernelObject>(Self()) : LookupObject(object);
  if (!o) return WAIT_FAILED;
  switch (o->kind) {
    case ObjectKind::Event: return WaitEvent(static_cast<EventObject&>(*o), milliseconds);
    case ObjectKind::Mutex: return WaitMutex(*static_cast<MutexObject&>(*o).core, milliseconds);
    case ObjectKind::Thread: {
      auto& t = static_cast<ThreadObject&>(*o);
      std::unique_lock<std::mutex> g(t.lock);
      // ended stays set, so every wait on a finished thread succeeds at once, however many threads
      // wait or how often.
      return WaitFor(g, t.changed, milliseconds, [&] { return t.ended.load() != 0; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    default: SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED;
  }
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, const WCHAR* name) {
  std::shared_ptr<MutexCore> core;
  bool existed = false;
  if (name && *name) {
    NamedMutexes& n = Named();
    // Held from lookup to insertion. Otherwise two threads could both open the file, and the
    // second flock, being on another descriptor, would fail as if another process held the name.
    std::lock_guard<std::mutex> g(n.lock);
    std::u16string key = name;
    // Gives null both for a name never seen and for one whose core has since been destroyed.
    core = n.byName[key].lock();
    if (core) {
      existed = true;
    } else {
      std::string path = LockFilePath(key);
      // The file may stay behind after use: the flock, not the file's existence, marks a name as
      // taken, and the kernel drops it when the process dies. O_CLOEXEC keeps a program started by
      // exec from inheriting the descriptor and prolonging the lock.
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
      }
      core = std::make_shared<MutexCore>();
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        core->lockFd = fd;
      } else {
        close(fd);
        existed = true;  // another process holds it
      }
      n.byName[key] = core;
    }
  } else {
    core = std::make_shared<MutexCore>();
  }
  // As on Windows, the initial ownership is not granted when the mutex existed.
  if (initialOwner && !existed) {
    std::lock_guard<std::mutex> g(core->lock);
    core->owner = GetCurrentThreadId();
    core->count = 1;
  }
  HANDLE h = platform_internal::RegisterObject(std::make_shared<MutexObject>(core));
  // Set last, and also on plain success, so the caller can tell a new mutex from an existing one
  // by the last error although both return a handle.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = LookupAs<MutexObject>(mutex, ObjectKind::Mutex);
  if (!m) return FALSE;
  MutexCore& c = *m->core;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (c.count == 0 || c.owner != GetCurrentThreadId()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // owner is cleared only with the outermost release; inner ones leave the mutex held.
    if (--c.count == 0) c.owner = 0;
  }
  c.changed.notify_one();
  return TRUE;
}

// Recursive because a thread may enter a section it already holds; it must leave as many times as
// it entered.
void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->lock = new std::recursive_mutex; }

void EnterCriticalSection(LPCRITICAL_SECTION section) { static_cast<std::recursive_mutex*>(section->lock)->lock(); }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { static_cast<std::recursive_mutex*>(section->lock)->unlock(); }

// No thread may be inside or enter afterwards. The null pointer makes a repeated delete harmless.
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::recursive_mutex*>(section->lock);
  section->lock = nullptr;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause returns after each handled signal, hence the loop.
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {
std::atomic<uint32_t> gTickOffset{0};
}

DWORD GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Cut to 32 bits, so the count wraps about every 49.7 days; differences taken as DWORD stay
  // right across one wrap. The offset lets a test reach the wrap: 5000 ms with offset FFFFF000
  // gives 904.
  return static_cast<DWORD>(ms + gTickOffset.load());
}

void TestSetTickCountOffset(DWORD offset) { gTickOffset.store(offset); }

namespace {
void ToSystemTime(const tm& t, long nanoseconds, LPSYSTEMTIME out) {
  // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and 1.
  // Week days start at Sunday = 0 in both.
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

template <typename Convert>
void WallClock(LPSYSTEMTIME out, Convert convert) {
  if (!out) return;
  timespec ts;
  // Seconds and milliseconds come from one reading, so they cannot straddle a second change.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  convert(&ts.tv_sec, &t);
  ToSystemTime(t, ts.tv_nsec, out);
}
}  // namespace

void GetLocalTime(LPSYSTEMTIME time) { WallClock(time, localtime_r); }

DWORD Random() {
  DWORD v;
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  // No kernel entropy call: a generator seeded once from the host.
  static std::mutex lock;
  static std::mt19937 gen{std::random_device{}()};
  // Initialization of the static generator is thread-safe by itself, but drawing from it changes
  // its state and needs the lock.
  std::lock_guard<std::mutex> g(lock);
  return static_cast<DWORD>(gen());
}
