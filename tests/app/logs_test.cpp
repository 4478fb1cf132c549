// The log "qm_excpt.txt" and the Start-menu shortcut, and a real access
// violation inside a playing track (the decoder's test fault switch): it
// is logged with the track's name and play goes on with the next track.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/kernel/module.h"
#include "platform/shell/shell.h"
#include "player/app/logs.h"
#include "player/decoder/mp3_decoder.h"
#include "tests/app/play_control_fixture.h"

namespace {

// Compares files under the scratch device root byte for byte with what the player's logging and
// shortcut calls should leave there. Files are read back in binary, so the CR LF pairs stay
// visible, and one that cannot be opened reads as an empty string. The fault tests first call
// WriteInstallLog(false) to give the log a known start, then provoke an access violation, one in
// the decoder during play and one on the test's own thread, and match the record appended behind
// that start. Settings and player state are shared by the whole process.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Guards g_played, which the play control thread appends to while the test thread polls its size.
std::mutex g_playedLock;
std::vector<int32_t> g_played;

// Runs as the trackStarting observer. The entry is pushed before the size is tested, so the switch
// is set at the start of entry 1 and the record must name t1.mp3.
void recordTrack() {
  std::lock_guard<std::mutex> lock(g_playedLock);
  g_played.push_back(thePlayer().control.currentTrack);
  // The second track faults inside the decoder.
  if (g_played.size() == 2) g_mp3TestFault = 1;
}

size_t PlayedCount() {
  std::lock_guard<std::mutex> lock(g_playedLock);
  return g_played.size();
}

}  // namespace

using LogsTest = PlayerFixture;

TEST_F(LogsTest, InstallLogWithAndWithoutInstalled) {
  WriteInstallLog(true);
  EXPECT_EQ(ReadHostFile(Root() + "/qm_excpt.txt"), "--\r\nqmTarvo v1.8.15.88 [Vela]\r\nInstalled\r\n--\r\n");
  // The second call must replace the file, not append: no "Installed" line may be left over.
  WriteInstallLog(false);
  EXPECT_EQ(ReadHostFile(Root() + "/qm_excpt.txt"), "--\r\nqmTarvo v1.8.15.88 [Vela]\r\n--\r\n");
}

TEST_F(LogsTest, ShortcutTextRewriteRulesAndNoIcon) {
  PlayerState& p = thePlayer();
  p.settings.noIcon = 0;
  WCHAR program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  ASSERT_GT(length, 0u);
  // The shortcut starts with its text length in two digits, and 94 + 5 = 99 is the largest that
  // fits.
  ASSERT_LE(length, 94u);
  WCHAR folder[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, folder, CSIDL_PROGRAMS, TRUE));
  std::string host;
  ASSERT_TRUE(DevicePathToHost((std::u16string(folder) + u"/qmtarvo.lnk").c_str(), host));
  char digits[8];
  // The 5 counts the two digits, the "#" and the two quotes; a 20-character path gives "25#" and
  // 25 characters in total.
  std::snprintf(digits, sizeof digits, "%02u", length + 5);
  const std::string expected = std::string(digits) + "#\"" + Utf16ToUtf8(program) + "\"";

  ASSERT_EQ(EnsureStartMenuShortcut(), 0u);
  EXPECT_EQ(ReadHostFile(host), expected);
  EXPECT_EQ(expected.size(), length + 5);

  // Unchanged: not written again (its time stays in the past).
  struct stat before {};
  ASSERT_EQ(truncate(host.c_str(), static_cast<off_t>(expected.size())), 0);
  // st_mtime is compared in whole seconds, so a rewrite right after the first one could go
  // unnoticed without a date far in the past.
  ASSERT_EQ(system(("touch -d '2001-01-01' " + testsupport::shellQuote(host)).c_str()), 0);
  ASSERT_EQ(stat(host.c_str(), &before), 0);
  ASSERT_EQ(EnsureStartMenuShortcut(), 0u);
  struct stat after {};
  ASSERT_EQ(stat(host.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);

  // Another path of the same size, and a longer file: rewritten and cut.
  std::string other = expected;
  // Flips a bit in the last path character, just before the closing quote. The length stays equal,
  // so a check of the size alone would miss the change.
  other[other.size() - 2] ^= 1;
  { std::ofstream(host, std::ios::binary) << other; }
  EXPECT_EQ(EnsureStartMenuShortcut(), 0u);
  EXPECT_EQ(ReadHostFile(host), expected);
  { std::ofstream(host, std::ios::binary) << expected << "and some more text"; }
  EXPECT_EQ(EnsureStartMenuShortcut(), 0u);
  EXPECT_EQ(ReadHostFile(host), expected);

  // With noIcon set the call still returns 0, but the existing shortcut must be gone.
  p.settings.noIcon = 1;
  EXPECT_EQ(EnsureStartMenuShortcut(), 0u);
  struct stat gone {};
  EXPECT_NE(stat(host.c_str(), &gone), 0);
  p.settings.noIcon = 0;
}

