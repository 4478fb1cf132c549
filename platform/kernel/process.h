// Starting programs: a plain detached start (argument vector, never a
// shell) and the start of a console program in a console window of its
// own. Results are 0 or a Win32 error code (2 program not found, 5 not
// allowed to run it, 8 out of memory, 193 not an executable, 87 bad
// arguments).
//
// For the server's desktop-player remote control: startProgram is the call
// that starts the player (each argument reaches it unchanged, as one
// argument), processRunning tells whether it still runs.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

// Starts args[0] (searched on PATH when it holds no "/") with args as its
// argument vector, detached: a session of its own, standard input, output
// and error on /dev/null, no descriptor of the caller inherited, default
// signal handling. *pid (when given) receives the process id. `environment`
// holds NAME=VALUE entries that replace or add to the caller's environment
// in the child only.
//
// With ChildLifetime::EndsWithCaller the child is also sent SIGTERM when
// the calling thread ends, however it ends (kill -9 included): for helpers
// nobody else can see or close, which must not outlive the program that
// started them.
enum class ChildLifetime { Detached, EndsWithCaller };
DWORD startProgram(const std::vector<std::string>& args, int32_t* pid,
                   const std::vector<std::string>& environment = {},
                   ChildLifetime lifetime = ChildLifetime::Detached);

// True while a process started by startProgram runs; reaps it once it has
// ended (the id is then no longer ours, and the answer is false).
bool processRunning(int32_t pid);

// Waits up to timeoutMs (INFINITE: without limit) for a started process to
// end and reaps it. 0 with *exitCode (the exit status, or 128 + the signal),
// ERROR_TIMEOUT when it still runs, ERROR_INVALID_HANDLE when pid is not a
// child of ours.
DWORD waitProcess(int32_t pid, DWORD timeoutMs, DWORD* exitCode);

// Ends started processes: each still running is sent SIGTERM, then every
// one is waited for up to graceMs and killed (SIGKILL) when it has not
// ended by then; all are reaped.
void endPrograms(const std::vector<int32_t>& pids, DWORD graceMs);

// The running program's own full path, as the system reports it.
std::string ownProgramPath();

// Runs a console program with a console window of its own. With standard
// output on a terminal, a graphical session (DISPLAY or WAYLAND_DISPLAY set)
// and a terminal emulator ($TERMINAL,
// else x-terminal-emulator, found on PATH), it starts the emulator detached
// with "-e" and args and returns 0 at once. Otherwise it replaces the calling
// process with args[0] (a full path) in the same terminal: it returns only
// when that fails, with the error code.
DWORD startInNewConsole(const std::vector<std::string>& args);

// Sets the calling thread's scheduling nice value (-20 highest .. 19
// lowest). Raising it above the current value needs the system's
// permission; without it the call fails with ERROR_ACCESS_DENIED and
// nothing changes.
DWORD setOwnNice(int nice);
