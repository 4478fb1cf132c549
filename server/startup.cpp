#include "server/startup.h"

#include "platform/console/console.h"
#include "platform/desktop/desktop_player.h"
#include "platform/kernel/process.h"
#include "platform/win32.h"
#include "server/connection.h"
#include "server/alive.h"
#include "server/console_display.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Ignores case and compares no further than the prefix, so "-NRx" counts as "-nr".
bool startsWith(const char* text, const char* prefix) {
  return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// A decimal number as the C library's atoi reads it, held to 32 bits.
int32_t decimal(const char* text) {
  // Reading stops at the first character that is no digit: "80x" gives 80, and text without a
  // number gives 0. strtoll itself stops at the 64-bit limits, so the 32-bit limits below hold for
  // longer numbers too.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Through the cast, "-1" becomes 4294967295 and ends at kMaxConsoleWidth, while text without
// digits reads as 0 and ends at kMinConsoleWidth.
uint32_t clampWidth(const char* text) {
  uint32_t w = static_cast<uint32_t>(decimal(text));  // negative gives the maximum
  return w < kMinConsoleWidth ? kMinConsoleWidth : w > kMaxConsoleWidth ? kMaxConsoleWidth : w;
}

uint32_t clampHeight(const char* text) {
  // The value stays signed for the comparison, so a negative height gives the minimum, unlike a
  // negative width. There is no upper limit here.
  int32_t h = decimal(text);
  return h < static_cast<int32_t>(kMinConsoleHeight) ? kMinConsoleHeight : static_cast<uint32_t>(h);
}

// The settings that read alike on the command line and in the spec file.
void setPriority(ServerSettings& s, const char* value) {
  int32_t v = decimal(value);
  // A value outside 0 to 2 is ignored and prioritySet stays as it was, so a later "-pr:" can still
  // set the class.
  if (v < 0 || v > 2) return;
  s.priorityClass = static_cast<uint32_t>(v);
  s.prioritySet = true;
}
void setServerAddress(ServerSettings& s, const char* value) { s.serverAddress = ws::inet_addr(value); }
void setAliveLimit(ServerSettings& s, const char* value) { s.aliveLimit = decimal(value); }
// False (and nothing set) for a value that can match no client address.
bool setAcceptFrom(ServerSettings& s, const char* value) {
  // Built in a local first, so that a refused value leaves the earlier setting untouched.
  std::string prefix = acceptFromPrefix(value);
  if (!isAcceptFromPrefix(prefix)) return false;
  s.acceptFrom = std::move(prefix);
  s.acceptFromSet = true;
  return true;
}

// Characters the spec file cuts from the end of a spec line.
bool isTrailingJunk(unsigned char c) { return c <= 0x20 || c >= 0x80; }

}  // namespace

std::string acceptFromPrefix(const char* text) {
  std::string prefix;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p && prefix.size() < kMaxAcceptFromChars; ++p)
    if (*p > 0x20 && *p < 0x80) prefix += static_cast<char>(*p);
  if (prefix.empty() || prefix.back() != '.') prefix += '.';
  return prefix;
}

bool isAcceptFromPrefix(const std::string& prefix) {
  // One to four dotted numbers as inet_ntoa writes them (0..255, no leading
  // zeros), the last one followed by the stored "."; anything else would
  // silently refuse every client.
  size_t at = 0;
  // Each pass takes one number and its dot. For "10.1." the dots are at 2 and 4, "at" moves to 3
  // and then to 5, the length, and the answer is true. Text left over after four numbers fails.
  for (int octets = 1; octets <= 4; ++octets) {
    const size_t dot = prefix.find('.', at);
    if (dot == std::string::npos) return false;
    const std::string digits = prefix.substr(at, dot - at);
    // The order of these tests matters: std::stoi throws on empty or non-numeric text, so it must
    // come last. "0" passes, "007" and "256" do not.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0') ||
        digits.find_first_not_of("0123456789") != std::string::npos || std::stoi(digits) > 255)
      return false;
    at = dot + 1;
    if (at == prefix.size()) return true;
  }
  return false;
}

