// qmtarvoinst as a user runs it: a real process in a desktop folder, against
// a device folder made by the test. The player it installs is a stand-in
// script that writes the install log as the player does (or does not).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/support.h"

namespace {

using testsupport::readFile;
using testsupport::shellQuote;

// Runs the built qmtarvoinst as a child process and judges it by its exit status, its console text
// and the files it leaves. SetUp makes a desktop folder, which is the installer's working
// directory, and a device folder, which reaches it in QMTARVO_DEVICE. A test fills these with
// desktopFile and deviceFile, calls install, then compares file contents through readFile and
// text, or the whole device through deviceListing. The folders keep their state between install
// calls of one test, so a second run meets what the first one left.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A player stand-in that logs as the real one does when started with
// "INSTALL", and records its arguments and device root.
const char kLoggingPlayer[] =
    "#!/bin/sh\n"
    "echo \"$*\" > \"$QMTARVO_ROOT/args.txt\"\n"
    "printf -- '--\\r\\nqmTarvo v1.8.15.88 [Vela]\\r\\nInstalled\\r\\n--\\r\\n' > \"$QMTARVO_ROOT/qm_excpt.txt\"\n";
// Starts and ends with success but writes no log, which sets this case apart from a program that
// cannot be started.
const char kSilentPlayer[] = "#!/bin/sh\nexit 0\n";

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string top = testsupport::scratchDir();
    desktop_ = top + "/desktop";
    device_ = top + "/device";
    ASSERT_EQ(0, mkdir(desktop_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(device_.c_str(), 0755));
  }

  // Binary mode keeps "\r\n" as given. The temporary stream closes at the end of the statement, so
  // the installer finds the whole file. A new file gets no execute permission, so a script player
  // written here must be startable without having it on the desktop.
  void desktopFile(const std::string& name, const std::string& content) {
    std::ofstream(desktop_ + "/" + name, std::ios::binary) << content;
  }
  void deviceFile(const std::string& path, const std::string& content) {
    std::string full = device_ + "/" + path;
    run("mkdir -p " + shellQuote(full.substr(0, full.find_last_of('/'))));
    std::ofstream(full, std::ios::binary) << content;
  }
  // Wrapped in a void function because ASSERT needs one. A failure returns only from here, and the
  // calling test carries on.
  static void run(const std::string& command) { ASSERT_EQ(0, testsupport::run(command)); }

