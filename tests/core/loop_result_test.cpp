// What play control makes of a loop's result: the resume position, the
// order change and a corrected ring setting reach the settings, but never
// over a value the window thread set while the track played.

#include <gtest/gtest.h>

#include <memory>

#include "player/core/player_state.h"

namespace {

// One row: the two settings as the window thread left them, the result the loop returned, and the
// four values expected once both are merged.
struct ResultCase {
  const char* name;
  int32_t playModeNow;        // the setting when the loop returns
  int32_t secondsNow;         // bufferSeconds[WAV] when the loop returns
  LoopResult result;
  int32_t playModeAfter;
  int32_t secondsAfter, blocksAfter;
  int32_t resumePosAfter;
};

// The arguments go by position. A ringMode or resumePos of -1 means the loop has nothing to hand
// over for it, so the seconds and blocks beside a ringMode of -1 are ignored.
LoopResult resultOf(bool leaveResume, int32_t ringMode, int32_t seconds, int32_t blocks, int32_t resumePos) {
  LoopResult r;
  r.leaveResumeOrder = leaveResume;
  r.ringMode = ringMode;
  r.bufferSeconds = seconds;
  r.ringBlockCount = blocks;
  r.resumePos = resumePos;
  return r;
}

TEST(LoopResult, PlayControlAppliesWhatTheWindowThreadLeftAlone) {
  // Each track starts in resume order with 1 second and 8 blocks, so a row that returns with 4
  // seconds stands for a user's change: the loop's 2 seconds and 2 blocks are then both dropped
  // and 4 and 8 stay.
  const ResultCase cases[] = {
      {"a failed resume leaves the resume order", kPlayResume, 1, resultOf(true, -1, 0, 0, -1), kPlaySequence, 1, 8, 77},
      {"an order the user chose meanwhile stays", kPlayRandom, 1, resultOf(true, -1, 0, 0, -1), kPlayRandom, 1, 8, 77},
      {"GSM 6.10 rounds the seconds up", kPlayStep, 1, resultOf(false, kModeWav, 2, 2, -1), kPlayStep, 2, 2, 77},
      {"seconds the user chose meanwhile stay", kPlayStep, 4, resultOf(false, kModeWav, 2, 2, -1), kPlayStep, 4, 8, 77},
      {"no ring mode, no ring change", kPlayStep, 1, resultOf(false, -1, 16, 32, -1), kPlayStep, 1, 8, 77},
      {"the resume position is taken", kPlayResume, 1, resultOf(false, -1, 0, 0, 1234), kPlayResume, 1, 8, 1234},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_unique<PlayerState>();
    p->settings.playMode = kPlayResume;
    p->settings.resumePos = 77;
    p->settings.bufferSeconds[kModeWav] = 1;
    p->settings.ringBlockCount[kModeWav] = 8;
    // The snapshot has to be taken before the settings change below, since it is what tells a
    // user's change from an untouched value.
    const EngineSettings given = TakeEngineSettings(p->settings);
    EXPECT_TRUE(given.resume);
    p->settings.playMode = c.playModeNow;
    p->settings.bufferSeconds[kModeWav] = c.secondsNow;
    // With 500 here, a resumePos of 77 afterwards shows that ApplyLoopResult takes the position
    // from the result and not from this field.
    p->mp3.resumeAt = 500;
    ApplyLoopResult(*p, given, c.result);
    EXPECT_EQ(p->settings.playMode.load(), c.playModeAfter);
    EXPECT_EQ(p->settings.bufferSeconds[kModeWav].load(), c.secondsAfter);
    EXPECT_EQ(p->settings.ringBlockCount[kModeWav].load(), c.blocksAfter);
    EXPECT_EQ(p->settings.resumePos.load(), c.resumePosAfter);
    EXPECT_EQ(p->mp3.resumeAt.load(), -1);  // no loop keeps a position now
  }
}

TEST(LoopResult, AnExitWhileATrackPlaysKeepsItsResumePosition) {
  auto p = std::make_unique<PlayerState>();
  p->settings.resumePos = 40;
  // A resumeAt of -1 marks that no loop is running, so the stored 40 must not be overwritten.
  p->mp3.resumeAt = -1;
  TakeRunningResume(*p);
  EXPECT_EQ(p->settings.resumePos.load(), 40);  // no loop running
  p->mp3.resumeAt = 5000;
  TakeRunningResume(*p);
  EXPECT_EQ(p->settings.resumePos.load(), 5000);
}

TEST(LoopResult, TheSnapshotFollowsTheEffectsButNotTheTrackSettings) {
  auto p = std::make_unique<PlayerState>();
  p->settings.mediaMode = kModeMp3;
  p->settings.cacheSetting[kModeMp3] = 256;
  p->settings.stereoMode = 0;
  p->settings.eqBands[3] = 5;
  EngineSettings snapshot = TakeEngineSettings(p->settings);
  // Changed while the track plays: the snapshot must keep 256, while the effects set next to it
  // are followed.
  p->settings.cacheSetting[kModeMp3] = 512;
  p->settings.stereoMode = 3;
  p->settings.eqBands[3] = 9;
  p->settings.gainSteps[1] = 2;
  FollowEngineSettings(p->settings, snapshot);
  EXPECT_EQ(snapshot.cacheSetting[kModeMp3], 256);  // taken when the track started
  EXPECT_EQ(snapshot.stereoMode, 3);
  EXPECT_EQ(snapshot.eqBands[3], 9);
  EXPECT_EQ(snapshot.gainSteps[1], 2);
}

}  // namespace