// A repeated switch overwrites the earlier value. Settings made before a bad argument stay in s,
// so the caller must not go on after kParseBad.
ParseResult parseCommandLine(int argc, const char* const* argv, ServerSettings& s, std::string& bad) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == ';') break;
    if (std::strcmp(a, "--help") == 0) return kParseHelp;
    if (startsWith(a, "-p:")) {
      s.port = static_cast<uint32_t>(decimal(a + 3));
      s.portSet = true;
    } else if (startsWith(a, "-exe:")) {
      // MAX_PATH counts the terminating null, so the path itself must be shorter. Here a longer
      // one is an error; in the spec file such a line is skipped.
      if (std::strlen(a + 5) >= MAX_PATH) {
        bad = a;
        return kParseBad;
      }
      s.winampPath = a + 5;
    } else if (startsWith(a, "-pr:")) {
      setPriority(s, a + 4);
    } else if (startsWith(a, "-ip:")) {
      setServerAddress(s, a + 4);
    } else if (startsWith(a, "-ka:")) {
      setAliveLimit(s, a + 4);
    } else if (startsWith(a, "-af:")) {
      if (!setAcceptFrom(s, a + 4)) {
        bad = a;
        return kParseBad;
      }
    } else if (startsWith(a, "-nr")) {
      s.recursion = kRecurseNo;
    } else if (startsWith(a, "-yr")) {
      // Shares one field with "-nr", so the later of the two wins. The forced value also differs
      // from kRecurseDefault, which keeps an "-nr" in the spec file from taking effect.
      s.recursion = kRecurseForced;
    } else if (startsWith(a, "-spec:")) {
      s.specFile = a + 6;
    } else if (startsWith(a, "-w:")) {
      s.width = clampWidth(a + 3);
      s.widthSet = true;
    } else if (startsWith(a, "-h:")) {
      s.height = clampHeight(a + 3);
      s.heightSet = true;
    } else if (startsWith(a, "-new")) {
      // marks the re-launched instance; nothing to set
    } else if (a[0] == '-' || std::strstr(a, ".mp3") == nullptr) {
      bad = a;
      return kParseBad;
    } else {
      // Reached by an argument that has no leading "-" and contains ".mp3" in lower case. A second
      // one replaces the first.
      s.fileSpec = a;
    }
  }
  return kParseOk;
}

// Looks at the last argument itself and not at the parsing result, so the "-new" that relaunch
// appends is found even when a ";" argument ended the parsing before it.
bool isLaunchingInstance(int argc, const char* const* argv) {
  return argc < 2 || !startsWith(argv[argc - 1], "-new");
}

void printUsage(std::FILE* out, const char* bad) {
  std::fprintf(out, "Tarvo Server:\n");
  if (bad) std::fprintf(out, "%s<---what's that supposed to do?\n", bad);
  std::fprintf(out, "Use: -p:#         port           [default is %u]\n", kDefaultServerPort);
  std::fprintf(out, "     -ip:a.b.c.d  server IP#     [default is first found]\n");
  std::fprintf(out, "     -af:a.b.c.d  client IP#     [accept from only this client|segment]\n");
  std::fprintf(out, "     -ka:#        alive checks   [optional max allowed alive check failures]\n");
  std::fprintf(out, "     -w:          width          [default is 80 cols, min=64 max=148]\n");
  std::fprintf(out, "     -h:          height         [default is 43 rows, min=8]\n");
  std::fprintf(out, "     -nr          no recurse     [default is to recurse dirs searched]\n");
  std::fprintf(out, "     -yr          yes recurse    [to override any -nr in spec file]\n");
  std::fprintf(out, "     -pr:#        priority class [0=normal, 2=high; def=2]\n");
  std::fprintf(out, "     -spec:a      spec file      [default is %s]\n", kSpecFileName);
  std::fprintf(out, "     -exe:a       media player   [default is %s, or an mpv-compatible program]\n",
               desk::kDefaultDesktopPlayer);
  std::fprintf(out, "     -new         no new window  [run in this terminal; must come last]\n");
  std::fprintf(out, "     filespec     file spec      [def=spec file, or *.mp3 <must end in .mp3>]\n");
  std::fprintf(out, "\nExamples:\n\n");
  std::fprintf(out, "  C:\\>qmtarvos -nr   ;cmd line switches override spec file\n");
  std::fprintf(out, "  C:\\>qmtarvos -spec:myspecs.txt \n");
  std::fprintf(out, "  C:\\>qmtarvos -ip:192.168.1.99 -p:4002 -w:64 -h:16 \"k:/mp3/*[led zep*.mp3\"\n");
  std::fflush(out);
}

