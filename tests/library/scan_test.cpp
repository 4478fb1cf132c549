// The folder scan: masks, recursion, the limits, the size word and the
// location bits of a storage card.
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "tests/library/library_fixture.h"

using ScanTest = LibraryTest;
using Names = std::vector<std::string>;

// A folder's own files are expected ahead of those in its subfolders. The mask ignores case, and
// folder.mp3 gets no entry although it matches; the scan still goes into it.
TEST_F(ScanTest, MaskRecursionAndEntryFields) {
  MakeFile("a.mp3", 1048576);
  MakeFile("B.MP3");
  MakeFile("notes.txt");
  MakeFile("Music/x.mp3", 10485760);
  MakeFile("Music/Deep/y.mp3");
  MakeFile("Music/folder.mp3/z.mp3");  // a folder that matches the mask

  ASSERT_EQ(Scan(u"*.mp3"), 0u);
  EXPECT_EQ(Paths(), (Names{"/a.mp3", "/B.MP3", "/Music/x.mp3", "/Music/Deep/y.mp3", "/Music/folder.mp3/z.mp3"}));
  const TrackEntry* a = TrackListEntry(list(), 0);
  EXPECT_EQ(a->folderLen, 1u);
  EXPECT_EQ(a->index, 0u);
  // The upper 16 bits hold whole megabytes, the lower 16 tenths. Exactly 1048576 bytes gives 1 and
  // 1, so a tenth is counted even without a remainder.
  EXPECT_EQ(a->sizeWord, 0x00010001u);  // 1.1 MB
  EXPECT_EQ(TrackListEntry(list(), 1)->sizeWord, 0x00000001u);  // 0 bytes: 0.1 MB
  const TrackEntry* x = TrackListEntry(list(), 2);
  EXPECT_EQ(x->sizeWord, 0x000A0001u);  // 10.1 MB
  EXPECT_EQ(x->folderLen, 7u);          // "/Music/"
  EXPECT_EQ(x->index, 2u);
  for (uint32_t i = 0; i < list().count; ++i) {
    EXPECT_EQ(list().offsets[i] % 4, 0u);
    EXPECT_EQ(TrackEntryLocation(*TrackListEntry(list(), i)), 0);
  }
  // Entries lie back to back, so the used area ends at the last offset plus the size for a
  // 23-character path.
  EXPECT_EQ(list().namesUsed, list().offsets[4] + trackEntrySize(23));  // "/Music/folder.mp3/z.mp3"
  EXPECT_EQ(list().flags & kTrackListFull, 0u);
}

TEST_F(ScanTest, PatternFolderAndSeparatorsAndNoRecursion) {
  MakeFile("Music/x.mp3");
  MakeFile("Music/Deep/y.mp3");
  thePlayer().settings.recurseOn = 0;
  ASSERT_EQ(Scan(u"\\Music\\*.mp3"), 0u);
  EXPECT_EQ(Paths(), (Names{"\\Music\\x.mp3"}));
  EXPECT_EQ(TrackListEntry(list(), 0)->folderLen, 7u);

  // Scans append to the list; without this the backslash entry would still head the next result.
  FreeTrackList(&list());
  thePlayer().settings.recurseOn = 1;
  ASSERT_EQ(Scan(u"/Music/*.mp3"), 0u);
  EXPECT_EQ(Paths(), (Names{"/Music/x.mp3", "/Music/Deep/y.mp3"}));
}

TEST_F(ScanTest, AFileNameAlsoFindsItsNamesakesBelow) {
  MakeFile("Music/song.mp3");
  MakeFile("Music/Live/song.mp3");
  MakeFile("Music/Live/other.mp3");
  // Without a wildcard, the pattern's last part still serves as the mask in subfolders.
  ASSERT_EQ(Scan(u"/Music/song.mp3"), 0u);
  EXPECT_EQ(Paths(), (Names{"/Music/song.mp3", "/Music/Live/song.mp3"}));
}

