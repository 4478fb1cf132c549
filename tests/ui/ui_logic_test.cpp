// The user interface's arithmetic and text rules: meter scales, lamp and
// peak-hold timing, the mask editor's extension rules, the options' cycles
// and the command-line colour switches.

#include <gtest/gtest.h>

#include <string>

#include "player/app/startup.h"
#include "player/core/player_state.h"
#include "player/ui/meters.h"
#include "player/ui/sliders.h"

namespace {

TEST(UiMeters, NeedleAndBarScalesAtTheirEdges) {
  struct Case {
    uint32_t peak;
    int32_t needle, mono, stereo;
  };
  // Most rows come in pairs on either side of a step, so a threshold that moves by one fails: peak
  // 449 still gives mono 1 and 450 gives 2, while 1965 gives needle 1 and 1966 gives 3.
  const Case cases[] = {
      {0, 0, 0, 0},          {1, 1, 1, 1},          {449, 1, 1, 1},        {450, 1, 2, 1},
      {1965, 1, 4, 1},       {1966, 3, 4, 1},       {5499, 7, 5, 1},       {5500, 10, 6, 2},
      {10999, 15, 7, 2},     {11000, 20, 8, 3},     {20999, 34, 9, 3},     {21000, 34, 9, 4},
      {45999, 64, 12, 7},    {46000, 72, 13, 7},    {47000, 80, 14, 8},    {65534, 96, 16, 8},
      {65535, 104, 17, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needleOffset(c.peak), c.needle) << c.peak;
    EXPECT_EQ(barLevelMono(c.peak), c.mono) << c.peak;
    EXPECT_EQ(barLevelStereo(c.peak), c.stereo) << c.peak;
  }
}

TEST(UiMeters, ClipLampTurnsGreenAfterNineUpdatesAndOffInSilence) {
  // A peak offset of 104 loads the count with 10, and eight updates at 50 take it down one at a
  // time to 2. The ninth reaches 1, where it stays until an update with 0 clears it.
  int32_t n = nextLampCount(0, 104);
  EXPECT_EQ(n, 10);
  for (int i = 0; i < 8; ++i) n = nextLampCount(n, 50);
  EXPECT_EQ(n, 2);  // still red
  n = nextLampCount(n, 50);
  EXPECT_EQ(n, 1);  // green while signal remains
  EXPECT_EQ(nextLampCount(n, 50), 1);
  EXPECT_EQ(nextLampCount(n, 0), 0);
}

TEST(UiMeters, NeedlesFallInStepsOfFourThreeTwo) {
  EXPECT_EQ(needleFall(104), 4);
  EXPECT_EQ(needleFall(53), 4);
  EXPECT_EQ(needleFall(52), 3);
  EXPECT_EQ(needleFall(33), 3);
  EXPECT_EQ(needleFall(32), 2);
  // From full scale to rest without overshooting.
  int32_t tip = 104;
  int updates = 0;
  while (tip > 0) {
    tip = std::max(0, tip - needleFall(tip));
    ++updates;
  }
  // From 104, 13 steps of 4 reach 52, 7 steps of 3 reach 31, and 16 steps of 2 reach 0; the last
  // starts at 1 and is cut off at 0 by the max.
  EXPECT_EQ(updates, 13 + 7 + 16);
}

TEST(UiMeters, BarPeakIsHeldThenFallsOneSegmentPerUpdate) {
  // barPeakHold updates both variables in place, so they must carry over from one call to the
  // next.
  int32_t held = -1;
  int32_t countdown = 0;
  barPeakHold(8, held, countdown);
  EXPECT_EQ(held, 8);
  EXPECT_EQ(countdown, 5);
  std::vector<int32_t> seen;
  for (int i = 0; i < 10; ++i) {
    barPeakHold(2, held, countdown);
    seen.push_back(held);
  }
  // Held for three more updates, falling from the fourth (about 320 ms at
  // 80 ms), until it reaches the level.
  const std::vector<int32_t> want{8, 8, 8, 7, 6, 5, 4, 3, 0, 2};
  EXPECT_EQ(seen, want);
}

std::u16string mask(const char16_t* typed, int mode) {
  // Zero-filled, because the conversion to a string on return stops at the first null.
  WCHAR out[kPathChars] = {};
  normalizeMask(typed, mode, out);
  return out;
}

TEST(UiMaskEditor, ExtensionRules) {
  EXPECT_EQ(mask(u"zep", kModeMp3), u"*.mp3");
  EXPECT_EQ(mask(u"*zep*", kModeMp3), u"*zep*.mp3");
  EXPECT_EQ(mask(u"*zep*   ", kModeMp3), u"*zep*.mp3");
  EXPECT_EQ(mask(u"\\lists\\road.TXT", kModeMp3), u"\\lists\\road.TXT");
  EXPECT_EQ(mask(u"*live*.MP3\t", kModeMp3), u"*live*.MP3");
  EXPECT_EQ(mask(u"*live*.mp3", kModeWav), u"*live*.mp3.wav");
  EXPECT_EQ(mask(u"a.wa", kModeWav), u"*.wav");
  EXPECT_EQ(mask(u"", kModeWav), u"*.wav");
}

TEST(UiOptions, InitialLoadAndSleepCycles) {
  int32_t kb = 128;
  std::vector<int32_t> loads;
  // The assignment inside the call feeds each result into the next round; after 256 the cycle
  // wraps to 32.
  for (int i = 0; i < 6; ++i) loads.push_back(kb = nextInitialLoadKb(kb));
  EXPECT_EQ(loads, (std::vector<int32_t>{192, 256, 32, 64, 96, 128}));
  // A value between two steps moves to the next larger one.
  EXPECT_EQ(nextInitialLoadKb(100), 128);

  EXPECT_EQ(nextSleepMinutes(-1), 15);
  EXPECT_EQ(nextSleepMinutes(0), 15);
  // The argument is in seconds and the result in minutes, with -1 for off: 2220 s is 37 minutes,
  // so the next step is 45.
  EXPECT_EQ(nextSleepMinutes(37 * 60), 45);
  EXPECT_EQ(nextSleepMinutes(15 * 60), 30);
  EXPECT_EQ(nextSleepMinutes(180 * 60), 240);
  EXPECT_EQ(nextSleepMinutes(240 * 60), -1);
  // A running timer counts down: 29:55 left is still the 30-minute step.
  EXPECT_EQ(nextSleepMinutes(30 * 60 - 5), 45);
}

TEST(UiStartup, ColourSwitchesAndNumbers) {
  auto p = std::make_unique<PlayerState>();
  ApplySwitches(u"x -vu:FF0000,00FF00 -lv:123456/ABCDEF -mc:512 -hwb:1 -noi:1 -mc:64", *p);
  // The switch is typed as RRGGBB but stored with red in the low byte, so FF0000 becomes 0x0000FF.
  EXPECT_EQ(p->settings.vuOkColor, 0x0000FF);
  EXPECT_EQ(p->settings.vuPeakColor, 0x00FF00);
  EXPECT_EQ(p->settings.listTextColor, 0x563412);
  EXPECT_EQ(p->settings.listBackColor, 0xEFCDAB);
  EXPECT_EQ(p->settings.minCacheKb, 512);  // the first occurrence counts
  EXPECT_EQ(p->settings.hwButtons, 1);
  EXPECT_EQ(p->settings.noIcon, 1);
  // No switch names this setting, so it keeps its initial -1.
  EXPECT_EQ(p->settings.hybridv, -1);

  auto q = std::make_unique<PlayerState>();
  ApplySwitches(u"-vu:FF00,00FF00", *q);  // not six digits: left alone
  EXPECT_EQ(q->settings.vuOkColor, -1);
}

}  // namespace
