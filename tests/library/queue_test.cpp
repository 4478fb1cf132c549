// The track list view as the play queue, on the real list view: numbering
// and renumbering, the playing track's tick, the sort keys, the header
// clicks (timed on the layer's clock), list loading from masks and
// playlists with its mode corrections and status texts.
#include "player/core/status_field.h"
#include "player/library/playlist.h"
#include "tests/app/play_control_fixture.h"

namespace {

std::vector<std::u16string> g_statusTexts;
void recordStatus(const WCHAR* text) { g_statusTexts.emplace_back(text); }

// Makes empty files with these names in `folder` of the root.
void MakeNamed(const std::string& root, const std::string& folder, const std::vector<std::string>& names,
               size_t bytes = 0) {
  std::filesystem::create_directories(root + "/" + folder);
  for (const std::string& n : names) {
    std::FILE* f = std::fopen((root + "/" + folder + "/" + n).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (bytes > 0) std::fseek(f, static_cast<long>(bytes - 1), SEEK_SET), std::fputc(0, f);
    std::fclose(f);
  }
}

void HeaderClick(int column) {
  PlayerState& p = thePlayer();
  NMHEADERW n{};
  n.hdr.hwndFrom = p.list.trackListHeader;
  n.hdr.idFrom = 0;
  n.hdr.code = HDN_ITEMCLICKW;
  n.iItem = column;
  SendMessageW(p.ui.mainWindow, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

std::string HeaderText() {
  WCHAR text[16] = {};
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT;
  c.pszText = text;
  c.cchTextMax = 16;
  SendMessageW(thePlayer().list.trackListView, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&c));
  return Utf16ToUtf8(text);
}

std::vector<std::string> NameColumn() {
  std::vector<std::string> out;
  for (int32_t i = 0; i < TrackItemCount(); ++i) {
    WCHAR text[300] = {};
    ListView_GetItemText(thePlayer().list.trackListView, i, 1, text, 300);
    out.push_back(Utf16ToUtf8(text));
  }
  return out;
}

}  // namespace

using QueueTest = PlayerFixture;
using Strings = std::vector<std::string>;

TEST_F(QueueTest, LoadNumbersTheWholeListAndShowsItsColumns) {
  MakeNamed(Root(), "q1", {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}, 1048576);
  MakeNamed(Root(), "q1/s", {"x.mp3"});
  SetStatusFieldPainter(recordStatus);
  g_statusTexts.clear();
  Load(u"/q1/*.mp3");
  SetStatusFieldPainter(nullptr);
  EXPECT_EQ(QueueColumn(), (Strings{" 1", " 2", " 3", " 4", " 5", " 6"}));
  EXPECT_EQ(thePlayer().control.queueCount, 6);
  EXPECT_EQ(NameColumn(), (Strings{"a", "b", "c", "d", "e", "x"}));
  EXPECT_EQ(ItemText(0, 2), " 1.1 ");
  EXPECT_EQ(ItemText(5, 2), " 0.1 ");
  EXPECT_EQ(g_statusTexts, (std::vector<std::u16string>{u"wait", u"load", u"       "}));
  // The compacted list: exactly the bytes in use.
  EXPECT_EQ(thePlayer().list.trackList.compacted, 1u);
}

TEST_F(QueueTest, UntickRenumbersAndTickAppends) {
  MakeNamed(Root(), "q2", {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"});
  Load(u"/q2/*.mp3");
  ASSERT_TRUE(SetItemCheckState(1, 1));
  EXPECT_EQ(QueueColumn(), (Strings{" 1", " ", " 2", " 3", " 4"}));
  EXPECT_EQ(thePlayer().control.queueCount, 4);
  ASSERT_TRUE(SetItemCheckState(1, 2));
  EXPECT_EQ(QueueColumn(), (Strings{" 1", " 5", " 2", " 3", " 4"}));
  EXPECT_EQ(thePlayer().control.queueCount, 5);
  // Direct calls: no number, beyond the list.
  ASSERT_TRUE(SetItemCheckState(3, 1));
  EXPECT_EQ(DequeueItem(3), 87u);
  EXPECT_EQ(DequeueItem(99), 87u);
  EXPECT_EQ(EnqueueItem(99), 87u);
}

TEST_F(QueueTest, ThePlayingTrackCannotBeTickedOrUnticked) {
  MakeNamed(Root(), "q3", {"a.mp3", "b.mp3", "c.mp3"});
  Load(u"/q3/*.mp3");
  PlayerState& p = thePlayer();
  p.control.currentTrack = static_cast<int32_t>(EntryOfItem(1)->index);
  p.control.playing = 1;
  EXPECT_FALSE(SetItemCheckState(1, 1));
  EXPECT_EQ(ItemCheckState(1), 2u);
  EXPECT_TRUE(SetItemCheckState(2, 1));  // another item may
  p.control.playing = 0;
  EXPECT_TRUE(SetItemCheckState(1, 1));
  EXPECT_EQ(QueueColumn(), (Strings{" 1", " ", " "}));
}

TEST_F(QueueTest, SortKeysAndTheHeaderCycle) {
  MakeNamed(Root(), "q4", {"b.mp3", "A.mp3", "x [Zed].mp3", "a [abba] 2.mp3"});
  MakeNamed(Root(), "q4", {"c.mp3"}, 3 << 20);
  Load(u"/q4/*.mp3");
  EXPECT_EQ(NameColumn(), (Strings{"a [abba] 2", "A", "b", "c", "x [Zed]"}));  // the layer lists by name
  HeaderClick(1);
  EXPECT_EQ(HeaderText(), "Q T");
  EXPECT_EQ(NameColumn(), (Strings{"a [abba] 2", "A", "b", "c", "x [Zed]"}));
  HeaderClick(1);
  EXPECT_EQ(HeaderText(), "Q A");
  EXPECT_EQ(NameColumn(), (Strings{"a [abba] 2", "x [Zed]", "A", "b", "c"}));
  // Queue order: queued items first in their numbers, the others after.
  ASSERT_TRUE(SetItemCheckState(0, 1));  // "a [abba] 2" unqueued
  HeaderClick(1);
  EXPECT_EQ(HeaderText(), "Q #");
  EXPECT_EQ(NameColumn().back(), "a [abba] 2");
  Strings numbers = QueueColumn();
  EXPECT_EQ(numbers, (Strings{" 1", " 2", " 3", " 4", " "}));
  HeaderClick(1);
  EXPECT_EQ(HeaderText(), "Q T");  // from 3 back to 1
  // A reload keeps the name order but not a queue order.
  thePlayer().settings.listSortKey = kSortQueue;
  Load(u"/q4/*.mp3");
  EXPECT_EQ(HeaderText(), "Q L");
  EXPECT_EQ(thePlayer().settings.listSortKey, 0);
  thePlayer().settings.listSortKey = kSortName;
  Load(u"/q4/*.mp3");
  EXPECT_EQ(HeaderText(), "Q T");
  EXPECT_EQ(NameColumn(), (Strings{"a [abba] 2", "A", "b", "c", "x [Zed]"}));
  // Size first, then the current key.
  HeaderClick(2);
  EXPECT_EQ(HeaderText(), "Q S");
  EXPECT_EQ(NameColumn(), (Strings{"a [abba] 2", "A", "b", "x [Zed]", "c"}));
  EXPECT_EQ(ItemText(4, 2), " 3.1 ");
}

TEST_F(QueueTest, CompareRulesOnEntries) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int key;
    int sign;
  } cases[] = {
      {u"A.mp3", u"b.mp3", kSortName, -1},
      {u"b.mp3", u"A.mp3", kSortName, 1},
      {u"x [Abba].mp3", u"a [Zed].mp3", kSortBracketed, -1},
      {u"a.mp3", u"b [Zed].mp3", kSortBracketed, 1},
      {u"z [Q].mp3", u"a [q].mp3", kSortBracketed, 1},  // equal brackets: the text before decides
      {u"a ]x[.mp3", u"b.mp3", kSortBracketed, -1},       // "]" before "[": whole names
      {u"A.mp3", u"b.mp3", 0, 0},
  };
  for (const Case& c : cases) {
    TrackEntry a{}, b{};
    a.folderLen = b.folderLen = 1;
    a.path[0] = b.path[0] = u'/';
    std::u16string na(c.a), nb(c.b);
    std::copy(na.begin(), na.end(), a.path + 1);
    std::copy(nb.begin(), nb.end(), b.path + 1);
    const int r = CompareTrackItems(reinterpret_cast<LPARAM>(&a), reinterpret_cast<LPARAM>(&b), c.key);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
  }
  TrackEntry small{}, large{};
  small.sizeWord = 0x80010000u;  // 1.0 MB on a card
  large.sizeWord = 0x00020000u;  // 2.0 MB
  EXPECT_LT(CompareTrackItems(reinterpret_cast<LPARAM>(&small), reinterpret_cast<LPARAM>(&large), kSortBySize), 0);
}

TEST_F(QueueTest, HeaderDoubleClickTicksOrUnticksAllOnTheLayerClock) {
  MakeNamed(Root(), "q5", {"a.mp3", "b.mp3", "c.mp3"});
  Load(u"/q5/*.mp3");
  PlayerState& p = thePlayer();
  p.control.listClicked = 0;
  HeaderClick(0);
  TestAdvanceClock(700);
  HeaderClick(0);  // 0.7 s: untick all (some were ticked)
  EXPECT_EQ(QueueColumn(), (Strings{" ", " ", " "}));
  EXPECT_EQ(p.control.queueCount, 0);
  EXPECT_EQ(p.control.listClicked, 1);
  HeaderClick(0);
  TestAdvanceClock(300);
  HeaderClick(0);  // 0.3 s: too fast, only remembered
  EXPECT_EQ(p.control.queueCount, 0);
  TestAdvanceClock(1200);
  HeaderClick(0);  // 1.2 s after the last: too slow
  EXPECT_EQ(p.control.queueCount, 0);
  TestAdvanceClock(600);
  HeaderClick(0);  // 0.6 s: tick all, in display order
  EXPECT_EQ(QueueColumn(), (Strings{" 1", " 2", " 3"}));
  // While playing the double click does nothing.
  p.control.playing = 1;
  HeaderClick(0);
  TestAdvanceClock(700);
  HeaderClick(0);
  p.control.playing = 0;
  EXPECT_EQ(p.control.queueCount, 3);
}

TEST_F(QueueTest, ManyTracksWhilePlayingCycleTheNameHeaderWithoutQueueOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%d.mp3", 1000 + i);
    names.push_back(name);
  }
  MakeNamed(Root(), "q6", names);
  PlayerState& p = thePlayer();
  p.settings.playMode = kPlayRandom;
  Load(u"/q6/*.mp3");
  EXPECT_EQ(p.settings.playMode, kPlayRandomRepeat);  // 250 or more in RND: RNK
  p.control.playing = 1;
  p.control.currentTrack = -1;
  HeaderClick(1);
  EXPECT_EQ(HeaderText(), "Q T");
  HeaderClick(1);
  EXPECT_EQ(HeaderText(), "Q A");
  HeaderClick(1);
  EXPECT_EQ(HeaderText(), "Q T");
  p.control.playing = 0;
}

TEST_F(QueueTest, ShortNamesShowNonameAndModeCorrections) {
  MakeNamed(Root(), "q7", {".mp3", "ab.mp3"});
  PlayerState& p = thePlayer();
  p.settings.mediaMode = kModeWav;
  p.settings.playMode = kPlayResume;
  Load(u"/q7/*.mp3");
  EXPECT_EQ(p.settings.playMode, kPlayStep);  // CNT in WAV mode: SEK
  EXPECT_EQ(NameColumn(), (Strings{"noname", "ab"}));
  p.settings.mediaMode = kModeMp3;
}

TEST_F(QueueTest, PlaylistLinesAreScannedInFileOrder) {
  MakeNamed(Root(), "pl/one", {"x.mp3", "y.mp3"});
  MakeNamed(Root(), "pl/two", {"song.mp3"});
  MakeNamed(Root(), "pl/two/live", {"song.mp3", "other.mp3"});
  const std::string text = "# my list\n\\pl\\two\\song.mp3\n  \\pl\\one\\x.mp3\n\\pl\\one\\*.mp3  \n\\nowhere\\*.mp3\n";
  std::FILE* f = std::fopen((Root() + "/pl/List.TXT").c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  Load(u"\\pl\\list.txt");
  EXPECT_EQ(thePlayer().list.playlist.isPlaylist[kModeMp3], 1);
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < thePlayer().list.trackList.count; ++i)
    paths.push_back(Utf16ToUtf8(TrackListEntry(thePlayer().list.trackList, i)->path));
  // The line naming one file also finds its namesake below (recursion on).
  EXPECT_EQ(paths, (Strings{"\\pl\\two\\song.mp3", "\\pl\\two\\live\\song.mp3", "\\pl\\one\\x.mp3", "\\pl\\one\\y.mp3"}));
  EXPECT_EQ(QueueColumn().size(), 4u);
  // A mask ending in .txt.mp3 is a mask.
  Load(u"\\pl\\list.txt.mp3");
  EXPECT_EQ(thePlayer().list.playlist.isPlaylist[kModeMp3], 0);
  EXPECT_EQ(thePlayer().list.trackList.count, 0u);
}