// The separator is kept so that a file name can be appended directly: "C:\mp3\a.exe" gives
// "C:\mp3\". A path without a separator gives "", and appended names are then relative to the
// current directory.
std::string programFolderOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Must run after parseCommandLine, whose settings take precedence. When the file repeats a switch,
// the first usable "-exe:", "-ip:", "-af:" or "-pr:" wins, because storing it marks the setting as
// set. For "-p:", "-w:" and "-h:" the last one wins, because their flags are not raised here.
void readSpecFile(const std::string& path, ServerSettings& s, SpecList& specs) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  std::vector<char> scratch;
  scratch.reserve(4096);
  std::vector<uint32_t> starts;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    // Text mode: a line ends in "\n", or in "\r\n" in a file from Windows.
    if (len > 0 && line[len - 1] == '\n') {
      line[--len] = '\0';
      if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    }
    const unsigned char first = static_cast<unsigned char>(line[0]);
    // An empty line has 0 as its first character and is skipped here too.
    if (first <= 0x20 || first >= 0x80 || first == '#') continue;

    if (startsWith(line, "-exe:")) {
      if (s.winampPath.empty() && std::strlen(line + 5) < MAX_PATH) s.winampPath = line + 5;
    } else if (startsWith(line, "-ip:")) {
      if (s.serverAddress == INADDR_NONE) setServerAddress(s, line + 4);
    } else if (startsWith(line, "-ka:")) {
      if (s.aliveLimit == -1) setAliveLimit(s, line + 4);
    } else if (startsWith(line, "-af:")) {
      // With an accept-from prefix already set, further "-af:" lines are not even checked.
      if (!s.acceptFromSet && !setAcceptFrom(s, line + 4)) s.badSpecLine = line;
    } else if (startsWith(line, "-p:")) {
      if (!s.portSet) {
        uint32_t port = static_cast<uint32_t>(decimal(line + 3));
        s.port = port == 0 ? kDefaultServerPort : port;
      }
    } else if (startsWith(line, "-pr:")) {
      if (!s.prioritySet) setPriority(s, line + 4);
    } else if (startsWith(line, "-w:")) {
      if (!s.widthSet) s.width = clampWidth(line + 3);
    } else if (startsWith(line, "-h:")) {
      if (!s.heightSet) s.height = clampHeight(line + 3);
    } else if (startsWith(line, "-nr")) {
      if (s.recursion == kRecurseDefault) s.recursion = kRecurseNo;
    } else if (s.fileSpec.empty()) {
      while (len > 1 && isTrailingJunk(static_cast<unsigned char>(line[len - 1]))) line[--len] = '\0';
      // 512 is the size of the line buffer, so the longest line still fits with its null. Reaching
      // either limit ends the reading, and switches further down the file are then not seen.
      if (scratch.size() + 512 > kSpecAreaBytes || starts.size() >= kMaxSpecs) break;
      // Offsets are stored instead of pointers because scratch may move when it grows.
      starts.push_back(static_cast<uint32_t>(scratch.size()));
      // The extra character is the terminating null, which makes each stored spec a C string of
      // its own.
      scratch.insert(scratch.end(), line, line + len + 1);
    }
  }
  std::fclose(f);
  specs.text.assign(scratch.begin(), scratch.end());
  specs.specStart = std::move(starts);
}

