/*
 * Checks the kernel-style wide-string functions on 16-bit WCHAR text: copying, comparing,
 * searching, number parsing, UTF-8 conversion and printf-style formatting. The tests share no
 * state and can run in any order. Results held in raw buffers are mostly turned into
 * std::u16string first, so that assertions compare text and not addresses. Table-driven formats go
 * through wvsprintfW, while the length cap and the 8-bit variant call wsprintfW and wsprintfA
 * directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/wstr.h"

namespace {

std::u16string W(const WCHAR* s) { return std::u16string(s); }

TEST(WideStrings, CopyConcatenateAndLength) {
  WCHAR buf[32];
  EXPECT_EQ(wcslen(u""), 0u);
  EXPECT_EQ(wcscpy(buf, u"tarvo"), buf);
  EXPECT_EQ(wcslen(buf), 5u);
  wcscat(buf, u"\\v1");
  EXPECT_EQ(W(buf), u"tarvo\\v1");

  WCHAR pad[6];
  // The filler is nonzero, so a zero found later must have been written by wcsncpy.
  for (WCHAR& c : pad) c = u'#';
  wcsncpy(pad, u"ab", 5);
  EXPECT_EQ(W(pad), u"ab");
  EXPECT_EQ(pad[4], 0);    // padded with zeros up to n
  EXPECT_EQ(pad[5], u'#');  // and not beyond
  wcsncpy(pad, u"abcdefgh", 3);
  EXPECT_EQ(pad[2], u'c');
  EXPECT_EQ(pad[3], 0);  // left from before: no terminator is added
}

TEST(WideStrings, Comparisons) {
  struct Case {
    const WCHAR* a;
    const WCHAR* b;
    int exact;
    // Ignoring case can reverse an order: 'Z' (0x5A) sorts before 'a' (0x61), but "zebra" sorts
    // after "apple". U+00D7 and U+00F7 lie 0x20 apart like a Latin-1 case pair, yet must stay
    // different.
    int folded;
  } cases[] = {
      {u"abc", u"abc", 0, 0},     {u"abc", u"abd", -1, -1},   {u"ABC", u"abc", -1, 0},
      {u"abc", u"ab", 1, 1},      {u"Zebra", u"apple", -1, 1}, {u"\u00C4RGER", u"\u00E4rger", -1, 0},
      {u"\u0141", u"\u0142", -1, 0}, {u"\u00D7", u"\u00F7", -1, -1},
  };
  // Only the sign of a comparison is checked, so its magnitude may vary.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(wcscmp(c.a, c.b)), c.exact) << Utf16ToUtf8(c.a) << " vs " << Utf16ToUtf8(c.b);
    EXPECT_EQ(sign(_wcsicmp(c.a, c.b)), c.folded);
  }
  // Six units cover "MUSIC\"; the seventh is where 'a' meets 'b'.
  EXPECT_EQ(_wcsnicmp(u"MUSIC\\a.mp3", u"music\\b.mp3", 6), 0);
  EXPECT_NE(_wcsnicmp(u"MUSIC\\a.mp3", u"music\\b.mp3", 7), 0);
  EXPECT_EQ(wcsncmp(u"abX", u"abY", 2), 0);
}

TEST(WideStrings, Searching) {
  const WCHAR* s = u"\\Storage Card\\music\\a.mp3";
  // The leading backslash, the 12 units of "Storage Card" and one more backslash put "music" at 14
  // and the next backslash at 19.
  EXPECT_EQ(wcsstr(s, u"music"), s + 14);
  EXPECT_EQ(wcsstr(s, u"MUSIC"), nullptr);
  EXPECT_EQ(wcsstr(s, u""), s);
  EXPECT_EQ(wcschr(s, u'\\'), s);
  EXPECT_EQ(wcsrchr(s, u'\\'), s + 19);
  EXPECT_EQ(wcschr(s, u'#'), nullptr);
  // The terminator counts as part of the searched string.
  EXPECT_EQ(wcschr(s, 0), s + wcslen(s));
  WCHAR buf[8] = u"a.b.c";
  *wcsrchr(buf, u'.') = 0;
  EXPECT_EQ(W(buf), u"a.b");
}

TEST(WideStrings, NumbersFromText) {
  EXPECT_EQ(_wtoi(u"  42x"), 42);
  EXPECT_EQ(_wtoi(u"-17"), -17);
  EXPECT_EQ(_wtoi(u"+8"), 8);
  EXPECT_EQ(_wtoi(u"x1"), 0);
  EXPECT_EQ(_wtol(u"4001"), 4001);
}

TEST(WideStrings, Utf8RoundTrip) {
  // One character for each UTF-8 length from one to four bytes; the last is a surrogate pair in
  // UTF-16.
  std::u16string mixed = u"a\u00E9\u20AC\U0001F3B5z";
  std::string utf8 = Utf16ToUtf8(mixed);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z");
  EXPECT_EQ(Utf8ToUtf16(utf8), mixed);
  // Invalid bytes of a host name survive both ways.
  std::string raw = "x\xFF\xC3(y\xE2\x82";
  std::u16string wide = Utf8ToUtf16(raw);
  // None of the seven bytes decodes except as ASCII, so each gives one unit. An invalid byte b
  // becomes 0xDC00 + b, as 0xFF becomes 0xDCFF, which lets the way back restore it.
  EXPECT_EQ(wide.size(), 7u);
  EXPECT_EQ(wide[1], 0xDCFF);
  EXPECT_EQ(Utf16ToUtf8(wide), raw);
  // Overlong forms are not decoded.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF")[0], 0xDCC0);
  // A lone high surrogate becomes U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// Arguments must match the format's types, since varargs are not converted to them. The buffer
// leaves room beyond the 1023-unit output cap, and the returned count must exclude the terminator.
std::u16string FormatW(const WCHAR* fmt, ...) {
  WCHAR buf[1100];
  va_list args;
  va_start(args, fmt);
  int n = wvsprintfW(buf, fmt, args);
  va_end(args);
  EXPECT_EQ(static_cast<size_t>(n), wcslen(buf));
  return buf;
}

TEST(WideFormat, FormatTable) {
  const WCHAR* wide = u"Wide";
  const char* narrow = "Narrow";
  struct Row {
    std::u16string got;
    std::u16string want;
  } rows[] = {
      {FormatW(u"%u", 4294967295u), u"4294967295"},
      {FormatW(u"%d", -42), u"-42"},
      {FormatW(u"%i", 7), u"7"},
      {FormatW(u"%x", 0xBEEFu), u"beef"},
      {FormatW(u"%X", 0xBEEFu), u"BEEF"},
      {FormatW(u"%#x", 255u), u"0xff"},
      {FormatW(u"%08X", 0x1Fu), u"0000001F"},
      {FormatW(u"%5d|", -3), u"   -3|"},
      {FormatW(u"%-5d|", -3), u"-3   |"},
      {FormatW(u"%05d", -3), u"-0003"},
      {FormatW(u"%u.%.2u", 3u, 5u), u"3.05"},
      {FormatW(u"%.2u", 123u), u"123"},
      {FormatW(u"%6.3u|", 7u), u"   007|"},
      {FormatW(u"%lu %ld", 4001u, -1), u"4001 -1"},
      {FormatW(u"%hd", 65535), u"-1"},
      {FormatW(u"%s/%S", wide, narrow), u"Wide/Narrow"},
      {FormatW(u"%ls/%hs", wide, narrow), u"Wide/Narrow"},
      {FormatW(u"[%6s][%-6s]", u"ab", u"cd"), u"[    ab][cd    ]"},
      {FormatW(u"%.3s", u"abcdef"), u"abc"},
      {FormatW(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)"},
      {FormatW(u"%c%c%C", int(u'\u00E9'), int(u'x'), int('y')), u"\u00E9xy"},
      {FormatW(u"100%%"), u"100%"},
      {FormatW(u"rc=%u [rc=%d][0x%X]", 87u, 87, 87u), u"rc=87 [rc=87][0x57]"},
      {FormatW(u"%q"), u"%q"},
      {FormatW(u"end%"), u"end%"},
      {FormatW(u"%.0u|", 0u), u"|"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << Utf16ToUtf8(r.want);
}

TEST(WideFormat, PointerAtFullWidth) {
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABC));
  std::u16string s = FormatW(u"%p", p);
  // Two digits per byte: with 8-byte pointers, 13 zeros and then "ABC", without a 0x prefix.
  EXPECT_EQ(s.size(), sizeof(void*) * 2);
  EXPECT_EQ(s.substr(s.size() - 3), u"ABC");
  EXPECT_EQ(s.find_first_not_of(u'0'), s.size() - 3);
}

TEST(WideFormat, OutputStopsAt1023Units) {
  std::u16string longText(2000, u'a');
  WCHAR buf[1100];
  // Marks the unit just past the terminator at 1023, so an overrun by one would show.
  buf[1024] = u'#';
  int n = wsprintfW(buf, u"%s", longText.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(buf[1023], 0);
  EXPECT_EQ(buf[1024], u'#');
}

TEST(WideFormat, EightBitFormat) {
  char buf[64];
  // In an 8-bit format %S takes wide text, the reverse of its meaning in the wide formats above.
  EXPECT_EQ(wsprintfA(buf, "%s=%S:%04u:%c", "key", u"\u0141W", 9u, 'z'), 13);
  // Wide text keeps the low byte of each unit: U+0141 becomes 0x41.
  EXPECT_STREQ(buf, "key=AW:0009:z");
  // The h and l prefixes fix the argument's width whichever variant formats it.
  wsprintfA(buf, "%hs|%ls|%-3x|", "n", u"w", 10u);
  EXPECT_STREQ(buf, "n|w|a  |");
}

}  // namespace
