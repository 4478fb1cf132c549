// Start-up of qmtarvos: the command line, the spec file and their
// precedence, in-process; the usage text, the launching instance's
// messages, the re-launch and the exit codes, through the binary.
#include "server/startup.h"

#include "tests/server/server_harness.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks how settings come about and what the program does with them. The first tests call the
// parser directly: parse() reads a command line, then a spec file into the same settings, so the
// later source can fill only what the earlier one left unset. The later tests run the binary
// through a shell and compare its output and exit code. Whether -new is the last argument decides
// which role the binary takes, server or launching instance.
struct Parsed {
  bool ok;
  std::string bad;
  ServerSettings s;
  SpecList specs;
};

// Parses a command line, then (when given) a spec file of these lines.
Parsed parse(const std::vector<std::string>& args, const std::vector<std::string>& specLines = {},
             bool withSpecFile = false) {
  // The array holds pointers into the caller's strings, which stay alive for the whole call. The
  // first element stands for the program name, as in a real argv.
  std::vector<const char*> argv{"qmtarvos"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  p.ok = parseCommandLine(static_cast<int>(argv.size()), argv.data(), p.s, p.bad) == kParseOk;
  // Spec lines imply a file; withSpecFile asks for one even when there are no lines. Otherwise the
  // file step is left out and the result shows the command line alone.
  if (withSpecFile || !specLines.empty()) {
    const std::string path = testsupport::scratchDir() + "/qmtarvos.txt";
    std::ofstream out(path, std::ios::binary);
    for (const std::string& l : specLines) out << l << "\n";
    // Closing flushes the stream, so the reader below sees the complete file.
    out.close();
    // This runs second by design: the precedence tests rely on the command line having marked its
    // values as set before the file is read. It also runs when the command line was refused, so
    // p.ok speaks for the command line only.
    readSpecFile(path, p.s, p.specs);
  }
  return p;
}

std::vector<std::string> specsOf(const SpecList& l) {
  std::vector<std::string> out;
  for (size_t i = 0; i < l.count(); ++i) out.emplace_back(l.spec(i));
  return out;
}

// Values out of range are moved to the nearest limit and not refused: width stays within 64 to 148
// and height is at least 8. As an unsigned number -5 is 4294967291, so it ends at 148 and not at
// 64. Option letters match in either case.
TEST(CommandLine, WidthHeightAndTheirLimits) {
  struct Case {
    std::vector<std::string> args, spec;
    uint32_t width, height;
  } cases[] = {
      {{}, {}, 80, 43},
      {{"-w:200"}, {}, 148, 43},
      {{"-w:10"}, {}, 64, 43},
      {{"-w:-5"}, {}, 148, 43},  // taken as unsigned
      {{"-h:3"}, {}, 80, 8},
      {{"-h:100", "-W:100"}, {}, 100, 100},
      {{}, {"-w:200", "-h:3"}, 148, 8},
      {{}, {"-w:10"}, 64, 43},
      {{"-w:90"}, {"-w:100", "-h:20"}, 90, 20},  // the command line wins
      {{"-nr", ";-w:100"}, {}, 80, 43},          // ";" ends the options
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args, c.spec);
    ASSERT_TRUE(p.ok) << p.bad;
    EXPECT_EQ(c.width, p.s.width) << ::testing::PrintToString(c.args) << ::testing::PrintToString(c.spec);
    EXPECT_EQ(c.height, p.s.height) << ::testing::PrintToString(c.args);
  }
}

