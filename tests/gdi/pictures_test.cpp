// The picture decoder of imgdecmp.dll over fixtures made by ffmpeg at test
// time, and the program's registered icons and bitmaps.
#include <cstring>

#include "platform/kernel/errors.h"
#include "platform/gdi/imgdecmp.h"
#include "platform/gdi/resources.h"
#include "tests/gdi/canvas.h"
#include "tests/support/support.h"

namespace {

using gditest::At;
using gditest::Canvas;
using gditest::Ink;

struct Source {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  int calls = 0;
};

DWORD Read(LPSTR buffer, DWORD max, LPARAM param) {
  Source* s = reinterpret_cast<Source*>(param);
  ++s->calls;
  size_t n = std::min<size_t>(max, s->bytes.size() - s->at);
  if (n) std::memcpy(buffer, s->bytes.data() + s->at, n);
  s->at += n;
  return static_cast<DWORD>(n);
}

int g_progress = 0;

// A header followed by zeros up to `size` bytes.
std::vector<uint8_t> Padded(std::initializer_list<uint8_t> head, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::copy(head.begin(), head.end(), bytes.begin());
  return bytes;
}

// The player's record: a 1024-byte buffer, scale 100, at most 240 x 180.
HRESULT Decode(Source& src, HBITMAP* out, int maxW = 240, int maxH = 180, int scale = 100,
               COLORREF transparent = 0xFFFFFFFFu) {
  static BYTE buffer[1024];
  DecompressImageInfo info{};
  info.dwSize = 60;
  info.pbBuffer = buffer;
  info.dwBufferMax = sizeof buffer;
  info.phBM = out;
  info.iBitDepth = 16;
  info.lParam = reinterpret_cast<LPARAM>(&src);
  info.iScale = scale;
  info.iMaxWidth = maxW;
  info.iMaxHeight = maxH;
  info.pfnGetData = Read;
  info.pfnImageProgress = [](IImageRender*, BOOL complete, LPARAM) { g_progress += complete ? 1 : 0; };
  info.crTransparentOverride = transparent;
  return DecompressImageIndirect(&info);
}

// Blits the bitmap to the screen's top-left and answers its size.
SIZE Show(HDC screen, HBITMAP bm) {
  BITMAP info{};
  GetObjectW(bm, sizeof info, &info);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, bm);
  BitBlt(screen, 0, 0, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  return SIZE{info.bmWidth, info.bmHeight};
}

bool Near(uint32_t p, uint32_t want, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

struct PictureCase {
  const char* file;
  const char* size;
  int width;
  int height;
  int tolerance;  // lavfi's colours pass through YUV; JPEG is lossy
};

// Red left half, blue right half, made by ffmpeg in each format; scaled
// down to fit 240 x 180 with the aspect ratio kept.
TEST(GdiPictures, DecodesBmpGifJpegAndFitsTheLimits) {
  TARVO_REQUIRE_PROGRAM("ffmpeg");
  const PictureCase cases[] = {
      {"wide.bmp", "400x100", 240, 60, 4},
      {"tall.gif", "120x360", 60, 180, 4},
      {"big.jpg", "480x360", 240, 180, 40},
      {"small.bmp", "100x50", 100, 50, 4},  // never enlarged
  };
  std::string dir = testsupport::scratchDir();
  for (const PictureCase& pc : cases) {
    SCOPED_TRACE(pc.file);
    std::string path = dir + "/" + pc.file;
    std::string half = std::string(pc.size);
    int w = std::stoi(half), h = std::stoi(half.substr(half.find('x') + 1));
    std::string halfSize = std::to_string(w / 2) + "x" + std::to_string(h);
    ASSERT_EQ(0, testsupport::run("ffmpeg -v error -y -f lavfi -i color=c=red:s=" + halfSize +
                                  " -f lavfi -i color=c=blue:s=" + halfSize +
                                  " -filter_complex hstack -frames:v 1 -pix_fmt " +
                                  (std::strstr(pc.file, ".jpg") ? "yuvj444p" : std::strstr(pc.file, ".gif") ? "pal8" : "bgr24") +
                                  " " + testsupport::shellQuote(path)));
    Source src;
    src.bytes = testsupport::readFile(path);
    ASSERT_GT(src.bytes.size(), 0u);
    Canvas c(24);
    HBITMAP bm = nullptr;
    g_progress = 0;
    ASSERT_EQ(S_OK, Decode(src, &bm));
    EXPECT_EQ(g_progress, 1);
    // Read in 1024-byte pieces until the callback answers 0.
    EXPECT_EQ(src.calls, static_cast<int>((src.bytes.size() + 1023) / 1024 + 1));
    SIZE size = Show(c.dc, bm);
    EXPECT_EQ(size.cx, pc.width);
    EXPECT_EQ(size.cy, pc.height);
    EXPECT_TRUE(Near(At(2, pc.height / 2), 0xFF0000, pc.tolerance)) << std::hex << At(2, pc.height / 2);
    EXPECT_TRUE(Near(At(pc.width - 3, pc.height / 2), 0x0000FF, pc.tolerance)) << std::hex << At(pc.width - 3, 2);
    EXPECT_EQ(Ink({0, 0, 240, 320}).right, pc.width);
    DeleteObject(bm);
  }
}

TEST(GdiPictures, ScaleAndTheDisplayFormatApply) {
  TARVO_REQUIRE_PROGRAM("ffmpeg");
  std::string path = testsupport::scratchDir() + "/grey.bmp";
  ASSERT_EQ(0, testsupport::run("ffmpeg -v error -y -f lavfi -i color=c=0x808080:s=200x100 -frames:v 1 -pix_fmt bgr24 " +
                                testsupport::shellQuote(path)));
  Source src;
  src.bytes = testsupport::readFile(path);
  Canvas c(16);
  HBITMAP bm = nullptr;
  ASSERT_EQ(S_OK, Decode(src, &bm, 0, 0, 50));  // half size, no limits
  SIZE size = Show(c.dc, bm);
  EXPECT_EQ(size.cx, 100);
  EXPECT_EQ(size.cy, 50);
  EXPECT_EQ(At(10, 10), gdi::DisplayPixel(RGB(0x80, 0x80, 0x80)));
  DeleteObject(bm);
}

// A 2 x 1 GIF written byte by byte: palette red and green, green (index 1)
// marked transparent, pixels 0 and 1.
const std::vector<uint8_t> kTransparentGif = {
    'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,     // screen 2 x 1, 2-colour table
    0xFF, 0, 0, 0, 0xFF, 0,                                  // red, green
    0x21, 0xF9, 4, 1, 0, 0, 1, 0,                            // transparent index 1
    0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,                         // the image, 2 x 1
    2, 2, 0x44, 0x0A, 0,                                     // LZW: clear, 0, 1, end
    0x3B};

TEST(GdiPictures, TransparentGifPixelsTakeTheOverrideColour) {
  for (COLORREF over : {0xFFFFFFFFu, static_cast<COLORREF>(RGB(0, 0, 255))}) {
    SCOPED_TRACE(over);
    Canvas c(24);
    Source src;
    src.bytes = kTransparentGif;
    HBITMAP bm = nullptr;
    ASSERT_EQ(S_OK, Decode(src, &bm, 240, 180, 100, over));
    SIZE size = Show(c.dc, bm);
    EXPECT_EQ(size.cx, 2);
    EXPECT_EQ(At(0, 0), 0xFF0000u);
    EXPECT_EQ(At(1, 0), over == 0xFFFFFFFFu ? 0x00FF00u : 0x0000FFu);
    DeleteObject(bm);
  }
}

TEST(GdiPictures, RefusesBadRecordsAndData) {
  HBITMAP bm = reinterpret_cast<HBITMAP>(uintptr_t{7});
  Source junk;
  junk.bytes.assign(3000, 0x5A);
  EXPECT_EQ(E_FAIL, Decode(junk, &bm));
  EXPECT_EQ(bm, reinterpret_cast<HBITMAP>(uintptr_t{7}));  // untouched
  Source empty;
  EXPECT_EQ(E_FAIL, Decode(empty, &bm));
  // A header announcing a huge picture is refused before anything is
  // decoded; a PNG is not one of the formats.
  Source huge;
  huge.bytes = Padded({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                       0xA0, 0x86, 0x01, 0, 0xA0, 0x86, 0x01, 0, 1, 0, 24, 0}, 200);  // 100000 x 100000
  EXPECT_EQ(E_OUTOFMEMORY, Decode(huge, &bm));
  Source png;
  png.bytes = Padded({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 100);
  EXPECT_EQ(E_FAIL, Decode(png, &bm));
  EXPECT_EQ(bm, reinterpret_cast<HBITMAP>(uintptr_t{7}));
  EXPECT_EQ(E_INVALIDARG, DecompressImageIndirect(nullptr));
  DecompressImageInfo none{};
  none.dwSize = 60;
  EXPECT_EQ(E_INVALIDARG, DecompressImageIndirect(&none));
}

TEST(GdiResources, BitmapsAndIconsByNumber) {
  std::vector<uint32_t> gradient(240 * 22);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 240; ++x) gradient[y * 240 + x] = static_cast<uint32_t>(y * 10) * 0x010101;
  ASSERT_TRUE(gdi::RegisterBitmapResource(102, 240, 22, gradient.data()));
  EXPECT_FALSE(gdi::RegisterBitmapResource(103, 0, 22, gradient.data()));
  Canvas c(16);
  HBITMAP top = LoadBitmapW(nullptr, MAKEINTRESOURCEW(102));
  ASSERT_NE(top, nullptr);
  SIZE size = Show(c.dc, top);
  EXPECT_EQ(size.cx, 240);
  EXPECT_EQ(size.cy, 22);
  EXPECT_EQ(At(5, 21), gdi::DisplayPixel(RGB(210, 210, 210)));
  DeleteObject(top);
  SetLastError(0);
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
  EXPECT_EQ(GetLastError(), 1814u);
  EXPECT_EQ(LoadBitmapW(nullptr, u"NAMED"), nullptr);

  // An icon group of 16 and 32 pixels; transparent corners stay unpainted.
  for (int side : {16, 32}) {
    std::vector<uint32_t> px(side * side, 0xFF0000FFu);  // opaque blue
    px[0] = 0x00FFFFFFu;                                  // transparent corner
    ASSERT_TRUE(gdi::RegisterIconResource(101, side, side, px.data()));
  }
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(101));
  ASSERT_NE(icon, nullptr);
  Canvas d(16);
  RECT grey{0, 0, 60, 80};
  HBRUSH g = CreateSolidBrush(RGB(0x80, 0x80, 0x80));
  FillRect(d.dc, &grey, g);
  ASSERT_TRUE(DrawIconEx(d.dc, 10, 36, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(At(10, 36), gdi::DisplayPixel(RGB(0x80, 0x80, 0x80)));
  EXPECT_EQ(At(11, 36), 0x0000FFu);
  EXPECT_EQ(At(41, 67), 0x0000FFu);
  EXPECT_EQ(At(42, 67), gdi::DisplayPixel(RGB(0x80, 0x80, 0x80)));
  DrawIconEx(d.dc, 100, 0, icon, 0, 0, 0, nullptr, DI_MASK);
  EXPECT_EQ(At(100, 0), 0xFFFFFFu);
  EXPECT_EQ(At(101, 0), 0u);
  // Scaled: half size takes every other pixel.
  DrawIconEx(d.dc, 150, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(Ink({140, 0, 240, 40}, 0xFFFFFF).right, 166);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DrawIconEx(d.dc, 10, 36, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(5)), nullptr);
  DeleteObject(g);
}

}  // namespace
