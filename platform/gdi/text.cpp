// Fonts and text: faces through FreeType, one-bit glyphs with the fonts'
// hinting (and their embedded bitmaps where they have them), GDI's text
// metrics and DrawTextW's layout.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/kernel/errors.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/gdi_internal.h"

namespace gdi_internal {

// A rendered character, kept unpacked at one byte per pixel so that DrawGlyph can index it
// directly.
struct Glyph {
  int left = 0;     // from the pen position to the bitmap's first column
  int top = 0;      // from the baseline up to the bitmap's first row
  int width = 0;
  int height = 0;
  int advance = 0;  // whole pixels, as GDI advances
  std::vector<uint8_t> bits;  // width x height, 1 where the glyph is set
};

// One font file opened at one pixel size, with its metrics and the glyphs rendered so far. It owns
// the FT_Face, so the face closes when the last shared_ptr goes.
struct FontFace {
  FT_Face face = nullptr;
  int ascent = 0;
  int descent = 0;
  int averageWidth = 0;
  int maxWidth = 0;
  std::unordered_map<char32_t, Glyph> glyphs;

  ~FontFace() {
    if (face) FT_Done_Face(face);
  }

  // Renders a character on first request and serves it from the cache afterwards. The returned
  // reference survives later insertions, since unordered_map does not move its elements. A control
  // character or a failed load is cached as an empty glyph with no advance, so it is not tried
  // again.
  const Glyph& Get(char32_t c) {
    auto it = glyphs.find(c);
    if (it != glyphs.end()) return it->second;
    Glyph g;
    if (c >= 0x20 && FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
      FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& b = slot->bitmap;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(b.width);
      g.height = static_cast<int>(b.rows);
      // FreeType advances are in 1/64 pixel; adding 32 rounds to the nearest pixel, so 480 (7.5
      // pixels) becomes 8.
      g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
      g.bits.resize(static_cast<size_t>(g.width) * g.height);
      for (int r = 0; r < g.height; ++r) {
        // Rows are found by pitch, in bytes, because FreeType may pad them beyond the glyph's
        // width.
        const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
        for (int col = 0; col < g.width; ++col) {
          // Mono bitmaps pack eight pixels to a byte, leftmost in the high bit: column 10 is bit 5
          // of byte 1. Other bitmaps are read as one byte per pixel and cut at half intensity.
          bool on = b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[col >> 3] >> (7 - (col & 7))) & 1
                                                       : row[col] >= 128;
          g.bits[static_cast<size_t>(r) * g.width + col] = on ? 1 : 0;
        }
      }
    }
    return glyphs.emplace(c, std::move(g)).first->second;
  }
};