std::vector<std::string> serverSearchSpecs() {
  std::vector<std::string> out;
  const SpecList& specs = serverState.specs;
  for (size_t i = 0; i < specs.count(); ++i) out.emplace_back(specs.spec(i));
  // With a file spec from the command line, readSpecFile stores no specs, so the list is empty and
  // this one is used.
  if (out.empty() && !serverState.settings.fileSpec.empty())
    out.push_back(serverState.settings.fileSpec);
  if (out.empty()) out.push_back(serverState.programFolder + "*.mp3");
  return out;
}

namespace {

void printLaunchMessages(const ServerSettings& s) {
  std::printf("Tarvo Server v%u.%u.%u.%u\n", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
  if (!s.specFile.empty()) std::printf(" Using '%s' for spec file \n", s.specFile.c_str());
  if (!s.fileSpec.empty()) std::printf(" Using '%s' as spec \n", s.fileSpec.c_str());
}

// The launching instance: starts the server instance in a console window of
// its own, with the same arguments and "-new" after them.
int relaunch(int argc, char** argv) {
  const ServerSettings& s = serverState.settings;
  printLaunchMessages(s);
  // Checked in this role alone. A process started by hand with "-new" skips it, and then takes the
  // switches of the spec file but not its specs.
  if (!s.fileSpec.empty() && !s.specFile.empty()) {
    std::printf("*** cannot have both spec file and file spec\n");
    return 1;
  }
  if (s.acceptFromSet) std::printf(" Accept from IP#: %s \n", s.acceptFrom.c_str());
  std::fflush(stdout);
  std::vector<std::string> args{ownProgramPath()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Has to be the last argument: without it there, the new process would take itself for the
  // launching one and start yet another.
  args.emplace_back("-new");
  DWORD rc = startInNewConsole(args);
  if (rc != 0) std::printf("*** Cannot create process, rc = %u\n", rc);
  return 0;
}

// Process priority classes as nice values, and the lift a thread at the
// highest priority gets above its class.
void applyPriority(uint32_t priorityClass) {
  constexpr int kNice[3] = {0, -5, -10};
  constexpr int kHighestThreadLift = 2;
  // A lower nice value means more processor time. Class 0 gives 0 - 2 = -2 and class 1 gives -5 -
  // 2 = -7; the high class keeps its table value without the lift.
  int nice = kNice[priorityClass <= kPriorityHigh ? priorityClass : kPriorityHigh];
  if (priorityClass != kPriorityHigh) nice -= kHighestThreadLift;
  setOwnNice(nice);  // without the permission the server runs at its given priority
}

void setUpConsole(CONSOLE_CURSOR_INFO& savedCursor) {
  char title[64];
  std::snprintf(title, sizeof title, "Quillmoor - Tarvo Server  v%u.%u.%u.%u", kVersion[0],
                kVersion[1], kVersion[2], kVersion[3]);
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(serverState.consoleOut, &info);
  SetConsoleTitleA(title);
  DWORD mode = 0;
  GetConsoleMode(serverState.consoleIn, &mode);
  // Without line and echo input, keys arrive one by one and are not shown. Window input has to be
  // on for the size records that handleConsoleInput passes to resizeScreen.
  mode &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT);
  mode |= ENABLE_WINDOW_INPUT;
  SetConsoleMode(serverState.consoleIn, mode);
  // Read before the cursor is hidden, so that serverMain can restore it at the end.
  GetConsoleCursorInfo(serverState.consoleOut, &savedCursor);
  CONSOLE_CURSOR_INFO hidden{100, FALSE};
  SetConsoleCursorInfo(serverState.consoleOut, &hidden);
}

// Handles one console input record; false when it ends the main loop.
bool handleConsoleInput(const INPUT_RECORD& rec) {
  constexpr WORD kKeyX = 0x58;
  constexpr DWORD kAnyControlKey = RIGHT_ALT_PRESSED | LEFT_ALT_PRESSED | RIGHT_CTRL_PRESSED |
                                   LEFT_CTRL_PRESSED | SHIFT_PRESSED | NUMLOCK_ON |
                                   SCROLLLOCK_ON | CAPSLOCK_ON;
  if (rec.EventType == KEY_EVENT) {
    const KEY_EVENT_RECORD& key = rec.Event.KeyEvent;
    // X ends the loop together with a modifier or an active lock key, so X with Num Lock on is
    // enough. X alone does nothing.
    return !(key.wVirtualKeyCode == kKeyX && (key.dwControlKeyState & kAnyControlKey));
  }
  if (rec.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    const COORD size = rec.Event.WindowBufferSizeEvent.dwSize;
    // The sizes are signed 16-bit values. A negative one is made 0 first, since the cast alone
    // would turn -1 into 4294967295.
    resizeScreen(size.X < 0 ? 0 : static_cast<uint32_t>(size.X),
                 size.Y < 0 ? 0 : static_cast<uint32_t>(size.Y));
  }
  return true;
}

void runMainLoop(bool aliveChecks) {
  for (;;) {
    if (aliveChecks && aliveTick()) dropPlayer("CLOSED-KA");
    INPUT_RECORD rec;
    DWORD n = 0;
    // ReadConsoleInputA waits when no record is there, which would hold up the network, so the
    // queue is peeked first.
    if (PeekConsoleInputA(serverState.consoleIn, &rec, 1, &n) && n > 0) {
      ReadConsoleInputA(serverState.consoleIn, &rec, 1, &n);
      if (!handleConsoleInput(rec)) return;
      // Waiting input is emptied, one record a pass, before the next connection step.
      continue;
    }
    const uint32_t rc = connectionStep();
    // An error ends the player's connection, not the server: a result of 5 gives "CLOSED-5", and
    // the loop goes on.
    if (rc != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "CLOSED-%u", rc);
      dropPlayer(text);
    }
  }
}

}  // namespace

