// The fixture of the offscreen player tests: a scratch device with
// generated tracks, loose colour comparisons for the 5-6-5 display, and the
// tabs found on a screenshot.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.h"
#include "tests/ui/player_harness.h"

namespace uitest {
// The display shows 5-6-5 colours: compare each component loosely.
inline bool near(uint32_t got, uint32_t want, int tolerance = 8) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = static_cast<int>((got >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

inline int countNear(const Screen& s, int left, int top, int right, int bottom, uint32_t colour, int tolerance = 8) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (near(s.at(x, y), colour, tolerance)) ++n;
  return n;
}

// The tabs are white buttons on the dark gradient: the runs of white in
// row 3 (above the text), left to right.
inline std::vector<std::pair<int, int>> tabRuns(const Screen& s) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int x = 0; x <= 240; ++x) {
    const bool white = x < 240 && near(s.at(x, 3), 0xFFFFFF, 4);
    if (white && start < 0) start = x;
    if (!white && start >= 0) {
      if (x - start >= 6) runs.emplace_back(start, x);
      start = -1;
    }
  }
  return runs;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    mkdir((player.root() + "/My Documents").c_str(), 0755);
  }
  std::string music(const std::string& name) const { return player.root() + "/My Documents/" + name; }
  void makeTracks(int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(uitest::MakeTrack(music("Track " + std::to_string(i + 1) + ".mp3"),
                                    "-r 44100 -c 2", "synth 2 sine " + std::to_string(300 + 100 * i), "-b 128"));
  }
  // Taps the middle of tab k (0 " W ", 1 STATUS, 2 EQUALIZER, 3 ID, 4 EX).
  void tapTab(const Screen& s, size_t k) {
    const auto runs = tabRuns(s);
    ASSERT_GT(runs.size(), k) << "tabs not found";
    player.Tap((runs[k].first + runs[k].second) / 2, 10);
  }

  Player player;
};

}  // namespace uitest