  // Starts the installer without waiting for it (standard output into
  // `log`); answers its process id.
  pid_t startInstall(const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("QMTARVO_DEVICE", device_.c_str(), 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("QMTARVO_AUTOMATION");
      if (chdir(desktop_.c_str()) != 0) _exit(127);
      if (!freopen("/dev/null", "r", stdin) || !freopen(log.c_str(), "w", stdout)) _exit(127);
      const std::string program = testsupport::binDir() + "/qmtarvoinst";
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // Runs the installer; answers its exit status, its console text in *out.
  // `env` (NAME=VALUE ...) reaches the programs it starts on the device.
  // `wrapper` is a command put in front of the installer (such as a time limit).
  int install(const std::string& args, std::string* out, const std::string& env = "",
              const std::string& wrapper = "") {
    std::string command = "cd " + shellQuote(desktop_) + " && env -u DISPLAY -u WAYLAND_DISPLAY QMTARVO_DEVICE=" +
                          shellQuote(device_) + " " + env + " " + wrapper + " " +
                          shellQuote(testsupport::binDir() + "/qmtarvoinst") +
                          " " + args + " </dev/null";
    return testsupport::runCapture(command, *out);
  }

  // Every file below the device root, as "path:size" lines.
  std::string deviceListing() {
    // Sorting makes two listings comparable, as find promises no order. Only files are listed,
    // with their sizes: an empty folder left behind or a change of equal length does not show, so
    // tests check the Quillmoor folder and important contents separately.
    std::string out;
    testsupport::runCapture("cd " + shellQuote(device_) + " && find . -type f -printf '%p:%s\\n' | sort", out);
    return out;
  }

  std::string desktop_, device_;
};

const std::string kBanner = "[ Quillmoor - Tarvo Install]\n";

std::string failedEnd(const char* what) {
  return std::string("\n*** ") + what + " failed to complete successfully.\nPress ENTER to leave...";
}

TEST_F(InstallerTest, InstallsCopiesStartsThePlayerAndFetchesItsLog) {
  // The padding is one long shell comment, so the program grows past 40000 bytes and still runs as
  // a script.
  std::string program = kLoggingPlayer + std::string(40000, '#') + "\n";  // more than two copy buffers
  desktopFile("qmtarvo.exe", program);
  desktopFile("qmtarvon.txt", "192.168.1.20:4001\r\n");
  desktopFile("qminstall_log.txt", "an old log");
  std::string out;
  EXPECT_EQ(0, install("", &out));
  EXPECT_EQ(kBanner + "...waiting 5 secs. for the install log to be generated on the CE device\n" +
                "+---------------------------------+\n"
                "| Tarvo Install                   |\n"
                "+---------------------------------+\n"
                "| Tarvo installed OK              |\n"
                "| qmTarvo icon at Start->Programs |\n"
                "+---------------------------------+\n"
                "Installed OK\n",
            out);
  EXPECT_EQ(program, text(readFile(device_ + "/Quillmoor/tarvo/qmtarvo.exe")));
  EXPECT_EQ("192.168.1.20:4001\r\n", text(readFile(device_ + "/Quillmoor/tarvo/qmtarvon.txt")));
  EXPECT_EQ("INSTALL\n", text(readFile(device_ + "/args.txt")));
  EXPECT_EQ("--\r\nqmTarvo v1.8.15.88 [Vela]\r\nInstalled\r\n--\r\n", text(readFile(desktop_ + "/qminstall_log.txt")));

  // A second run stops at the program and leaves the first installation.
  std::string before = deviceListing();
  EXPECT_EQ(80, install("", &out));
  EXPECT_EQ(kBanner +
                "*** 'qmtarvo.exe' could not be copied to CE device, rc=80\n"
                "*** qmTarvo is already installed\n" +
                "+-------------------------------------+\n"
                "| Tarvo Install                       |\n"
                "+-------------------------------------+\n"
                "| Tarvo install failed, rc=80         |\n"
                "| See the install console for details |\n"
                "+-------------------------------------+\n" +
                failedEnd("Install"),
            out);
  EXPECT_EQ(before, deviceListing());
  EXPECT_EQ(program, text(readFile(device_ + "/Quillmoor/tarvo/qmtarvo.exe")));
}

// The player the build placed beside the installer, installed for real: it
// starts offscreen on the device in install mode, writes its log and its
// Start-menu shortcut there, and runs from the device until it is closed.
TEST_F(InstallerTest, TheRealPlayerInstallsLogsAndRunsFromTheDevice) {
  const std::string player = testsupport::binDir() + "/qmtarvo.exe";
  if (!exists(player)) GTEST_SKIP() << "the player is not built beside the installer";
  run("cp " + shellQuote(player) + " " + shellQuote(desktop_ + "/qmtarvo.exe"));
  desktopFile("qmtarvon.txt", "127.0.0.1:4001;this desktop\r\n");
  const std::string runtime = desktop_ + "/run";
  // 0700 because a runtime directory must belong to its user alone.
  ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
  const std::string socket = runtime + "/auto.sock";
  const std::string env = "XDG_RUNTIME_DIR=" + shellQuote(runtime) + " QMTARVO_AUTOMATION=" + shellQuote(socket) +
                          " QMTARVO_REGISTRY=" + shellQuote(desktop_ + "/registry.reg") + " QMTARVO_AUDIO=null";
  std::string out;
  ASSERT_EQ(0, install("", &out, env)) << out;
  EXPECT_TRUE(out.ends_with("Installed OK\n")) << out;
  const std::string log = text(readFile(desktop_ + "/qminstall_log.txt"));
  EXPECT_EQ("--\r\nqmTarvo v1.8.15.88 [Vela]\r\nInstalled\r\n--\r\n", log);
  EXPECT_EQ(text(readFile(player)), text(readFile(device_ + "/Quillmoor/tarvo/qmtarvo.exe")));

  // The player runs on the device: it answers on its automation socket and
  // keeps its shortcut pointing at its device path.
  const std::string ctl = shellQuote(testsupport::binDir() + "/qmtarvo-ctl") + " -s " + shellQuote(socket);
  EXPECT_EQ(0, testsupport::runCapture(ctl + " idle", out)) << out;
  const std::string shortcut = device_ + "/Windows/Start Menu/Programs/qmtarvo.lnk";
  // The shortcut is not waited for by install, so it is polled for up to 2 seconds (200 x 10 ms).
  for (int i = 0; i < 200 && readFile(shortcut).empty(); ++i) usleep(10000);
  EXPECT_EQ("33#\"\\Quillmoor\\tarvo\\qmtarvo.exe\"", text(readFile(shortcut)));

  // A running player's program file is in use: uninstall says so.
  EXPECT_EQ(1, install("-u", &out, env));
  EXPECT_NE(std::string::npos, out.find("*** Is Tarvo in use?")) << out;
  EXPECT_EQ(0, testsupport::runCapture(ctl + " close", out)) << out;
  for (int i = 0; i < 500 && exists(socket); ++i) usleep(10000);
  // The socket can vanish before the process has ended and let go of its program file, so
  // uninstalling is tried up to 100 times. The loop does not check its last status; the text in
  // out decides below.
  for (int i = 0; i < 100; ++i) {
    if (install("-u", &out, env) == 0) break;
    usleep(20000);
  }
  EXPECT_TRUE(out.ends_with("Uninstalled OK\n")) << out;
  EXPECT_FALSE(exists(device_ + "/Quillmoor"));
  EXPECT_FALSE(exists(shortcut));
}

TEST_F(InstallerTest, AConfigurationFileAlreadyOnTheDeviceIsANote) {
  desktopFile("qmtarvo.exe", kLoggingPlayer);
  desktopFile("qmtarvon.txt", "new\r\n");
  deviceFile("Quillmoor/tarvo/qmtarvon.txt", "kept\r\n");
  std::string out;
  EXPECT_EQ(0, install("", &out));
  // The same rc=80 that ends the install for the program is only a note for this file. Matching
  // the lines as one string shows that the run goes straight on to waiting for the log.
  EXPECT_NE(std::string::npos, out.find("*** note: 'qmtarvon.txt' could not be copied to CE device, rc=80\n"
                                        "*** note: qmtarvon.txt is already installed\n"
                                        "...waiting 5 secs."));
  EXPECT_NE(std::string::npos, out.find("Installed OK\n"));
  EXPECT_EQ("kept\r\n", text(readFile(device_ + "/Quillmoor/tarvo/qmtarvon.txt")));
}

TEST_F(InstallerTest, APlayerThatWritesNoLogIsRemovedAgain) {
  desktopFile("qmtarvo.exe", kSilentPlayer);
  std::string out;
  EXPECT_EQ(2, install("", &out));
  EXPECT_NE(std::string::npos,
            out.find("Cannot get the install logfile (qm_excpt.txt) on the CE device's root, [rc=2]\n"));
  EXPECT_NE(std::string::npos, out.find("Tarvo install failed, rc=2"));
  EXPECT_TRUE(out.ends_with(failedEnd("Install")));
  // An empty listing says that no file is left; the folder needs its own check, as the listing
  // leaves folders out.
  EXPECT_EQ("", deviceListing());
  EXPECT_FALSE(exists(device_ + "/Quillmoor"));
  EXPECT_FALSE(exists(desktop_ + "/qminstall_log.txt"));
}

TEST_F(InstallerTest, AProgramThatCannotStartIsRemovedAgain) {
  desktopFile("qmtarvo.exe", "MZ this is no program of this host");
  std::string out;
  // The copy succeeds and the start fails, so there is something to remove. 193 is Windows' "bad
  // executable format", 0xC1 in the message (12 x 16 + 1).
  EXPECT_EQ(193, install("", &out));
  EXPECT_NE(std::string::npos, out.find("*** 'qmtarvo.exe' could not be started; uninstalling remnants "
                                        "[rc=193][0xC1]\n"));
  EXPECT_FALSE(exists(device_ + "/Quillmoor"));
}

TEST_F(InstallerTest, MissingPlayerIsReported) {
  std::string out;
  EXPECT_EQ(2, install("", &out));
  EXPECT_NE(std::string::npos, out.find("*** 'qmtarvo.exe' could not be copied to CE device, rc=2\n"));
  EXPECT_FALSE(exists(device_ + "/Quillmoor"));
}

// Devices that cannot be installed on: nothing on them is touched.
TEST_F(InstallerTest, UnsuitableOrUnreachableDevices) {
  struct Case {
    const char* profile;  // nullptr: no device folder at all
    // An exit status keeps only the low eight bits, while the console shows the full code: 258
    // (0x102) arrives as 2, and 0x80070490 as 0x90, which is 144.
    int exitStatus;
    std::string lines;
  } cases[] = {
      {"processor=2586\n", 101, "*** Tarvo is for the iPAQ (ARM CPU)\n"},
      {"version=2.11\n", 103, "*** Tarvo is for the Pocket PC\n"},
      {nullptr, 1, "*** Cannot contact CE device [rc=1][0x1]\n*** Is ActiveSync connected?\n"},
      {"answer=none\n", 258 & 0xFF, "*** Cannot contact CE device [rc=258][0x102]\n*** Is ActiveSync connected?\n"},
      {"answer=0x80070490\n", 0x80070490u & 0xFF,
       "*** Cannot contact CE device [rc=-2147023728][0x80070490]\n*** Is ActiveSync connected?\n"},
  };
  desktopFile("qmtarvo.exe", kLoggingPlayer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Clears the folder from SetUp or the previous case; without a profile it then stays missing.
    run("rm -rf " + shellQuote(device_));
    if (c.profile) {
      ASSERT_EQ(0, mkdir(device_.c_str(), 0755));
      deviceFile(".device-profile", c.profile);
    }
    // The profile file is itself on the device, so the listing is not empty and also shows that
    // the profile survives.
    std::string before = c.profile ? deviceListing() : "";
    for (const char* args : {"", "-u"}) {
      std::string out;
      EXPECT_EQ(c.exitStatus, install(args, &out));
      EXPECT_TRUE(out.starts_with(kBanner + c.lines)) << out;
      EXPECT_TRUE(out.ends_with(failedEnd(*args ? "Uninstall" : "Install"))) << out;
      if (c.profile) {
        EXPECT_EQ(before, deviceListing());
      }
    }
  }
}

// A named pipe where the device's profile is expected is not read (nobody
// writes to it): the device answers with its defaults and the install goes on.
TEST_F(InstallerTest, ANamedPipeAsTheDeviceProfileIsNotWaitedFor) {
  desktopFile("qmtarvo.exe", kLoggingPlayer);
  ASSERT_EQ(0, mkfifo((device_ + "/.device-profile").c_str(), 0600));
  std::string out;
  EXPECT_EQ(0, install("", &out, "", "timeout -s KILL 60")) << out;
  EXPECT_TRUE(out.ends_with("Installed OK\n")) << out;
  EXPECT_EQ("INSTALL\n", text(readFile(device_ + "/args.txt")));
}

TEST_F(InstallerTest, ArgumentsUnknownEndedAndIgnored) {
  std::string out;
  EXPECT_EQ(0, install("-x", &out));
  EXPECT_EQ(kBanner + "\n-x<---what's that supposed to do?\n", out);
  EXPECT_FALSE(exists(device_ + "/Quillmoor"));

  // ";" ends the list; -mc: takes a number and changes nothing; -U is -u.
  deviceFile("Quillmoor/tarvo/qmtarvo.exe", "old");
  // The shell removes the quotes round ";" and passes it on; unquoted it would end the command.
  // Were the "-x" after it read, the run would be expected to complain as above.
  EXPECT_EQ(0, install("-mc:512 -Uninstall ';' -x", &out));
  EXPECT_TRUE(out.ends_with("Uninstalled OK\n")) << out;
  EXPECT_FALSE(exists(device_ + "/Quillmoor"));
}

TEST_F(InstallerTest, UninstallRemovesEverythingAndCountsMissingItemsAsRemoved) {
  deviceFile("Quillmoor/tarvo/qmtarvo.exe", "program");
  deviceFile("Quillmoor/tarvo/qmtarvon.txt", "servers");
  deviceFile("Windows/Start Menu/Programs/qmtarvo.lnk", "34#\"\\Quillmoor\\tarvo\\qmtarvo.exe\"");
  deviceFile("Windows/Desktop/qmtarvo.lnk", "link");
  deviceFile("qm_excpt.txt", "--\r\nqmTarvo v1.8.15.88 [Vela]\r\n--\r\n");
  deviceFile("music/song.mp3", "kept");
  std::string out;
  EXPECT_EQ(0, install("-u", &out));
  EXPECT_EQ(kBanner +
                "+----------------------+\n"
                "| Tarvo Install        |\n"
                "+----------------------+\n"
                "| Tarvo uninstalled OK |\n"
                "+----------------------+\n"
                "Uninstalled OK\n",
            out);
  EXPECT_EQ("./music/song.mp3:4\n", deviceListing());
  EXPECT_FALSE(exists(device_ + "/Quillmoor"));
  EXPECT_FALSE(exists(device_ + "/Windows"));  // the shortcut's folders held nothing else

  // Folders that hold something of the user's stay.
  deviceFile("Quillmoor/tarvo/qmtarvo.exe", "program");
  deviceFile("Windows/Start Menu/Programs/qmtarvo.lnk", "link");
  deviceFile("Windows/Start Menu/Programs/other.lnk", "someone else's");
  EXPECT_EQ(0, install("-u", &out));
  EXPECT_EQ("./Windows/Start Menu/Programs/other.lnk:14\n./music/song.mp3:4\n", deviceListing());

  // Nothing left to remove is a success too.
  EXPECT_EQ(0, install("-u", &out));
  EXPECT_TRUE(out.ends_with("Uninstalled OK\n"));
}

TEST_F(InstallerTest, UninstallOfAProgramInUseFailsAndRemovesNothing) {
  deviceFile("Quillmoor/tarvo/qmtarvo.exe", "program");
  deviceFile("Windows/Start Menu/Programs/qmtarvo.lnk", "34#\"\\Quillmoor\\tarvo\\qmtarvo.exe\"");
  deviceFile("qm_excpt.txt", "log");
  const std::string before = deviceListing();
  std::string held = device_ + "/Quillmoor/tarvo/qmtarvo.exe";
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    execlp("sh", "sh", "-c", ("exec 3<" + shellQuote(held) + "; exec sleep 60").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool holding = false;
  for (int i = 0; i < 300 && !holding; ++i) {
    std::string fds;
    testsupport::runCapture("ls -l /proc/" + std::to_string(holder) + "/fd 2>/dev/null", fds);
    holding = fds.find("qmtarvo.exe") != std::string::npos;
    if (!holding) usleep(10000);
  }
  ASSERT_TRUE(holding);
  std::string out;
  EXPECT_EQ(1, install("-u", &out));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_NE(std::string::npos, out.find("*** '/Quillmoor/tarvo/qmtarvo.exe' could not be removed\n"
                                        "*** 'Quillmoor/tarvo' directory could not be removed\n"
                                        "*** Is Tarvo in use?\n"));
  EXPECT_NE(std::string::npos, out.find("| Tarvo uninstall failed, rc=1"));
  EXPECT_TRUE(out.ends_with(failedEnd("Uninstall")));
  EXPECT_EQ(before, deviceListing());
}

// A player started offscreen without an automation channel cannot be seen
// or closed by anyone: when the installer is killed during its wait, the
// player ends too instead of holding the device (and, single-instance,
// blocking every later start).
TEST_F(InstallerTest, APlayerStartedForTheInstallEndsWhenTheInstallerIsKilled) {
  desktopFile("qmtarvo.exe",
              "#!/bin/sh\n"
              "echo $$ > \"$QMTARVO_ROOT/player.pid\"\n"
              "exec sleep 600\n");
  pid_t installer = startInstall(desktop_ + "/console.txt");
  ASSERT_GT(installer, 0);
  const std::string pidFile = device_ + "/player.pid";
  for (int i = 0; i < 500 && readFile(pidFile).empty(); ++i) usleep(10000);
  const pid_t player = static_cast<pid_t>(std::atoi(text(readFile(pidFile)).c_str()));
  ASSERT_GT(player, 0) << "the installer never started the player";
  kill(installer, SIGKILL);
  waitpid(installer, nullptr, 0);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = kill(player, 0) != 0;
    if (!ended) usleep(10000);
  }
  if (!ended) kill(player, SIGKILL);
  EXPECT_TRUE(ended) << "the player outlived the installer";
}

// A program folder linked off the device: the installer neither installs
// there nor, with -u, deletes there.
TEST_F(InstallerTest, AProgramFolderLinkedOffTheDeviceIsNeverWrittenOrEmptied) {
  desktopFile("qmtarvo.exe", kLoggingPlayer);
  const std::string outside = device_ + "/../outside";
  run("mkdir -p " + shellQuote(outside + "/tarvo"));
  std::ofstream(outside + "/tarvo/qmtarvo.exe") << "someone's own file";
  ASSERT_EQ(0, symlink("../outside", (device_ + "/Quillmoor").c_str()));
  std::string listing;
  auto outsideListing = [&] {
    testsupport::runCapture("cd " + shellQuote(outside) + " && find . -printf '%p:%s\\n' | sort && cat tarvo/*", listing);
    return listing;
  };
  const std::string before = outsideListing();
  std::string out;
  EXPECT_NE(0, install("", &out)) << out;
  EXPECT_EQ(before, outsideListing());
  EXPECT_NE(0, install("-u", &out)) << out;
  EXPECT_EQ(before, outsideListing());
}

// Killed at any moment, the installer leaves the program on the device
// either whole or not at all, and the device installable again.
TEST_F(InstallerTest, AnInstallKilledAnywhereLeavesTheProgramWholeOrAbsent) {
  const std::string program = kLoggingPlayer + std::string(24 << 20, '#') + "\n";
  desktopFile("qmtarvo.exe", program);
  const std::string installed = device_ + "/Quillmoor/tarvo/qmtarvo.exe";
  int whole = 0, absent = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t installer = startInstall(desktop_ + "/console.txt");
    ASSERT_GT(installer, 0);
    usleep(static_cast<useconds_t>(2000 + round * 4000));
    kill(installer, SIGKILL);
    waitpid(installer, nullptr, 0);
    if (exists(installed)) {
      ASSERT_EQ(program.size(), readFile(installed).size()) << "round " << round;
      ++whole;
    } else {
      ++absent;
    }
    std::string out;
    ASSERT_EQ(0, install("-u", &out)) << out;
  }
  EXPECT_GT(absent, 0) << "no round was killed during the copy";
  RecordProperty("whole", whole);
  // What a killed copy left behind does not stand in the way.
  std::string out;
  ASSERT_EQ(0, install("", &out)) << out;
  EXPECT_EQ(program, text(readFile(installed)));
  EXPECT_FALSE(exists(installed + ".part"));
}

// Killed at any step (copying, waiting for the player's log, or not at all),
// the installer leaves a device that is either fully installed (a second
// run then says so, 80, and changes nothing) or installable again (a second
// run installs it fully). A kill before the log was fetched leaves an
// unfinished install, which is not taken for an installed player.
TEST_F(InstallerTest, AnInstallKilledAtAnyStepLeavesTheDeviceInstalledOrInstallableAgain) {
  const std::string program = kLoggingPlayer + std::string(24 << 20, '#') + "\n";
  desktopFile("qmtarvo.exe", program);
  desktopFile("qmtarvon.txt", "127.0.0.1:4001\r\n");
  const std::string console = desktop_ + "/console.txt";
  const std::string log = desktop_ + "/qminstall_log.txt";
  auto consoleSays = [&](const std::string& what) { return text(readFile(console)).find(what) != std::string::npos; };
  auto waitFor = [](const std::function<bool()>& condition) {
    for (int i = 0; i < 3000 && !condition(); ++i) usleep(10000);
  };
  struct Step {
    const char* name;
    std::function<void()> reach;  // runs while the installer does, until the moment of the kill
  };
  const Step steps[] = {
      {"finished", [&] { waitFor([&] { return consoleSays("Installed OK"); }); }},
      {"copying", [&] { waitFor([&] { return exists(device_ + "/Quillmoor/tarvo/qmtarvo.exe.part"); }); }},
      {"the wait begins", [&] { waitFor([&] { return consoleSays("...waiting 5 secs."); }); }},
      {"the wait ends", [&] {
         waitFor([&] { return consoleSays("...waiting 5 secs."); });
         usleep(4800000);
       }},
  };
  std::string installed;  // the device as a finished install leaves it
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    unlink((device_ + "/args.txt").c_str());
    pid_t installer = startInstall(console);
    ASSERT_GT(installer, 0);
    step.reach();
    kill(installer, SIGKILL);
    waitpid(installer, nullptr, 0);
    const std::string left = deviceListing();
    const bool logFetched = exists(log);
    if (installed.empty()) {
      ASSERT_TRUE(logFetched) << "the first run did not finish";
      installed = left;
    }
    std::string out;
    const int again = install("", &out);
    if (again == 80) {
      EXPECT_EQ(installed, left) << "taken for installed, but the install was not whole\n" << out;
      EXPECT_TRUE(logFetched) << "taken for installed before its log was fetched";
    } else {
      EXPECT_EQ(0, again) << out;
      EXPECT_TRUE(out.ends_with("Installed OK\n")) << out;
      EXPECT_TRUE(exists(log));
    }
    EXPECT_EQ(installed, deviceListing());
    EXPECT_EQ(program, text(readFile(device_ + "/Quillmoor/tarvo/qmtarvo.exe")));
    ASSERT_EQ(0, install("-u", &out)) << out;
    EXPECT_FALSE(exists(device_ + "/Quillmoor")) << out;
  }
}

}  // namespace
