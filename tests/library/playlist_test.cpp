// Playlist files: comments, blanks, the line limits, and the mask test.
#include <string>

#include "tests/library/library_fixture.h"

using PlaylistTest = LibraryTest;

namespace {

// Each offset marks the start of a zero-terminated line within one shared buffer. Copying the
// lines into strings keeps them valid after the next ReadPlaylist replaces the store.
std::vector<std::string> StoredLines() {
  const PlaylistStore& s = thePlayer().list.playlist;
  std::vector<std::string> out;
  for (uint32_t i = 0; i < s.lineCount; ++i) out.emplace_back(s.lines + s.lineOffsets[i]);
  return out;
}

}  // namespace

TEST_F(PlaylistTest, CommentsBlanksAndTrailingBlanks) {
  WriteText("list.txt",
            "# a comment\n"
            "\n"
            "   \\Music\\indented.mp3\n"
            "\tTabbed.mp3\n"
            "\\Music\\*.mp3   \t\r\n"
            "\\caf\xE9.mp3\n"
            "last-line-without-end");
  EXPECT_EQ(ReadPlaylist(thePlayer().list.playlist, u"\\list.txt"), 0u);
  // Lines that begin with a space or tab are dropped whole, not trimmed; only trailing blanks and
  // the line end are cut. The byte E9 comes through unconverted.
  EXPECT_EQ(StoredLines(), (std::vector<std::string>{"\\Music\\*.mp3", "\\caf\xE9.mp3", "last-line-without-end"}));
  const PlaylistStore& s = thePlayer().list.playlist;
  EXPECT_EQ(s.bytes, 65536u);
  // Read again: the store is replaced, not appended to.
  EXPECT_EQ(ReadPlaylist(thePlayer().list.playlist, u"/LIST.TXT"), 0u);
  EXPECT_EQ(StoredLines().size(), 3u);
}

TEST_F(PlaylistTest, LimitsOfLinesAndMissingFile) {
  std::string text;
  // At about ten bytes a line, the text stays far below the work area's size, so only the line
  // count can stop the reading.
  for (int i = 0; i < 2000; ++i) text += "\\f" + std::to_string(i) + ".mp3\n";
  WriteText("big.txt", text);
  ReadPlaylist(thePlayer().list.playlist, u"\\big.txt");
  const std::vector<std::string> lines = StoredLines();
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines.front(), "\\f0.mp3");
  EXPECT_EQ(lines.back(), "\\f1023.mp3");

  // A line longer than the 512-byte buffer arrives in pieces, each a line.
  WriteText("long.txt", std::string(600, 'x') + "\n");
  ReadPlaylist(thePlayer().list.playlist, u"\\long.txt");
  const std::vector<std::string> pieces = StoredLines();
  ASSERT_EQ(pieces.size(), 2u);
  // 511 characters and the terminator fill the buffer, leaving 600 - 511 = 89 for the second
  // piece.
  EXPECT_EQ(pieces[0].size(), 511u);
  EXPECT_EQ(pieces[1].size(), 89u);

  // 256 KB: the work area takes lines while 512 more bytes still fit.
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += std::string(500, static_cast<char>('a' + i % 26)) + "\n";
  WriteText("wide.txt", wide);
  ReadPlaylist(thePlayer().list.playlist, u"\\wide.txt");
  // Room is checked before each line: after 522 lines, 261522 + 512 fits in 262144, so one more is
  // taken; after 523, 262023 + 512 does not.
  EXPECT_EQ(StoredLines().size(), 523u);  // 523 * 501 + 512 <= 262144 < 524 * 501 + 512

  // A failed open must also empty the store, or the previous list's lines would remain.
  ReadPlaylist(thePlayer().list.playlist, u"\\none.txt");
  EXPECT_EQ(StoredLines().size(), 0u);
  EXPECT_EQ(thePlayer().list.playlist.bytes, 0u);
}

TEST_F(PlaylistTest, MaskNamesAPlaylistOnlyByItsLastFourCharacters) {
  EXPECT_TRUE(IsPlaylistMask(u"\\lists\\ROCK.TXT"));
  EXPECT_TRUE(IsPlaylistMask(u"a.txt"));
  EXPECT_FALSE(IsPlaylistMask(u"a.txt.mp3"));
  // Shorter than the four-character ending, so there is no suffix to compare.
  EXPECT_FALSE(IsPlaylistMask(u"txt"));
  EXPECT_FALSE(IsPlaylistMask(u"*.mp3"));
}