// A port of 0 is kept from the command line but ignored in the spec file, where 4001 stays. In the
// last row the leading blanks, the "#" and the tab keep the lines from being read as options, so
// the defaults remain.
TEST(CommandLine, PortPriorityAndRecursionPrecedence) {
  struct Case {
    std::vector<std::string> args, spec;
    uint32_t port, priority, recursion;
  } cases[] = {
      {{}, {}, 4001, kPriorityHigh, kRecurseDefault},
      {{"-p:0"}, {}, 0, kPriorityHigh, kRecurseDefault},  // the system picks a port
      {{}, {"-p:0"}, 4001, kPriorityHigh, kRecurseDefault},
      {{}, {"-p:4002"}, 4002, kPriorityHigh, kRecurseDefault},
      {{"-P:4005"}, {"-p:4002"}, 4005, kPriorityHigh, kRecurseDefault},
      {{"-pr:5"}, {"-pr:1"}, 4001, kPriorityAboveNormal, kRecurseDefault},
      {{"-pr:0"}, {"-pr:1"}, 4001, kPriorityNormal, kRecurseDefault},
      {{}, {"-nr"}, 4001, kPriorityHigh, kRecurseNo},
      {{"-yr"}, {"-nr"}, 4001, kPriorityHigh, kRecurseForced},
      {{"-NR"}, {}, 4001, kPriorityHigh, kRecurseNo},
      {{}, {"  -nr", "# -p:4009", "\t-w:100"}, 4001, kPriorityHigh, kRecurseDefault},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args, c.spec);
    ASSERT_TRUE(p.ok) << p.bad;
    const std::string what = ::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.spec);
    EXPECT_EQ(c.port, p.s.port) << what;
    EXPECT_EQ(c.priority, p.s.priorityClass) << what;
    EXPECT_EQ(c.recursion, p.s.recursion) << what;
  }
  // 5 is not a valid priority, so the setting counts as unset and a spec file may still supply it.
  // That is why -pr:5 with -pr:1 in the file gives the file's value above, while -pr:0 is valid
  // and wins over it.
  EXPECT_FALSE(parse({"-pr:5"}).s.prioritySet);
}

TEST(CommandLine, AcceptFromPrefixes) {
  struct Case {
    const char* value;
    const char* stored;
  } cases[] = {
      {"192.168.1", "192.168.1."},
      {"192.168.1.5", "192.168.1.5."},
      {"192.168.1.", "192.168.1."},
      {" 192. 168\t.1", "192.168.1."},
      {"\xB7" "10.0\x01.0.5", "10.0.0.5."},
      {"255.0.0.0", "255.0.0.0."},
      {"10", "10."},
  };
  // Each value is checked twice: through the conversion function alone, and as an -af option that
  // must store the same text and mark itself as set.
  for (const Case& c : cases) {
    EXPECT_EQ(c.stored, acceptFromPrefix(c.value)) << c.value;
    Parsed p = parse({std::string("-af:") + c.value});
    EXPECT_TRUE(p.ok) << c.value;
    EXPECT_EQ(c.stored, p.s.acceptFrom);
    EXPECT_TRUE(p.s.acceptFromSet);
  }
  // The command line wins here too; the file's prefix counts only when no -af was given.
  EXPECT_EQ("10.0.0.", parse({"-af:10.0.0"}, {"-af:192.168.1"}).s.acceptFrom);
  EXPECT_EQ("192.168.1.", parse({}, {"-af:192.168.1"}).s.acceptFrom);
}

// The values cover the ways to be wrong: empty, a mask, a wildcard, too many parts, a part above
// 255, a leading zero, an empty part and characters that are not digits.
TEST(CommandLine, AcceptFromValuesThatMatchNoAddressAreRefused) {
  // Each of these would refuse every client without a word.
  const char* bad[] = {"", "/32", "*", "192.168.1.0/24", "1.2.3.4.5", "256.1", "01.2",
                       "192..1", ".1", "10.0.0.x", "123456789012345678", "0x0A"};
  for (const char* value : bad) {
    const std::string arg = std::string("-af:") + value;
    Parsed p = parse({arg});
    EXPECT_FALSE(p.ok) << value;
    EXPECT_EQ(arg, p.bad);
    Parsed fromFile = parse({}, {arg});
    // A bad line in the file cannot make parse() fail, since p.ok comes from the command line. It
    // is kept in badSpecLine for the start-up to report, and no prefix is stored.
    EXPECT_EQ(arg, fromFile.s.badSpecLine) << value;
    EXPECT_FALSE(fromFile.s.acceptFromSet);
    EXPECT_EQ("", fromFile.s.acceptFrom);
  }
  EXPECT_EQ("", parse({}, {"-af:192.168.1"}).s.badSpecLine);
}