int serverMain(int argc, char** argv) {
  ServerSettings& s = serverState.settings;
  std::string bad;
  switch (parseCommandLine(argc, argv, s, bad)) {
    case kParseOk: break;
    case kParseHelp: printUsage(stdout, nullptr); return 0;
    case kParseBad: printUsage(stdout, bad.c_str()); return 1;
  }
  if (isLaunchingInstance(argc, argv)) return relaunch(argc, argv);

  serverState.consoleIn = GetStdHandle(STD_INPUT_HANDLE);
  serverState.consoleOut = GetStdHandle(STD_OUTPUT_HANDLE);
  serverState.programFolder = programFolderOf(ownProgramPath());
  const std::string specPath = s.specFile.empty() ? serverState.programFolder + kSpecFileName : s.specFile;
  readSpecFile(specPath, s, serverState.specs);
  if (!s.badSpecLine.empty()) {
    std::printf("*** %s<---what's that supposed to do? (%s)\n", s.badSpecLine.c_str(), specPath.c_str());
    std::fflush(stdout);
    Sleep(3000);
    return 1;
  }
  applyPriority(s.priorityClass);

  CONSOLE_CURSOR_INFO savedCursor{25, TRUE};
  setUpConsole(savedCursor);
  startScreen();
  FlushConsoleInputBuffer(serverState.consoleIn);

  uint32_t exitCode = startNetwork();
  if (exitCode == 0) {
    if (s.aliveLimit >= 0) startAliveChecks();
    runMainLoop(aliveChecksOn());
    stopAliveChecks();
  }
  SetConsoleCursorInfo(serverState.consoleOut, &savedCursor);
  serverState.specs = SpecList{};
  closeSockets();
  desk::endDesktopPlayers();
  if (exitCode != 0) Sleep(3000);
  if (exitCode == WSAEADDRINUSE) {
    // Said once the console is given back, so that it stays on the terminal.
    consoleEnd();
    std::fprintf(stderr, "qmtarvos: port %u is in use (another server listens on it; -p: chooses another)\n",
                 s.port);
  }
  return static_cast<int>(exitCode);
}
