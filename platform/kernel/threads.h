// Threads, priorities, events, critical sections, the named mutex, time and
// the system random number.
#pragma once

#include "platform/types.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Priorities of the device (0 highest .. 7 lowest).
#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 0x00000103u

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET 3

// Starts `start(parameter)` on a new host thread at THREAD_PRIORITY_NORMAL.
// The stack size is a hint the host ignores; CREATE_SUSPENDED holds the
// thread until ResumeThread. The handle is waitable and signalled when the
// thread ends; closing it does not stop the thread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, DWORD stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// Releases a CREATE_SUSPENDED thread; answers the previous suspend count.
DWORD ResumeThread(HANDLE thread);
// The calling thread's pseudo-handle, usable with the calls below; every
// thread has one, whoever started it.
HANDLE GetCurrentThread();
// A small number unique to each thread of the process (not the host's tid).
DWORD GetCurrentThreadId();
// Priorities are stored and reported only: Linux schedules every thread of
// the layer alike (real-time priorities need privileges the player lacks).
// GetThreadPriority of a thread that has ended answers
// THREAD_PRIORITY_ERROR_RETURN, as on the device.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// STILL_ACTIVE while the thread runs, then its start routine's result.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Times of the calling thread only (its handle or the pseudo-handle): the
// user time from the host, in 100-ns units; the kernel time too; creation
// time as wall-clock FILETIME, exit time zero. Other threads' times cannot
// be read safely on Linux: ERROR_NOT_SUPPORTED.
BOOL GetThreadTimes(HANDLE thread, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                    LPFILETIME user);

// Events: manual-reset ones stay set until reset, auto-reset ones let one
// waiter through and reset. Names are not supported (a named event is a
// private one).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    const WCHAR* name);
// EVENT_SET, EVENT_RESET or EVENT_PULSE (releases the threads waiting now -
// one for an auto-reset event - and leaves the event reset).
BOOL EventModify(HANDLE event, DWORD function);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

// Waits for an event, a thread's end or a mutex, `milliseconds` at most
// (INFINITE: no limit). WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with
// ERROR_INVALID_HANDLE for anything else.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// A mutex. With a name it also exists across processes of the same user: a
// lock file under $XDG_RUNTIME_DIR (else /tmp, with the user id in its name)
// held with flock while any handle of the creating process is open. When
// the name already exists (here or in another process) the call succeeds
// and leaves ERROR_ALREADY_EXISTS. Ownership (initial owner, waits,
// ReleaseMutex) orders the threads of this process only.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, const WCHAR* name);
// ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// A recursive lock. The record holds a pointer to the host lock, made by
// InitializeCriticalSection and freed by DeleteCriticalSection.
typedef struct _CRITICAL_SECTION {
  void* lock;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Sleep(0) yields the processor; INFINITE sleeps for ever.
void Sleep(DWORD milliseconds);
// Milliseconds of the host's monotonic clock, wrapping at 2^32.
DWORD GetTickCount();
// The host's local wall-clock time.
void GetLocalTime(LPSYSTEMTIME time);
// The system random number: 32 random bits from a generator seeded by the
// host's entropy source.
DWORD Random();