// The first call leaves all three values to the file; the second sets them all, so the file must
// change none. The player path keeps everything after the colon, including blanks and further
// arguments.
TEST(CommandLine, ValuesTheSpecFileFillsOnlyWhenUnset) {
  Parsed p = parse({}, {"-exe:/opt/player/bin/mpv --x", "-ip:10.1.2.3", "-ka:2"});
  EXPECT_EQ("/opt/player/bin/mpv --x", p.s.winampPath);
  EXPECT_EQ(::inet_addr("10.1.2.3"), p.s.serverAddress);
  EXPECT_EQ(2, p.s.aliveLimit);
  p = parse({"-exe:/usr/bin/mpv", "-ip:127.0.0.1", "-ka:0"}, {"-exe:/other", "-ip:10.1.2.3", "-ka:2"});
  EXPECT_EQ("/usr/bin/mpv", p.s.winampPath);
  EXPECT_EQ(::inet_addr("127.0.0.1"), p.s.serverAddress);
  // 0 is a real limit and must survive the file's 2. The unset state is -1, as the last line of
  // this test shows.
  EXPECT_EQ(0, p.s.aliveLimit);
  // A malformed address is not refused while parsing; it is stored as INADDR_NONE.
  EXPECT_EQ(INADDR_NONE, parse({"-ip:not.an.address"}).s.serverAddress);
  EXPECT_EQ(-1, parse({}).s.aliveLimit);
}

// A file spec must end in lower-case .mp3, so "*.MP3" is refused. A leading dash makes the
// argument an option whatever its ending, hence "-q.mp3" fails. "-NEWS" passes because the option
// is recognised by its beginning and in either case.
TEST(CommandLine, FileSpecsAndUnknownArguments) {
  struct Case {
    const char* arg;
    bool ok;
  } cases[] = {
      {"c:/music/*.mp3", true}, {"k:/mp3/*[led zep*.mp3", true}, {"*.MP3", false},
      {"music", false},         {"-x", false},                    {"-q.mp3", false},
      {"-new", true},           {"-NEWS", true},
  };
  for (const Case& c : cases) {
    Parsed p = parse({c.arg});
    EXPECT_EQ(c.ok, p.ok) << c.arg;
    if (!c.ok) {
      EXPECT_EQ(c.arg, p.bad);
    }
  }
  EXPECT_EQ("b.mp3", parse({"a.mp3", "b.mp3"}).s.fileSpec);  // the later one
  // The slash and 259 letters make a path of 260 characters, one too many; the next line has 259
  // and is accepted.
  EXPECT_FALSE(parse({"-exe:/" + std::string(259, 'p')}).ok);
  EXPECT_TRUE(parse({"-exe:/" + std::string(258, 'p')}).ok);
}

// Only the last argument is looked at, without regard to case. A -new further forward does not
// count, so the launching instance must put its own at the very end.
TEST(CommandLine, LaunchingInstanceIsDecidedByTheLastArgument) {
  const char* none[] = {"qmtarvos"};
  const char* last[] = {"qmtarvos", "-p:4002", "-NEW"};
  const char* notLast[] = {"qmtarvos", "-new", "-p:4002"};
  EXPECT_TRUE(isLaunchingInstance(1, none));
  EXPECT_FALSE(isLaunchingInstance(3, last));
  EXPECT_TRUE(isLaunchingInstance(3, notLast));
}

