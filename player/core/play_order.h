// The play orders: how the play control thread takes the next track from
// the queue. One row per order, in the order of the stored value (the
// `play` setting), which is also the order the status panel cycles through.
// A new order is a row here and its rule in ChooseNextTrack.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/types.h"

enum : int32_t { kPlaySequence = 0, kPlayStep, kPlayRandom, kPlayRandomRepeat, kPlayResume };

struct PlayOrder {
  int32_t value;
  const WCHAR* panelText;  // the status panel's cell
  const char* toolName;    // as command-line tools name it
  const char* toolHelp;    // what it does, for a tool's help text
  // As the desktop's media-player interface shows it: whether the queue
  // repeats ("Playlist") or not ("None"), and whether it is taken at random.
  const char* loopStatus;
  bool shuffle;
};

inline constexpr PlayOrder kPlayOrders[] = {
    {kPlaySequence, u"SEQ", "seq", "in order, each once", "None", false},
    {kPlayStep, u"SEK", "sek", "step through, wraps and never ends", "Playlist", false},
    {kPlayRandom, u"RND", "rnd", "random, each once", "None", true},
    {kPlayRandomRepeat, u"RNK", "rnk", "random with repetition, never ends", "Playlist", true},
    {kPlayResume, u"CNT", "cnt", "resume the saved track (--settings; else seq)", "None", false},
};
constexpr int32_t kPlayOrderCount = static_cast<int32_t>(sizeof kPlayOrders / sizeof kPlayOrders[0]);

// The row of `value`; the first row for a value outside the table.
constexpr const PlayOrder& PlayOrderOf(int32_t value) {
  return value >= 0 && value < kPlayOrderCount ? kPlayOrders[value] : kPlayOrders[0];
}

// The value a tool's name stands for, -1 for none.
constexpr int32_t PlayOrderOfToolName(std::string_view name) {
  for (const PlayOrder& o : kPlayOrders) {
    if (name == o.toolName) return o.value;
  }
  return -1;
}

static_assert([] {
  for (int32_t i = 0; i < kPlayOrderCount; ++i) {
    if (kPlayOrders[i].value != i) return false;
  }
  return true;
}(), "each play order's row sits at its value");