namespace {

// Process-wide font state. pinned and found are indexed by the integer value of FaceRole; a pinned
// path takes precedence. open is keyed by file and em size, so roles that resolve to the same file
// share a face.
struct FaceStore {
  FT_Library library = nullptr;
  bool tried = false;
  std::string pinned[4];
  // What fontconfig found for each role, looked up once.
  std::string found[4];
  bool searched = false;
  // Faces stay open for the process: a program makes a handful of fonts.
  std::map<std::pair<std::string, int>, std::shared_ptr<FontFace>> open;
};

FaceStore& Store() {
  static FaceStore* store = new FaceStore;
  return *store;
}

// Starts FreeType once. After a failure it keeps answering null without trying again, and OpenFace
// then returns no face.
FT_Library Library() {
  FaceStore& s = Store();
  if (!s.tried) {
    s.tried = true;
    if (FT_Init_FreeType(&s.library) != 0) s.library = nullptr;
  }
  return s.library;
}

bool Readable(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Debian's fonts-wine keeps Tahoma in Wine's own folder, which the
// system's font configuration does not list; the player's private
// configuration adds it to the user's and the system's fonts.
constexpr const char* kWineFonts = "/usr/share/wine/fonts";

// A font can list several family names, for instance in different languages, so each is compared,
// ignoring case.
bool NamesFamily(FcPattern* font, const char* family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
  return false;
}

// The file of `family` in an upright face of normal width, bold or
// regular; empty when fontconfig knows no such face (it would otherwise
// offer its nearest other family, whose metrics the screen is not laid
// out for).
std::string MatchFace(FcConfig* config, const char* family, bool bold) {
  FcPattern* want = FcPatternCreate();
  FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(want, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(want, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(want, FC_WIDTH, FC_WIDTH_NORMAL);
  // Fontconfig expects both substitutions on a pattern before it is matched.
  FcConfigSubstitute(config, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(config, want, &result);
  FcPatternDestroy(want);
  if (font == nullptr) return std::string();
  std::string path;
  int weight = 0;
  int slant = 0;
  // The width starts as normal because a font without that property leaves it unset and should
  // still qualify. Weight and slant, by contrast, must be present.
  int width = FC_WIDTH_NORMAL;
  FcChar8* file = nullptr;
  FcPatternGetInteger(font, FC_WIDTH, 0, &width);
  // The match is only the nearest font, so every property is checked again. Bold accepts demibold
  // and heavier; regular accepts book to medium. An unreadable file is refused too, which lets
  // SearchFaces go on to the next family.
  if (NamesFamily(font, family) && FcPatternGetInteger(font, FC_WEIGHT, 0, &weight) == FcResultMatch &&
      FcPatternGetInteger(font, FC_SLANT, 0, &slant) == FcResultMatch && slant == FC_SLANT_ROMAN &&
      width == FC_WIDTH_NORMAL && (bold ? weight >= FC_WEIGHT_DEMIBOLD : weight >= FC_WEIGHT_BOOK && weight <= FC_WEIGHT_MEDIUM) &&
      FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && Readable(reinterpret_cast<const char*>(file)))
    path = reinterpret_cast<const char*>(file);
  // file points into this pattern, so the path has to be copied before the pattern is destroyed.
  FcPatternDestroy(font);
  return path;
}

// A null second family means that the role has no alternative, and it ends the search in
// SearchFaces.
struct FaceChoice {
  const char* families[2];
  bool bold;
};

// By role: the families in order of preference.
constexpr FaceChoice kFaceChoices[4] = {
    {{"Tahoma", "DejaVu Sans"}, false},
    {{"Tahoma", "DejaVu Sans"}, true},
    {{"DejaVu Sans Mono", nullptr}, false},
    {{"DejaVu Sans Mono", nullptr}, true},
};

// Every role is looked up at the first need, with a configuration that is
// released afterwards.
void SearchFaces(FaceStore& s) {
  // Set before the work starts, so a configuration that fails to load is not loaded again for each
  // font.
  s.searched = true;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return;
  FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(kWineFonts));
  for (int i = 0; i < 4; ++i)
    for (const char* family : kFaceChoices[i].families) {
      if (family == nullptr) break;
      s.found[i] = MatchFace(config, family, kFaceChoices[i].bold);
      if (!s.found[i].empty()) break;
    }
  FcConfigDestroy(config);
}

// Returns the pinned path if there is one, else the result of the single search. An empty string
// means that no face suits the role.
std::string FindFace(gdi::FaceRole role) {
  const int i = static_cast<int>(role);
  FaceStore& s = Store();
  if (!s.pinned[i].empty()) return s.pinned[i];
  if (!s.searched) SearchFaces(s);
  return s.found[i];
}

// Ascent and descent as Windows takes them: the OS/2 table's Windows
// metrics, scaled to the em size and rounded.
void SetMetrics(FontFace& f, int em) {
  FT_Face face = f.face;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // 2048 stands in when the face reports no em square, which keeps the divisions below from
  // dividing by zero.
  double upem = face->units_per_EM ? face->units_per_EM : 2048;
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    // For example, a Windows ascent of 1900 in a 2048-unit em at 16 pixels is 14.84, stored as 15.
    // Ascent and descent are rounded separately, so their sum can differ by a pixel from the
    // rounded total.
    f.ascent = static_cast<int>(std::lround(os2->usWinAscent * em / upem));
    f.descent = static_cast<int>(std::lround(os2->usWinDescent * em / upem));
  } else {
    // Without usable OS/2 values FreeType's own metrics are rounded up from 1/64 pixel: 909 (14.2
    // pixels) gives 15. The descender is negative below the baseline, hence the sign change.
    f.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    f.descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
  }
  f.maxWidth = static_cast<int>((face->size->metrics.max_advance + 32) >> 6);
  if (os2 && os2->xAvgCharWidth > 0)
    f.averageWidth = static_cast<int>(std::lround(os2->xAvgCharWidth * em / upem));
  else
    f.averageWidth = f.Get(U'x').advance;
}

}  // namespace

// Opens the role's face, or returns the one already open at that size. A positive cellHeight
// replaces emPixels; otherwise emPixels is the em size. Null means no file, no FreeType, or a face
// that cannot be opened or sized.
std::shared_ptr<FontFace> OpenFace(gdi::FaceRole role, int emPixels, LONG cellHeight) {
  std::string path = FindFace(role);
  FT_Library lib = Library();
  if (path.empty() || !lib) return nullptr;
  if (cellHeight > 0) {
    // A cell height: the em size whose ascent + descent make that height.
    FT_Face probe = nullptr;
    // The probe is opened only to read the design units; the size is not known until they have
    // been read.
    if (FT_New_Face(lib, path.c_str(), 0, &probe) != 0) return nullptr;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(probe, FT_SFNT_OS2));
    double upem = probe->units_per_EM ? probe->units_per_EM : 2048;
    double cell = os2 && os2->usWinAscent + os2->usWinDescent > 0 ? os2->usWinAscent + os2->usWinDescent
                                                                  : probe->height;
    // With 2000 units per em and a cell of 2400 units, a cell height of 24 gives an em of 20
    // pixels.
    emPixels = static_cast<int>(std::lround(cellHeight * upem / (cell > 0 ? cell : upem)));
    FT_Done_Face(probe);
  }
  // Clamped before the key is made, so requests beyond the range share the entry of the nearest
  // limit.
  emPixels = std::clamp(emPixels, 1, 400);
  FaceStore& s = Store();
  auto key = std::make_pair(path, emPixels);
  auto it = s.open.find(key);
  if (it != s.open.end()) return it->second;
  auto f = std::make_shared<FontFace>();
  if (FT_New_Face(lib, path.c_str(), 0, &f->face) != 0) {
    f->face = nullptr;
    return nullptr;
  }
  if (FT_Set_Pixel_Sizes(f->face, 0, static_cast<FT_UInt>(emPixels)) != 0) return nullptr;
  SetMetrics(*f, emPixels);
  // Stored only once the size and metrics are set, so a face that failed halfway is never served
  // from the cache.
  s.open[key] = f;
  return f;
}

std::shared_ptr<Font> DefaultFont() {
  auto font = std::make_shared<Font>();
  // Eight points at the display's resolution, rounded down: 8 * 96 / 72 gives 10 pixels. The face
  // may be null, which is why the text functions check font->face before using it.
  font->face = OpenFace(gdi::FaceRole::Regular, (8 * DisplayDotsPerInch()) / 72, 0);
  return font;
}

}  // namespace gdi_internal

