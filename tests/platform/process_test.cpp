// Program starts: argument vectors reach the program unchanged, no shell,
// nothing inherited; the console re-launch through a terminal or in place.
#include "platform/kernel/process.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls every 10 ms for about four seconds. The final check decides, so a file that appears during
// the last sleep still counts.
bool waitForFile(const std::string& path) {
  for (int i = 0; i < 400 && !fs::exists(path); ++i) usleep(10000);
  return fs::exists(path);
}

TEST(StartProgram, ArgumentsArriveUnchangedWithoutAShell) {
  const std::string dir = testsupport::scratchDir();
  // Every character a shell would act on, in one argument.
  const std::string name = dir + "/a b;$(touch pwned) `touch pwned` \"q\" 'r' & | > *.mp3";
  int32_t pid = 0;
  ASSERT_EQ(0u, startProgram({"touch", "--", name}, &pid));
  // Starts at 99 so that the 0 expected below must have been stored by waitProcess.
  DWORD code = 99;
  ASSERT_EQ(0u, waitProcess(pid, 5000, &code));
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(fs::exists(name));
  // A shell would have run the substitutions and created this file instead of passing the text on
  // as part of a name.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(StartProgram, MissingProgramsAndBadArguments) {
  int32_t pid = 0;
  // A bare name and a full path fail alike, and the failure is the result of the start itself, not
  // an exit code to be collected later.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), startProgram({"no-such-program-tarvo"}, &pid));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), startProgram({"/nonexistent/prog"}, &pid));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), startProgram({}, &pid));
  // To waitpid, 0 means any child in the caller's process group, so it cannot stand for one
  // program.
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), waitProcess(0, 10, nullptr));
}

TEST(StartProgram, DetachedWithNothingInherited) {
  // Without care in startProgram this descriptor would survive into the child and show up in the
  // listing below.
  const int leaked = ::open("/dev/zero", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  int32_t pid = 0;
  ASSERT_EQ(0u, startProgram({"sleep", "5"}, &pid));
  // Wait until the child has replaced itself with sleep.
  std::string exe;
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (exe.find("sleep") != std::string::npos) break;
    usleep(10000);
  }
  // sleep itself opens and closes files while it starts (its locale), so a
  // descriptor may come and go between listing and reading: look again
  // until the program has settled.
  const std::set<std::string> expected{"0=/dev/null", "1=/dev/null", "2=/dev/null"};
  std::set<std::string> fds;
  for (int i = 0; i < 200; ++i) {
    fds.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code linkEc;
      std::string target = fs::read_symlink(e.path(), linkEc).string();
      if (!linkEc) fds.insert(e.path().filename().string() + "=" + target);
    }
    // The whole set has to match. If it never does, the last listing is what the failure message
    // shows.
    if (fds == expected) break;
    usleep(10000);
  }
  EXPECT_EQ(expected, fds);
  // A session leader's session id equals its process id.
  EXPECT_EQ(pid, ::getsid(pid));  // a session of its own
  EXPECT_TRUE(processRunning(pid));
  DWORD code = 0;
  // A timeout leaves the child running and still waitable, so the later call can collect it.
  EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), waitProcess(pid, 50, &code));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(0u, waitProcess(pid, 5000, &code));
  // Death by a signal is reported the way shells do it: SIGTERM is 15, so the code is 143.
  EXPECT_EQ(128u + SIGTERM, code);
  EXPECT_FALSE(processRunning(pid));
  ::close(leaked);
}

TEST(StartProgram, ExitCodesComeBack) {
  int32_t pid = 0;
  ASSERT_EQ(0u, startProgram({"sh", "-c", "exit 7"}, &pid));
  DWORD code = 0;
  ASSERT_EQ(0u, waitProcess(pid, 5000, &code));
  EXPECT_EQ(7u, code);
}

TEST(NewConsole, GraphicalSessionStartsTheTerminalWithTheArguments) {
  const std::string dir = testsupport::scratchDir();
  const std::string term = dir + "/fake-terminal";
  const std::string out = dir + "/args.txt";
  {
    // The script lists its arguments one per line in a temporary file and then renames it, so
    // waitForFile cannot see a half-written list. The enclosing block closes the stream before the
    // script is run.
    std::ofstream s(term);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".tmp\nmv "
      << out << ".tmp " << out << "\n";
  }
  fs::permissions(term, fs::perms::owner_all);
  ::setenv("DISPLAY", ":77", 1);
  ::setenv("TERMINAL", term.c_str(), 1);
  // Standard output on a terminal, as when started from one.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, ::grantpt(master));
  ASSERT_EQ(0, ::unlockpt(master));
  // O_NOCTTY keeps this from becoming the test's own controlling terminal.
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Output is switched only around the call under test; the checks wait until it is back, so their
  // messages are not lost in the pseudo-terminal.
  const int savedOut = ::dup(STDOUT_FILENO);
  ::dup2(terminal, STDOUT_FILENO);
  const DWORD started = startInNewConsole({"/usr/bin/prog", "-p:4002", "k:/mp3/*[led zep*.mp3", "-new"});
  ::dup2(savedOut, STDOUT_FILENO);
  ::close(savedOut);
  ::close(terminal);
  ::close(master);
  ::unsetenv("TERMINAL");
  ::unsetenv("DISPLAY");
  EXPECT_EQ(0u, started);
  ASSERT_TRUE(waitForFile(out));
  // The terminal gets -e, then the program and its arguments. The brackets and asterisks arrive as
  // written, without expansion.
  EXPECT_EQ("-e\n/usr/bin/prog\n-p:4002\nk:/mp3/*[led zep*.mp3\n-new\n", slurp(out));
}

TEST(NewConsole, OutputThatIsNotATerminalRunsTheProgramInPlaceEvenInAGraphicalSession) {
  const std::string dir = testsupport::scratchDir();
  const std::string term = dir + "/fake-terminal";
  {
    std::ofstream s(term);
    s << "#!/bin/sh\ntouch " << dir << "/started\n";
  }
  fs::permissions(term, fs::perms::owner_all);
  // A pipe serves as an output that is not a terminal.
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  // Running in place replaces the calling process, so it has to happen in a child. Exit code 5
  // comes from the replacement; 99 would mean the call had returned.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::setenv("DISPLAY", ":77", 1);
    ::setenv("TERMINAL", term.c_str(), 1);
    startInNewConsole({"/bin/sh", "-c", "exit 5"});
    ::_exit(99);
  }
  ::close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ::close(pipeEnds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(5, WEXITSTATUS(status));
  ::usleep(200000);
  // The pause gives a wrongly started terminal time to leave its mark.
  EXPECT_FALSE(fs::exists(dir + "/started"));
}

TEST(NewConsole, WithoutAGraphicalSessionTheProgramRunsInPlace) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    startInNewConsole({"/bin/sh", "-c", "exit 5"});
    ::_exit(99);  // only when the replacement failed
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(5, WEXITSTATUS(status));

  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // No child is needed here: when the program cannot be run, the call returns its error to the
  // caller.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), startInNewConsole({"/nonexistent/prog"}));
}

TEST(OwnPath, IsThisTestProgram) {
  // Tied to the name of the test executable, so renaming that target means changing this text.
  EXPECT_NE(std::string::npos, ownProgramPath().find("platform_process_test"));
}

}  // namespace