// Blanks, tabs, carriage returns and bytes outside ASCII are cut from the end of a line, which
// lets files with Windows line ends work. Empty lines and lines starting with "#" are skipped, and
// option lines are not counted as specs.
TEST(SpecFile, SpecLinesTrimmedAndSkippedForACommandLineSpec) {
  Parsed p = parse({}, {"/music/*.mp3  \t", "#/not/this/*.mp3", "", "-w:100",
                        "k:/mp3/*[led zep*.mp3\r", "x\xE9\xFF"});
  EXPECT_EQ((std::vector<std::string>{"/music/*.mp3", "k:/mp3/*[led zep*.mp3", "x"}), specsOf(p.specs));
  EXPECT_EQ(100u, p.s.width);
  // A spec on the command line replaces the specs of the file but not its options, so the width
  // still comes from the file.
  p = parse({"c:/music/*.mp3"}, {"/music/*.mp3", "-w:100"});
  EXPECT_EQ(0u, p.specs.count());
  EXPECT_EQ(100u, p.s.width);
  // A missing spec file is no error: nothing changes.
  ServerSettings s;
  SpecList specs;
  readSpecFile("/nonexistent/qmtarvos.txt", s, specs);
  EXPECT_EQ(0u, specs.count());
  EXPECT_EQ(80u, s.width);
}

// Two limits end the reading: 4096 specs, or 1 MB of stored text. Of the 4100 lines, numbers 0 to
// 4095 are kept, and the option after them has no effect, so width stays 80.
TEST(SpecFile, ReadingStopsAtTheSpecLimits) {
  std::vector<std::string> lines;
  for (int i = 0; i < 4100; ++i) lines.push_back("/m/" + std::to_string(i) + ".mp3");
  lines.push_back("-w:100");  // after the limit: never read
  Parsed p = parse({}, lines);
  EXPECT_EQ(4096u, p.specs.count());
  EXPECT_EQ("/m/4095.mp3", std::string(p.specs.spec(4095)));
  EXPECT_EQ(80u, p.s.width);

  // 1 MB of spec text: 511-character lines take 512 bytes each, so exactly
  // 2048 fill it and the 2049th is not stored.
  lines.clear();
  // 507 letters and ".mp3" are 511 characters, stored in 512 bytes with the closing zero. 2048 *
  // 512 = 1048576, so the count stops there although 2100 lines were written.
  for (int i = 0; i < 2100; ++i) lines.push_back(std::string(507, 'a') + ".mp3");
  p = parse({}, lines);
  EXPECT_EQ(2048u, p.specs.count());
  EXPECT_EQ(2048u * 512, p.specs.text.size());
}

// The folder is everything up to and including the last slash, backslash or colon, so a file name
// can be appended directly. A bare program name gives an empty string.
TEST(SpecFile, ProgramFolder) {
  EXPECT_EQ("/usr/local/bin/", programFolderOf("/usr/local/bin/qmtarvos"));
  EXPECT_EQ("c:\\tools\\", programFolderOf("c:\\tools\\qmtarvos.exe"));
  EXPECT_EQ("c:", programFolderOf("c:qmtarvos.exe"));
  EXPECT_EQ("", programFolderOf("qmtarvos"));
}

// ---------------------------------------------------------------------------
// The binary.

std::string qmtarvos() { return testsupport::shellQuote(testsupport::binDir() + "/qmtarvos"); }

// The single quotes keep the shell from expanding the pattern. The argument fails on its
// upper-case ending and is named in the second line, and the exit code is 1. The text is compared
// whole, so a change to the usage has to be made here too.
TEST(ServerProgram, UsageTextAndExitCode) {
  std::string out;
  EXPECT_EQ(1, testsupport::runCapture(qmtarvos() + " -nr '*.MP3' -new", out));
  EXPECT_EQ(
      "Tarvo Server:\n"
      "*.MP3<---what's that supposed to do?\n"
      "Use: -p:#         port           [default is 4001]\n"
      "     -ip:a.b.c.d  server IP#     [default is first found]\n"
      "     -af:a.b.c.d  client IP#     [accept from only this client|segment]\n"
      "     -ka:#        alive checks   [optional max allowed alive check failures]\n"
      "     -w:          width          [default is 80 cols, min=64 max=148]\n"
      "     -h:          height         [default is 43 rows, min=8]\n"
      "     -nr          no recurse     [default is to recurse dirs searched]\n"
      "     -yr          yes recurse    [to override any -nr in spec file]\n"
      "     -pr:#        priority class [0=normal, 2=high; def=2]\n"
      "     -spec:a      spec file      [default is qmtarvos.txt]\n"
      "     -exe:a       media player   [default is mpv, or an mpv-compatible program]\n"
      "     -new         no new window  [run in this terminal; must come last]\n"
      "     filespec     file spec      [def=spec file, or *.mp3 <must end in .mp3>]\n"
      "\nExamples:\n\n"
      "  C:\\>qmtarvos -nr   ;cmd line switches override spec file\n"
      "  C:\\>qmtarvos -spec:myspecs.txt \n"
      "  C:\\>qmtarvos -ip:192.168.1.99 -p:4002 -w:64 -h:16 \"k:/mp3/*[led zep*.mp3\"\n",
      out);
}