TEST_F(ScanTest, ErrorsAndArguments) {
  EXPECT_EQ(ScanFolder(nullptr, u"*.mp3", true), 87u);
  EXPECT_EQ(ScanFolder(&list(), nullptr, true), 87u);
  EXPECT_EQ(Scan(u"*.mp3"), 0u);  // nothing matches: not an error
  EXPECT_EQ(list().count, 0u);
  EXPECT_NE(list().names, nullptr);
  EXPECT_EQ(Scan(u"/missing/*.mp3"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(ScanTest, EntryCountLimitSetsTheFullBit) {
  // Six-digit numbers keep name order and number order the same. The paths are only 16 characters
  // long, so the count limit is reached well before the area limit.
  for (int i = 0; i < 4095; ++i) MakeFile("many/" + std::to_string(100000 + i) + ".mp3");
  MakeFile("many/sub/late.mp3");
  ASSERT_EQ(Scan(u"/many/*.mp3"), 0u);
  EXPECT_EQ(list().count, 4094u);
  EXPECT_NE(list().flags & kTrackListFull, 0u);
  // Counting from 100000, the 4094th file is 104093. The scan returns 0 all the same, so only the
  // flag tells that files were left out.
  EXPECT_EQ(Paths().back(), "/many/104093.mp3");
  // A full list takes nothing more.
  EXPECT_EQ(Scan(u"/many/sub/*.mp3"), 0u);
  EXPECT_EQ(list().count, 4094u);
}

// The sizes fit 12 bytes plus two for each character and the closing zero, rounded up to a
// multiple of 4: 207 characters give 428, 152 give 318 and so 320, 259 give 532. The file name
// lengths below depend on that layout.
TEST_F(ScanTest, EntryAreaLimitSetsTheFullBitAndNothingPassesTheArea) {
  // 1223 entries of 428 bytes ("/a/" + 204 characters) and one of 320
  // bytes fill the area to 523764, just below 524032 - 256; the next entry,
  // 532 bytes long, would start there and end 8 bytes past the 524288-byte
  // area. It is not added: the list is full.
  for (int i = 0; i < 1223; ++i) MakeFile("a/" + std::string(196, 'n') + std::to_string(1000 + i) + ".mp3");
  MakeFile("a/" + std::string(145, 'z') + ".mp3");
  const std::string deep = "b/" + std::string(120, 'd');
  MakeFile(deep + "/" + std::string(131, 'b') + ".mp3");  // 259 characters with the leading "/"
  thePlayer().settings.recurseOn = 0;
  ASSERT_EQ(Scan(u"/a/*.mp3"), 0u);
  EXPECT_EQ(list().count, 1224u);
  EXPECT_EQ(list().namesUsed, 523764u);
  EXPECT_EQ(list().flags & kTrackListFull, 0u);
  // A start at 523764 is still allowed, so here the entry's end decides: 523764 + 532 = 524296.
  ASSERT_EQ(Scan(Utf8ToUtf16("/" + deep + "/*.mp3").c_str()), 0u);
  EXPECT_EQ(list().count, 1224u);
  EXPECT_NE(list().flags & kTrackListFull, 0u);
  EXPECT_EQ(list().namesUsed, 523764u);

  // At or beyond 523776 nothing starts, whatever its size.
  FreeTrackList(&list());
  for (int i = 0; i < 1300; ++i) MakeFile("c/" + std::string(196, 'n') + std::to_string(1000 + i) + ".mp3");
  ASSERT_EQ(Scan(u"/c/*.mp3"), 0u);
  EXPECT_NE(list().flags & kTrackListFull, 0u);
  // Rounding up counts the starts below 523776: index 1223 starts at 1223 * 428 = 523444 and is
  // taken, the next would start at 523872. That makes 1224 entries.
  EXPECT_EQ(list().count, (523776u + 427u) / 428u);
  EXPECT_LT(list().offsets[list().count - 1], 523776u);
}

TEST_F(ScanTest, LongPathsAreSkipped) {
  const std::string deep(120, 'd');
  MakeFile(deep + "/" + deep + "/" + std::string(20, 'f') + ".mp3");  // 1+121+121+24 = 267 characters
  MakeFile(deep + "/ok.mp3");
  ASSERT_EQ(Scan(u"*.mp3"), 0u);
  EXPECT_EQ(Paths(), (Names{"/" + deep + "/ok.mp3"}));
}

TEST_F(ScanTest, StorageCardGetsBit31AndNetworkIsNeverEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a storage card needs root";
  // This creates the folders used as mount points. The mounts hide these files, so they are made
  // again afterwards.
  MakeFile("Card/a.mp3");
  MakeFile("NETWORK/n.mp3");
  MakeFile("plain.mp3");
  const std::string card = root_ + "/Card";
  const std::string net = root_ + "/NETWORK";
  if (mount("tarvo-card", card.c_str(), "tmpfs", 0, "size=1m") != 0 ||
      mount("tarvo-net", net.c_str(), "tmpfs", 0, "size=1m") != 0) {
    umount(card.c_str());
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  MakeFile("Card/a.mp3", 2000);
  MakeFile("Card/Sub/b.mp3");
  MakeFile("NETWORK/n.mp3");
  const DWORD r = Scan(u"*.mp3");
  // Results are copied now and checked after both umounts, because a failing ASSERT returns at
  // once and would leave the mounts in place.
  Names got = Paths();
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < list().count; ++i) words.push_back(TrackListEntry(list(), i)->sizeWord);
  // The card named directly: its files are not marked.
  FreeTrackList(&list());
  const DWORD direct = Scan(u"/Card/*.mp3");
  const uint32_t directWord = list().count > 0 ? TrackListEntry(list(), 0)->sizeWord : 0xFFFFFFFFu;
  umount(card.c_str());
  umount(net.c_str());

  ASSERT_EQ(r, 0u);
  EXPECT_EQ(got, (Names{"/plain.mp3", "/Card/a.mp3", "/Card/Sub/b.mp3"}));
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], 0x00000001u);
  EXPECT_EQ(words[1], 0x80000001u);
  // Bit 31 carries down into the card's subfolders; the other bits are the usual size word.
  EXPECT_EQ(words[2], 0x80000001u);
  EXPECT_EQ(direct, 0u);
  EXPECT_EQ(directWord, 0x00000001u);
}

TEST_F(ScanTest, ANamedFileIsAddedAsItIsNotAsAMask) {
  MakeFile("odd/a*b.mp3", 2000);
  // As a mask, a*b.mp3 would match this file too.
  MakeFile("odd/aXb.mp3");
  ASSERT_EQ(AddTrackFile(&list(), u"/odd/a*b.mp3"), 0u);
  EXPECT_EQ(Paths(), (Names{"/odd/a*b.mp3"}));
  EXPECT_EQ(TrackListEntry(list(), 0)->folderLen, 5u);
  EXPECT_EQ(TrackListEntry(list(), 0)->sizeWord, trackSizeWord(2000));
  EXPECT_EQ(AddTrackFile(&list(), u"/odd/none.mp3"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(AddTrackFile(&list(), u""), 87u);
  EXPECT_EQ(list().count, 1u);
}