using namespace gdi_internal;

namespace gdi {

std::string FaceFile(FaceRole role) {
  Guard g(Lock());
  return FindFace(role);
}

// Affects fonts created afterwards; existing ones keep the face they hold. An empty path removes
// the pin, and FindFace goes back to the searched file.
void PinFaceFile(FaceRole role, const std::string& path) {
  Guard g(Lock());
  Store().pinned[static_cast<int>(role)] = path;
}

namespace {
constexpr size_t kTraceLimit = 4096;
// Filled by DrawTextW while on is set, and emptied by TakeDrawnTexts, which leaves tracing on.
struct TextTrace {
  bool on = false;
  std::deque<DrawnText> records;
};
// Never destroyed: threads may draw during exit.
TextTrace& Trace() {
  static auto* t = new TextTrace;
  return *t;
}
}  // namespace

void StartTextTrace() {
  Guard g(Lock());
  Trace().on = true;
}

std::vector<DrawnText> TakeDrawnTexts() {
  Guard g(Lock());
  std::vector<DrawnText> out(Trace().records.begin(), Trace().records.end());
  Trace().records.clear();
  return out;
}

}  // namespace gdi

// Chooses one of four roles from weight and pitch alone; the face name in the LOGFONTW is not
// consulted. The caller gets a handle, or null with the last error set.
HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(87);  // ERROR_INVALID_PARAMETER
    return nullptr;
  }
  Guard g(Lock());
  bool bold = lf->lfWeight >= FW_SEMIBOLD;
  // The pitch is in the low two bits; the family bits above them are masked off.
  bool mono = (lf->lfPitchAndFamily & 3) == FIXED_PITCH;
  gdi::FaceRole role = mono ? (bold ? gdi::FaceRole::MonoBold : gdi::FaceRole::Mono)
                            : (bold ? gdi::FaceRole::Bold : gdi::FaceRole::Regular);
  // A negative height is an em size in pixels, and zero means the default of eight points. The
  // negation is done in 64 bits because the smallest LONG has no positive counterpart. A positive
  // height is a cell height and goes to OpenFace as its last argument.
  int em = lf->lfHeight < 0 ? static_cast<int>(std::min<int64_t>(-int64_t{lf->lfHeight}, 400))
                            : (8 * DisplayDotsPerInch()) / 72;
  auto font = std::make_shared<Font>();
  font->face = OpenFace(role, em, lf->lfHeight > 0 ? std::min<LONG>(lf->lfHeight, 500) : 0);
  if (!font->face) {
    SetLastError(2);  // ERROR_FILE_NOT_FOUND: no face file to open
    return nullptr;
  }
  font->underline = lf->lfUnderline != 0;
  // The weight is kept as requested for GetTextMetricsW, although drawing has only a regular and a
  // bold face: 500 is reported as 500 but drawn regular.
  font->weight = lf->lfWeight ? lf->lfWeight : FW_NORMAL;
  font->fixedPitch = mono;
  return reinterpret_cast<HFONT>(AddObject(font));
}

