// The read-ahead cache codes: which values are sizes, percentages or
// nothing, and the cache button's cycle through all of them.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "player/core/cache_settings.h"

namespace {

TEST(CacheSettings, ValuesAreSizesPercentagesOrNothing) {
  struct Case {
    int32_t v;
    bool size, percent;
  };
  const Case cases[] = {
      {0, false, true},      {16, true, false},     {25, false, true},     {32, true, false},
      {96, true, false},     {99, false, true},     {100, false, false},   {1024, true, false},
      {3072, true, false},   {4096, true, false},   {5120, true, false},   {4097, false, false},
      {3584, false, false},  {16384, true, false},  {17408, false, false}, {-1, false, false},
      {2, false, false},     {1536, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CacheSettingIsSize(c.v), c.size) << c.v;
    EXPECT_EQ(CacheSettingIsPercent(c.v), c.percent) << c.v;
    EXPECT_EQ(CacheSettingIsValid(c.v), c.size || c.percent) << c.v;
  }
}

// From 16 the button visits every valid setting once, in the panel's order,
// and comes back to 16; anything else starts again at 0 %.
TEST(CacheSettings, TheButtonCyclesThroughEverySetting) {
  std::vector<int32_t> seen;
  int32_t v = 16;
  do {
    seen.push_back(v);
    v = NextCacheSetting(v);
  } while (v != 16 && seen.size() < 100);
  const std::vector<int32_t> expected = {16,    32,    64,    96,    128,   256,   512,   1024,  2048,
                                         3072,  4096,  5120,  6144,  7168,  8192,  9216,  10240, 11264,
                                         12288, 13312, 14336, 15360, 16384, 0,     25,    50,    75,
                                         99};
  EXPECT_EQ(seen, expected);
  for (int32_t other : {-5, 1, 17, 100, 4097, 17408}) EXPECT_EQ(NextCacheSetting(other), 0) << other;
}

}  // namespace
