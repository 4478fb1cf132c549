// A dead play control thread is replaced by the play command, which logs
// the restart; the new thread plays.
#include "player/app/logs.h"
#include "tests/app/play_control_fixture.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace {
// Hands the player the handle of a thread that has already ended, gives the play command, and
// checks that another thread took its place, played both tracks and left one restart record in the
// log. The counter is atomic because the play thread raises it while the test thread polls it.
std::atomic<int> g_started{0};
void countTrack() { ++g_started; }
DWORD endAtOnce(LPVOID) { return 0; }
}  // namespace

using RestartTest = PlayerFixture;

TEST_F(RestartTest, PlayReplacesADeadPlayThreadAndLogsIt) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  ASSERT_TRUE(MakeTracks("two", 2));
  Load(u"/two/*.mp3");
  WriteInstallLog(false);
  PlayerState& p = thePlayer();
  HANDLE dead = CreateThread(nullptr, 0, endAtOnce, nullptr, 0, nullptr);
  ASSERT_NE(dead, nullptr);
  // Waits until the thread has really ended; a handle still running could pass for a live play
  // thread.
  ASSERT_EQ(WaitForSingleObject(dead, 5000), WAIT_OBJECT_0);
  p.threads.playThread = dead;
  playControlObserver().trackStarting = countTrack;
  TransportCommand(kButtonPlay);
  EXPECT_NE(p.threads.playThread.load(), dead);
  // The query fails on an invalid handle, so this shows the replacement is a usable thread.
  EXPECT_NE(GetThreadPriority(p.threads.playThread), THREAD_PRIORITY_ERROR_RETURN);
  ASSERT_TRUE(playerfixture::pumpUntil([] { return g_started >= 2; }));
  ASSERT_TRUE(playerfixture::pumpUntil([&] { return p.control.playing == 0; }));
  std::ifstream in(Root() + "/qm_excpt.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string log = s.str();
  const std::string head =
      "--\r\nqmTarvo v1.8.15.88 [Vela]\r\n--\r\n\r\nqmTarvo v1.8.15.88\r\nDecoder restart, rc=0\r\n";
  ASSERT_EQ(log.substr(0, head.size()), head) << log;
  // Then "YYYYMMDD HH:MM" and the line end.
  const std::string stamp = log.substr(head.size());
  // 8 + 1 + 5 characters and CR LF make 16. The exact size also proves nothing follows the record,
  // and keeps the indexes below in range.
  ASSERT_EQ(stamp.size(), 16u) << log;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
  EXPECT_EQ(stamp.substr(8, 1), " ");
  EXPECT_EQ(stamp.substr(11, 1), ":");
  EXPECT_EQ(stamp.substr(14), "\r\n");
}