namespace {

// UTF-16 to code points; a lone surrogate becomes U+FFFD.
std::u32string Decode(LPCWSTR text, int count) {
  std::u32string out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

// Any negative count means that the text ends at its first zero unit, so text must not be null
// then. DrawTextW checks this before calling.
int Length(LPCWSTR text, int count) {
  if (count >= 0) return count;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

// Control characters take no room, which matches the drawing loop in DrawTextW that skips them.
int Advance(FontFace& f, char32_t c) { return c < 0x20 ? 0 : f.Get(c).advance; }

// Sums whole-pixel advances without kerning, so the result equals the distance the pen moves in
// DrawTextW.
int Extent(FontFace& f, const std::u32string& s, size_t from = 0, size_t to = std::u32string::npos) {
  int w = 0;
  to = std::min(to, s.size());
  for (size_t i = from; i < to; ++i) w += Advance(f, s[i]);
  return w;
}

// Draws a glyph at pen position x on the baseline (logical) in the pixel
// value, inside the DC's clip and, when given, the logical rectangle.
void DrawGlyph(DeviceContext& dc, const Glyph& g, int x, int baseline, uint32_t pixel, const RECT* limit) {
  Surface* s = Target(dc);
  if (!s || g.width == 0) return;
  RECT box{x + g.left, baseline - g.top, x + g.left + g.width, baseline - g.top + g.height};
  if (limit) box = Intersect(box, *limit);
  if (Empty(box)) return;
  RECT sbox = ToSurface(dc, box.left, box.top, box.right, box.bottom);
  // The surface position of the glyph's first column and row. Subtracting it from a surface pixel
  // gives the index into bits, even when clipping has cut off the left or top.
  int gx0 = x + g.left + dc.origin.x, gy0 = baseline - g.top + dc.origin.y;
  for (const RECT& e : dc.effective) {
    RECT c = Intersect(sbox, e);
    if (Empty(c)) continue;
    for (LONG row = c.top; row < c.bottom; ++row) {
      const uint8_t* bits = g.bits.data() + static_cast<size_t>(row - gy0) * g.width;
      uint32_t* out = s->Row(row);
      for (LONG col = c.left; col < c.right; ++col)
        if (bits[col - gx0]) out[col] = pixel;
    }
    // Only the clipped part is reported, and only for the screen; memory bitmaps have no damage to
    // track.
    if (s->isScreen) DamageScreen(c);
  }
}

struct Line {
  std::u32string text;
  std::vector<size_t> underlined;  // indexes into text
};

// "&x" underlines x, "&&" is "&", a trailing "&" is dropped.
Line StripPrefixes(const std::u32string& in) {
  // "&File" becomes "File" with index 0 underlined, and "A&&B" becomes "A&B" with none. The index
  // is taken before the character is appended, so it is the place that character will have.
  Line line;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == U'&' && i + 1 < in.size()) {
      ++i;
      if (in[i] != U'&') line.underlined.push_back(line.text.size());
    } else if (in[i] == U'&') {
      continue;
    }
    line.text.push_back(in[i]);
  }
  return line;
}

// Cuts the text into the lines to draw, moving the underline indexes so that they count from each
// line's start. At least one line comes back, even for empty text.
std::vector<Line> SplitLines(const Line& all, bool single, bool wordBreak, int width, FontFace& f) {
  std::vector<Line> lines;
  auto push = [&](size_t from, size_t to) {
    Line l;
    l.text = all.text.substr(from, to - from);
    for (size_t u : all.underlined)
      if (u >= from && u < to) l.underlined.push_back(u - from);
    lines.push_back(std::move(l));
  };
  if (single) {
    push(0, all.text.size());
    return lines;
  }
  size_t start = 0;
  const std::u32string& t = all.text;
  // i runs one past the end so that the last paragraph is closed like the others. Text ending in a
  // newline therefore gets an empty last line.
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != U'\n') continue;
    // Drops the CR of a CR LF pair. The i > start test keeps it from looking back into the
    // previous paragraph.
    size_t end = i > start && t[i - 1] == U'\r' ? i - 1 : i;
    if (!wordBreak) {
      push(start, end);
    } else {
      // Greedy fill: break at the last blank before the first character
      // that passes the width (blanks may hang over); a word wider than the
      // line stands alone.
      size_t lineStart = start;
      // With advances of 6 and a width of 30, "one two three" stops at the w of "two" (36), goes
      // back to the blank and yields "one", then "two", then "three", which fits exactly.
      while (lineStart < end) {
        size_t lastBlank = std::u32string::npos;
        int w = 0;
        size_t j = lineStart;
        for (; j < end; ++j) {
          int a = Advance(f, t[j]);
          if (t[j] == U' ')
            lastBlank = j;
          else if (w + a > width && j > lineStart)
            break;
          w += a;
        }
        if (j >= end) {
          push(lineStart, end);
          break;
        }
        size_t cut = lastBlank;
        if (cut == std::u32string::npos) {
          cut = j;
          while (cut < end && t[cut] != U' ') ++cut;
        }
        push(lineStart, cut);
        // The blanks at the break belong to neither line. Skipping them also moves past the cut,
        // so the loop always makes progress.
        lineStart = cut;
        while (lineStart < end && t[lineStart] == U' ') ++lineStart;
      }
      // The loop above yields nothing for an empty paragraph, so its blank line is added here.
      if (start == end) push(start, end);
    }
    start = i + 1;
  }
  return lines;
}