TEST_F(LogsTest, AccessViolationInATrackIsLoggedAndPlayGoesOn) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  ASSERT_TRUE(MakeTracks("five", 5));
  WriteInstallLog(false);
  Load(u"/five/*.mp3");
  // Set before the thread starts, so that the first track is already counted.
  playControlObserver().trackStarting = recordTrack;
  ASSERT_EQ(StartPlayControlThread(), 0u);
  PlayerState& p = thePlayer();
  TransportCommand(kButtonPlay);
  ASSERT_TRUE(playerfixture::pumpUntil([] { return PlayedCount() >= 5; }, 30000));
  // The fifth entry is recorded when that track starts, so the end of play needs a wait of its
  // own.
  ASSERT_TRUE(playerfixture::pumpUntil([&] { return p.control.playing == 0; }));
  // The switch must be back at 0, otherwise the later tracks would fault too.
  EXPECT_EQ(g_mp3TestFault, 0u);
  EXPECT_EQ(p.exceptions.playExceptions, 1u);
  {
    std::lock_guard<std::mutex> lock(g_playedLock);
    // Entry 1 appears once: the faulting track is not retried, and entry 2 follows it.
    EXPECT_EQ(g_played, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  }
  const std::string log = ReadHostFile(Root() + "/qm_excpt.txt");
  const std::string head = "--\r\nqmTarvo v1.8.15.88 [Vela]\r\n--\r\n\r\nqmTarvo v1.8.15.88\r\n/five/t1.mp3\r\nDxc=C0000005 fl=0 #1\r\naddr=";
  EXPECT_EQ(log.substr(0, head.size()), head) << log;
  for (const char* line : {"\r\nR0=", "\r\nR12=", "\r\nSP=", "\r\nLR=", "\r\nPSR="})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  EXPECT_EQ(log.find("PC="), std::string::npos);  // the record names PC only as addr
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // Both lights in the exception state.
  const LPARAM exception = IndicatorValue(1, 2001);
  const auto events = TakeEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(WPARAM{1}, exception)), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(WPARAM{2}, exception)), events.end());
}

namespace {
// Volatile, so the compiler cannot treat the address as a known constant; 0x40 lies in the lowest
// page, which is normally unmapped.
volatile uintptr_t g_badAddress = 0x40;
}

TEST_F(LogsTest, WindowThreadFaultIsShownAndLogged) {
  WriteInstallLog(false);
  // The pointer is to volatile as well, which keeps the read although its result is discarded.
  const DWORD code = Guarded([] { (void)*reinterpret_cast<volatile int*>(g_badAddress); }, CaptureException, nullptr);
  ASSERT_EQ(code, EXCEPTION_ACCESS_VIOLATION);
  PlayerState& p = thePlayer();
  EXPECT_EQ(p.exceptions.exceptionCode, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_NE(p.exceptions.exceptionAddress, 0u);
  OnWindowThreadException();
  EXPECT_EQ(p.exceptions.exceptionCode, 0u);  // cleared once logged
  const std::string log = ReadHostFile(Root() + "/qm_excpt.txt");
  // This record starts with "Mxc" where the play thread's has "Dxc", and no track name stands
  // before it.
  const std::string head = "--\r\nqmTarvo v1.8.15.88 [Vela]\r\n--\r\n\r\nqmTarvo v1.8.15.88\r\nMxc=C0000005 fl=0 #1\r\naddr=";
  EXPECT_EQ(log.substr(0, head.size()), head) << log;
  EXPECT_NE(log.find("\r\nPSR="), std::string::npos) << log;
}
