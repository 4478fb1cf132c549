// Program resources (icons and bitmaps by number) and DrawIconEx.
#include <map>

#include "platform/kernel/errors.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/resources.h"

using namespace gdi_internal;

namespace {

constexpr DWORD kResourceNotFound = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // as registered: 0x00RRGGBB or 0xAARRGGBB
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // alpha 0 = transparent
};

// Registered images and loaded icons are kept apart: LoadIconW copies pixels into loadedIcons, so
// registering a group again leaves icons already loaded as they were. Every access below is made
// while a Guard on Lock() is held.
struct Resources {
  std::map<WORD, Image> bitmaps;
  std::map<WORD, std::vector<Image>> icons;
  std::map<uintptr_t, Icon> loadedIcons;
  uintptr_t nextIcon = 0x20000000;
};

// The store is allocated on first use and never deleted, so it outlives static destruction at
// exit.
Resources& R() {
  static Resources* r = new Resources;
  return *r;
}

// The upper limit also keeps width * height at 16,777,216 or less, so the int area comparisons
// below cannot overflow.
bool ValidSize(int width, int height) { return width >= 1 && height >= 1 && width <= 4096 && height <= 4096; }

// Reads width * height words, so the caller must have checked the size and the pointer first. The
// result shares nothing with the caller's buffer.
Image Copy(int width, int height, const uint32_t* pixels) {
  Image im;
  im.width = width;
  im.height = height;
  im.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  return im;
}

}  // namespace

namespace gdi {

bool RegisterBitmapResource(WORD id, int width, int height, const uint32_t* pixels) {
  if (!ValidSize(width, height) || !pixels) return false;
  Guard g(Lock());
  R().bitmaps[id] = Copy(width, height, pixels);
  return true;
}

bool RegisterIconResource(WORD id, int width, int height, const uint32_t* pixels) {
  if (!ValidSize(width, height) || !pixels) return false;
  Guard g(Lock());
  std::vector<Image>& group = R().icons[id];
  std::erase_if(group, [&](const Image& im) { return im.width == width && im.height == height; });
  group.push_back(Copy(width, height, pixels));
  return true;
}

bool ProgramIcon(int& width, int& height, std::vector<uint32_t>& pixels) {
  Guard g(Lock());
  for (const auto& [id, group] : R().icons) {
    const Image* largest = nullptr;
    for (const Image& im : group)
      if (largest == nullptr || im.width * im.height > largest->width * largest->height) largest = &im;
    if (largest == nullptr) continue;
    width = largest->width;
    height = largest->height;
    pixels.clear();
    // Alpha is reduced to two values: 0x01123456 becomes 0xFF123456, while 0x00123456 becomes
    // plain 0 and loses its colour.
    for (uint32_t p : largest->pixels) pixels.push_back((p >> 24) == 0 ? 0 : (p | 0xFF000000u));
    return true;
  }
  return false;
}

}  // namespace gdi

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  Guard g(Lock());
  Resources& r = R();
  // A string name goes straight to end() and so fails in the same way as an unknown number.
  auto it = IS_INTRESOURCE(name) ? r.icons.find(static_cast<WORD>(reinterpret_cast<uintptr_t>(name))) : r.icons.end();
  if (it == r.icons.end() || it->second.empty()) {
    SetLastError(kResourceNotFound);
    return nullptr;
  }
  // A 32 x 32 image ends the search at once. Otherwise the largest area wins, and the strict
  // comparison keeps the earlier of two equal areas, such as 16 x 64 and 64 x 16.
  const Image* pick = nullptr;
  for (const Image& im : it->second) {
    if (im.width == 32 && im.height == 32) {
      pick = &im;
      break;
    }
    if (!pick || im.width * im.height > pick->width * pick->height) pick = &im;
  }
  // Each load makes a separate icon with its own handle, even for the same number, so each needs
  // its own DestroyIcon.
  uintptr_t id = r.nextIcon++;
  r.loadedIcons[id] = Icon{pick->width, pick->height, pick->pixels};
  return reinterpret_cast<HICON>(id);
}

BOOL DestroyIcon(HICON icon) {
  Guard g(Lock());
  return R().loadedIcons.erase(reinterpret_cast<uintptr_t>(icon)) ? TRUE : FALSE;
}

HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name) {
  Guard g(Lock());
  Resources& r = R();
  auto it = IS_INTRESOURCE(name) ? r.bitmaps.find(static_cast<WORD>(reinterpret_cast<uintptr_t>(name))) : r.bitmaps.end();
  if (it == r.bitmaps.end()) {
    SetLastError(kResourceNotFound);
    return nullptr;
  }
  const Image& im = it->second;
  auto b = std::make_shared<Bitmap>();
  b->surface = std::make_shared<Surface>();
  b->surface->width = im.width;
  b->surface->height = im.height;
  b->surface->pixels.resize(im.pixels.size());
  for (size_t i = 0; i < im.pixels.size(); ++i) {
    uint32_t p = im.pixels[i];
    // The resource word has red in its high byte and COLORREF has it in the low one, hence the
    // repacking. Reduction uses the display format at load time; the top byte is ignored.
    b->surface->pixels[i] = ToPixel(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
  }
  return reinterpret_cast<HBITMAP>(AddObject(b));
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags) {
  if (!InRange({x, y}) || width < 0 || height < 0 || width > 4096 || height > 4096) return FALSE;
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  auto it = R().loadedIcons.find(reinterpret_cast<uintptr_t>(icon));
  if (!dc || it == R().loadedIcons.end() || (flags & DI_NORMAL) == 0) return FALSE;
  const Icon& ic = it->second;
  // Two zeros ask for the icon's own size. A single zero is left alone and fails the next check.
  if (width == 0 && height == 0) {
    width = ic.width;
    height = ic.height;
  }
  if (width <= 0 || height <= 0) return FALSE;
  uint32_t black = ToPixel(0), white = ToPixel(0xFFFFFF);
  for (int row = 0; row < height; ++row) {
    // Samples at the centre of each target row. Shrinking 32 rows to 16, row 0 reads source row 1
    // and row 15 reads row 31, so the index stays below ic.height.
    int sy = (2 * row + 1) * ic.height / (2 * height);
    for (int col = 0; col < width; ++col) {
      int sx = (2 * col + 1) * ic.width / (2 * width);
      uint32_t p = ic.argb[static_cast<size_t>(sy) * ic.width + sx];
      bool opaque = (p >> 24) != 0;
      uint32_t out;
      // DI_MASK alone paints the mask, black where opaque and white elsewhere. DI_NORMAL skips
      // transparent pixels, and the image flag alone paints every pixel in its colour.
      if ((flags & DI_NORMAL) == DI_MASK)
        out = opaque ? black : white;
      else if ((flags & DI_NORMAL) == DI_NORMAL && !opaque)
        continue;
      else
        out = ToPixel(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
      PutPixel(*dc, x + col, y + row, out, R2_COPYPEN);
    }
  }
  return TRUE;
}