void Ellipsize(Line& line, int width, FontFace& f) {
  if (Extent(f, line.text) <= width) return;
  const std::u32string dots = U"...";
  // With advances of 6 and a width of 40, "Documents" (54) leaves room for 22, keeps three
  // characters and becomes "Doc..." at 36. If the dots alone are too wide, room is negative and
  // only the dots remain.
  int room = width - Extent(f, dots);
  size_t keep = 0;
  int w = 0;
  while (keep < line.text.size() && w + Advance(f, line.text[keep]) <= room) w += Advance(f, line.text[keep++]);
  line.text = line.text.substr(0, keep) + dots;
  // Marks on removed characters must go, or they would underline the dots.
  std::erase_if(line.underlined, [&](size_t u) { return u >= keep; });
}

}  // namespace

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || !tm || !dc->font || !dc->font->face) return FALSE;
  FontFace& f = *dc->font->face;
  *tm = TEXTMETRICW{};
  tm->tmHeight = f.ascent + f.descent;
  tm->tmAscent = f.ascent;
  tm->tmDescent = f.descent;
  FT_Face face = f.face;
  int em = face->size->metrics.y_ppem;
  // The part of the cell height beyond the em size, held at zero for fonts whose cell is smaller
  // than their em.
  tm->tmInternalLeading = std::max(0, tm->tmHeight - em);
  tm->tmAveCharWidth = f.averageWidth;
  tm->tmMaxCharWidth = f.maxWidth;
  tm->tmWeight = dc->font->weight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = DisplayDotsPerInch();
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmUnderlined = dc->font->underline ? 1 : 0;
  // TMPF_FIXED_PITCH set means *variable* pitch, as in Windows.
  tm->tmPitchAndFamily = static_cast<BYTE>((dc->font->fixedPitch ? 0x30 : 0x21) | 0x04);
  return TRUE;
}

