/*
 * Starts, watches and ends child processes and turns errno values into Win32 codes. startProgram
 * finds the program, builds its argument and environment vectors, and launches it with posix_spawn
 * or, when it must end with its caller, with a hand-written fork and exec. The process ids it
 * gives out go to processRunning, waitProcess and endPrograms, which reap through waitpid; an id
 * reaped by one of them is no longer a child for the others. startInNewConsole either starts a
 * terminal this way or replaces the current process.
 */
#include "platform/kernel/process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {


DWORD win32FromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// The result points into the strings of args, so args must outlive it unchanged. The closing null
// marks the end of the vector for exec and posix_spawn.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool isExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The full path of a program named without a folder, searched on PATH.
std::string findOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry count: for "/bin:" the second round starts at 5, the string's
  // size, and tries the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

// The caller's environment with `overrides` (NAME=VALUE) replacing entries
// of the same name or added.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // Whole names are compared, so an override of PATHX leaves PATH alone. Inherited entries that
    // match are dropped here and the overrides are appended once afterwards.
    for (const std::string& o : overrides) replaced = replaced || nameOf(o) == nameOf(entry);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

bool haveGraphicalSession() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

namespace {

// The child half of a start that ends with its caller: fork and exec by
// hand, since posix_spawn cannot ask for a parent-death signal. An exec
// failure travels back as errno over a close-on-exec pipe.
DWORD spawnEndingWithCaller(const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp,
                            pid_t* child) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return win32FromErrno(errno);
  // Read before the fork, so that the child can compare it with getppid and notice that it already
  // has another parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return win32FromErrno(e);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the caller ended before prctl took hold
    // The signal mask survives exec; a SIGTERM blocked by the caller would otherwise stay pending
    // in the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // exec resets handled signals by itself but leaves ignored ones ignored, so each is put back
    // to its default here.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    const int null = ::open("/dev/null", O_RDWR);
    // The descriptors from 3 up are then only marked close-on-exec, not closed, because the report
    // pipe must still work if execve fails.
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int e = 0;
  ssize_t n;
  // Waits until the child has called exec. Success closes the last write end and read gives 0,
  // which is why the parent closes its own copy first; a full int means that exec failed.
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The caller gets no process id in this case, so the failed child is reaped here, or it would
  // stay a zombie.
  if (n == static_cast<ssize_t>(sizeof e)) {
    ::waitpid(pid, nullptr, 0);
    return win32FromErrno(e);
  }
  *child = pid;
  return 0;
}

}  // namespace

DWORD startProgram(const std::vector<std::string>& args, int32_t* pid, const std::vector<std::string>& environment,
                   ChildLifetime lifetime) {
  if (args.empty() || args[0].empty()) return ERROR_INVALID_PARAMETER;
  const std::string program = findOnPath(args[0]);
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  std::vector<char*> argv = argvOf(args);
  std::vector<std::string> env = environmentWith(environment);
  std::vector<char*> envp = argvOf(env);
  pid_t child = -1;
  if (lifetime == ChildLifetime::EndsWithCaller) {
    if (DWORD rc = spawnEndingWithCaller(program, argv, envp, &child)) return rc;
    if (pid) *pid = static_cast<int32_t>(child);
    return 0;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Runs after the three opens, since file actions are carried out in the order they were added.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default set above take effect only with their flags set here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return win32FromErrno(rc);
  if (pid) *pid = static_cast<int32_t>(child);
  return 0;
}

bool processRunning(int32_t pid) {
  // waitpid reads 0 and negative ids as process groups or any child, so they must not reach it.
  if (pid <= 0) return false;
  int status;
  // 0 means the child has not ended. An ended child is reaped and gives its id, and an id that is
  // not our child gives -1; both answer false.
  pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  return r == 0;
}

DWORD waitProcess(int32_t pid, DWORD timeoutMs, DWORD* exitCode) {
  if (pid <= 0) return ERROR_INVALID_HANDLE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // INFINITE blocks here, so the deadline is not reached. Otherwise the child is polled every 5
    // ms, and at least once before the deadline check, so a timeout of 0 still reaps a child that
    // has ended.
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, timeoutMs == INFINITE ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ERROR_INVALID_HANDLE;
    if (r > 0) {
      // Exit status 3 gives 3; a child ended by SIGKILL (9) gives 128 + 9 = 137.
      if (exitCode)
        *exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                      : 128u + static_cast<DWORD>(WTERMSIG(status));
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return ERROR_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void endPrograms(const std::vector<int32_t>& pids, DWORD graceMs) {
  // All are asked to end before any is waited for, so they shut down side by side. processRunning
  // keeps the signal from an id that is already reaped and may belong to another process.
  for (int32_t pid : pids)
    if (processRunning(pid)) ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (int32_t pid : pids) {
    DWORD code = 0;
    // The grace period starts anew for each program: three that ignore SIGTERM take about 3
    // seconds with graceMs 1000. An id already reaped gives ERROR_INVALID_HANDLE here, so no
    // SIGKILL is sent to it.
    if (waitProcess(pid, graceMs, &code) == ERROR_TIMEOUT) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      waitProcess(pid, graceMs, &code);
    }
  }
}

std::string ownProgramPath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so the length must come from n.
  return std::string(buf, static_cast<size_t>(n));
}

DWORD startInNewConsole(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return ERROR_INVALID_PARAMETER;
  // Output that goes to a service manager or a pipe stays there: a new
  // terminal window would take it from whoever reads it.
  if (haveGraphicalSession() && ::isatty(STDOUT_FILENO) == 1) {
    const char* configured = std::getenv("TERMINAL");
    std::string terminal;
    if (configured && *configured) terminal = findOnPath(configured);
    // Also reached when $TERMINAL names a program that cannot be found.
    if (terminal.empty()) terminal = findOnPath("x-terminal-emulator");
    if (!terminal.empty()) {
      std::vector<std::string> full{terminal, "-e"};
      full.insert(full.end(), args.begin(), args.end());
      // A failed start is returned as it is, without falling back to replacing this process.
      return startProgram(full, nullptr);
    }
  }
  std::vector<char*> argv = argvOf(args);
  ::execv(args[0].c_str(), argv.data());
  return win32FromErrno(errno);
}

DWORD setOwnNice(int nice) {
  // Id 0 means the caller. On Linux the nice value belongs to a thread, so threads already running
  // keep theirs.
  if (::setpriority(PRIO_PROCESS, 0, nice) != 0) return win32FromErrno(errno);
  return 0;
}