// Builds the expected help from the usage text: the title line, then everything from "Use:" on,
// which leaves out the line naming the bad argument. Help exits with 0 even when other options
// come before it.
TEST(ServerProgram, HelpPrintsTheUsageAndExitsZero) {
  std::string help, usage;
  EXPECT_EQ(0, testsupport::runCapture(qmtarvos() + " -nr --help", help));
  EXPECT_EQ(1, testsupport::runCapture(qmtarvos() + " -nr '*.MP3' -new", usage));
  // The same text without the line about an offending argument.
  EXPECT_EQ(usage.substr(0, usage.find('\n') + 1) + usage.substr(usage.find("Use:")), help);
}

TEST(ServerProgram, AnUnusableAcceptFromValueIsReportedAtStartUp) {
  std::string out;
  EXPECT_EQ(1, testsupport::runCapture(qmtarvos() + " -af:/32 -new", out));
  EXPECT_NE(std::string::npos, out.find("-af:/32<---what's that supposed to do?\n")) << out;
  // From the spec file: the server instance refuses to start.
  const std::string spec = testsupport::scratchDir() + "/bad-af.txt";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program runs.
  std::ofstream(spec) << "-af:*\n/music/*.mp3\n";
  // Without the two display variables no terminal window can open, so the server runs in this
  // process and its output can be captured. Port 0 avoids a clash with a port in use.
  EXPECT_EQ(1, testsupport::runCapture("env -u DISPLAY -u WAYLAND_DISPLAY " + qmtarvos() +
                                           " -ip:127.0.0.1 -p:0 -spec:" + spec, out));
  EXPECT_NE(std::string::npos, out.find("*** -af:*<---what's that supposed to do?")) << out;
  EXPECT_EQ(std::string::npos, out.find("status READY")) << out;
}

// There is no -new, so it is the launching instance that finds the conflict. It first names both
// sources and then refuses; the exact comparison shows that nothing follows.
TEST(ServerProgram, SpecFileAndFileSpecTogetherAreRefused) {
  std::string out;
  EXPECT_EQ(1, testsupport::runCapture(qmtarvos() + " -spec:my.txt c:/music/*.mp3", out));
  EXPECT_EQ(
      "Tarvo Server v2.0.8.12\n"
      " Using 'my.txt' for spec file \n"
      " Using 'c:/music/*.mp3' as spec \n"
      "*** cannot have both spec file and file spec\n",
      out);
}

namespace {

// A stand-in terminal emulator that writes the arguments it was given, one
// a line, to `args`.
std::string fakeTerminal(const std::string& dir, const std::string& args) {
  const std::string term = dir + "/fake-terminal";
  {
    std::ofstream s(term);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << args << ".tmp\nmv "
      << args << ".tmp " << args << "\n";
  }
  fs::permissions(term, fs::perms::owner_all);
  return term;
}

}  // namespace