// Measures the whole string into size whatever maxExtent is. With five advances of 6 and a limit
// of 20, fit is 3, size is 30 wide and dx gets 6, 12, 18; its other entries are left untouched.
// Without fit, the limit is ignored and dx is filled for all units.
BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx, SIZE* size) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || (!text && count != 0) || count < 0 || !dc->font || !dc->font->face) return FALSE;
  FontFace& f = *dc->font->face;
  int w = 0, fits = 0;
  // dx holds one entry per UTF-16 unit; a surrogate pair's two units share
  // the pair's extent.
  for (int i = 0; i < count; ++i) {
    char32_t c = text[i];
    bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    w += Advance(f, c);
    int units = pair ? 2 : 1;
    bool within = w <= maxExtent;
    // fits == i lets the count grow only as an unbroken run from the start. A surrogate pair is
    // counted whole or not at all.
    if (fit && within && fits == i) fits += units;
    for (int k = 0; k < units; ++k)
      if (dx && (!fit || within)) dx[i + k] = w;
    i += units - 1;
  }
  if (fit) *fit = fits;
  if (size) *size = SIZE{w, f.ascent + f.descent};
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
  // The limit of 0 has no effect, because both fit and dx are null.
  return GetTextExtentExPointW(hdc, text, count, 0, nullptr, nullptr, size);
}

// Decodes the text, resolves prefixes, splits it into lines and shortens them, then either
// measures or draws them. A bad argument or a font without a face gives 0.
int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* rect, UINT format) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || !rect || (!text && count != 0) || !dc->font || !dc->font->face) return 0;
  if (!InRange({rect->left, rect->top, rect->right, rect->bottom})) return 0;
  FontFace& f = *dc->font->face;
  std::u32string chars = Decode(text, Length(text, count));
  Line all;
  if (format & DT_NOPREFIX)
    all.text = std::move(chars);
  else
    all = StripPrefixes(chars);
  int width = rect->right - rect->left;
  bool single = (format & DT_SINGLELINE) != 0;
  std::vector<Line> lines = SplitLines(all, single, (format & DT_WORDBREAK) != 0, width, f);
  // Shortening comes before the DT_CALCRECT branch, so a measured rectangle is that of the text
  // with its dots.
  if (format & DT_END_ELLIPSIS)
    for (Line& l : lines) Ellipsize(l, width, f);
  int lineHeight = f.ascent + f.descent;
  int total = lineHeight * static_cast<int>(lines.size());

  // Measuring changes only right and bottom and draws nothing. The old width still mattered, as it
  // set the line breaks.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, Extent(f, l.text));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }

  int y = rect->top;
  // Vertical alignment applies to single-line text only, and centring wins over bottom. A 13-pixel
  // line in a height of 20 starts 3 below the top; a line taller than the rectangle starts above
  // it.
  if (single && (format & DT_VCENTER))
    y = rect->top + ((rect->bottom - rect->top - lineHeight) >> 1);
  else if (single && (format & DT_BOTTOM))
    y = rect->bottom - lineHeight;
  const RECT* limit = (format & DT_NOCLIP) ? nullptr : rect;
  gdi::TextTrace& trace = gdi::Trace();
  // Memory DCs are left out because their coordinates do not refer to the screen.
  const bool traced = trace.on && dc->type != DcType::Memory;
  RECT laidOut{0, 0, 0, 0};
  uint32_t ink = ToPixel(dc->textColor);
  uint32_t paper = ToPixel(dc->bkColor);
  for (const Line& l : lines) {
    int extent = Extent(f, l.text);
    int x = rect->left;
    if (format & DT_CENTER)
      x = rect->left + ((width - extent) >> 1);
    else if (format & DT_RIGHT)
      x = rect->right - extent;
    // The background covers just the line's own extent, not the whole rectangle, and must be
    // painted before the glyphs.
    if (dc->bkMode == OPAQUE) {
      RECT cell{x, y, x + extent, y + lineHeight};
      if (limit) cell = Intersect(cell, *limit);
      FillBox(*dc, cell, paper, R2_COPYPEN);
    }
    if (traced) {
      const RECT line{x, y, x + extent, y + lineHeight};
      // The first line replaces the zero rectangle; a union with it would wrongly pull in the
      // point (0, 0). Later lines widen the sides and extend the bottom.
      laidOut = (&l == &lines.front()) ? line : RECT{std::min(laidOut.left, line.left), laidOut.top,
                                                      std::max(laidOut.right, line.right), line.bottom};
    }
    int baseline = y + f.ascent;
    // The underline lies half the descent below the baseline, and at least one pixel: a descent of
    // 5 gives 2, a descent of 1 gives 1.
    int underlineY = baseline + std::max(1, f.descent / 2);
    int pen = x;
    for (size_t i = 0; i < l.text.size(); ++i) {
      char32_t c = l.text[i];
      int advance = Advance(f, c);
      if (c >= 0x20) DrawGlyph(*dc, f.Get(c), pen, baseline, ink, limit);
      bool under = dc->font->underline ||
                   std::find(l.underlined.begin(), l.underlined.end(), i) != l.underlined.end();
      // The bar is drawn one character at a time across its advance, so an underlined font gets a
      // continuous line; characters without an advance get none.
      if (under && advance) {
        RECT bar{pen, underlineY, pen + advance, underlineY + 1};
        if (limit) bar = Intersect(bar, *limit);
        FillBox(*dc, bar, ink, R2_COPYPEN);
      }
      pen += advance;
    }
    y += lineHeight;
  }
  if (traced) {
    // Trace records use screen coordinates, so the DC's origin is added to the logical rectangles.
    auto onScreen = [&](RECT r) {
      return RECT{r.left + dc->origin.x, r.top + dc->origin.y, r.right + dc->origin.x, r.bottom + dc->origin.y};
    };
    std::u16string drawn;
    for (const Line& l : lines)
      for (char32_t c : l.text) {
        if (c >= 0x10000) {
          // The reverse of Decode: U+1F600 goes back to D83D DE00. Lone surrogates were already
          // replaced, so they appear as U+FFFD.
          drawn += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
          drawn += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          drawn += static_cast<char16_t>(c);
        }
      }
    // The oldest record makes way before the new one is added, which keeps the trace within
    // kTraceLimit.
    if (trace.records.size() == gdi::kTraceLimit) trace.records.pop_front();
    trace.records.push_back({onScreen(*rect), onScreen(laidOut), drawn});
  }
  // With DT_VCENTER or DT_BOTTOM GDI answers how far below the rectangle's
  // top the text ends.
  if (single && (format & (DT_VCENTER | DT_BOTTOM))) return y - rect->top;
  return total;
}