TEST(ServerProgram, LaunchingInstanceOpensATerminalWindow) {
  TARVO_REQUIRE_PROGRAM("script");
  const std::string dir = testsupport::scratchDir();
  const std::string args = dir + "/args.txt";
  const std::string term = fakeTerminal(dir, args);
  // Started from a terminal: script(1) gives the server one.
  const std::string server = "DISPLAY=:77 TERMINAL=" + testsupport::shellQuote(term) + " " + qmtarvos() +
                             " -af:192.168.1 'k:/mp3/*[led zep*.mp3'";
  std::string out;
  EXPECT_EQ(0, testsupport::runCapture("script -qec " + testsupport::shellQuote(server) + " /dev/null", out));
  std::erase(out, '\r');
  EXPECT_EQ(
      "Tarvo Server v2.0.8.12\n"
      " Using 'k:/mp3/*[led zep*.mp3' as spec \n"
      " Accept from IP#: 192.168.1. \n",
      out);
  for (int i = 0; i < 300 && !fs::exists(args); ++i) ::usleep(10000);
  std::ifstream in(args);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("-e\n" + fs::canonical(testsupport::binDir() + "/qmtarvos").string() +
                "\n-af:192.168.1\nk:/mp3/*[led zep*.mp3\n-new\n",
            got);
}

TEST(ServerProgram, OutputThatIsNotATerminalKeepsTheServerInPlaceInAGraphicalSession) {
  // Standard output is a pipe (as under a service manager): no terminal
  // window, the launching instance becomes the server and its start-up
  // failure (a loopback address that is not among the host's) is its own exit status.
  const std::string dir = testsupport::scratchDir();
  const std::string args = dir + "/args.txt";
  const std::string term = fakeTerminal(dir, args);
  std::string out;
  const int rc = testsupport::runCapture("DISPLAY=:77 TERMINAL=" + testsupport::shellQuote(term) + " " + qmtarvos() +
                                             " -ip:127.255.255.254 -p:1 -spec:/nonexistent",
                                         out);
  EXPECT_EQ(992 & 0xFF, rc);
  EXPECT_NE(std::string::npos, out.find("status IP# NOT FOUND")) << out;
  ::usleep(300000);
  EXPECT_FALSE(fs::exists(args));
}

TEST(ServerProgram, WithoutAWindowTheServerRunsInPlaceAndReportsStartUpFailures) {
  // No graphical session: the launching instance becomes the server. The
  // configured address is not the host's: the start-up fails with 992 (the
  // system keeps the low 8 bits of an exit code).
  std::string out;
  const int rc = testsupport::runCapture(
      "env -u DISPLAY -u WAYLAND_DISPLAY " + qmtarvos() + " -ip:127.255.255.254 -p:1 -spec:/nonexistent",
      out);
  EXPECT_EQ(992 & 0xFF, rc);
  EXPECT_NE(std::string::npos, out.find("Tarvo Server v2.0.8.12\n")) << out;
  EXPECT_NE(std::string::npos, out.find("status IP# NOT FOUND")) << out;
}

// Port 0 lets the system choose a free port, and getsockname reads which one it was. The socket
// has to stay open and listening until the binary has ended, or its bind would succeed.
TEST(ServerProgram, BusyPortFailsTheBind) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(s, 1));
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::string out;
  const int rc = testsupport::runCapture(qmtarvos() + " -ip:127.0.0.1 -p:" +
                                             std::to_string(ntohs(a.sin_port)) +
                                             " -spec:/nonexistent -new",
                                         out);
  ::close(s);
  // 10048 - 39 * 256 = 64. The log keeps the full number, so the check on the output tells this
  // failure from others with the same low byte.
  EXPECT_EQ(10048 & 0xFF, rc);
  EXPECT_NE(std::string::npos, out.find("status BIND 10048")) << out;
}

// Starting with a spec file that does not exist must still reach the ready state, and an ordered
// end must give exit code 0.
TEST(ServerProgram, EndsCleanlyOnTermination) {
  harness::ServerRun run;
  ASSERT_TRUE(run.start({"-spec:/nonexistent"})) << run.log();
  EXPECT_EQ(0, run.stop());
}

}  // namespace
