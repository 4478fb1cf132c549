// The drawing service's own records: surfaces, GDI objects, DCs, their
// handle tables and the one lock every call takes. Internal to platform/gdi.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/fonts.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"

namespace gdi_internal {

// Every public call holds this for its whole run.
std::mutex& Lock();
using Guard = std::lock_guard<std::mutex>;

// Pixels as the display shows them, 0x00RRGGBB, row-major.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool isScreen = false;
  uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
};

Surface& Screen();
// Adds a rectangle (surface coordinates) to the screen's damage.
void DamageScreen(const RECT& r);

enum class Kind { Pen, Brush, Font, Bitmap, Region };

struct FontFace;  // text.cpp

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  bool stock = false;
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  bool null = false;
  COLORREF color = 0;
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  bool null = false;
  COLORREF color = 0;
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  std::shared_ptr<FontFace> face;
  bool underline = false;
  LONG weight = FW_NORMAL;
  bool fixedPitch = false;
};

struct DeviceContext;

struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  std::shared_ptr<Surface> surface;
  DeviceContext* selectedInto = nullptr;
};

struct Region : Object {
  Region() : Object(Kind::Region) {}
  RECT rect{};  // empty when left >= right or top >= bottom
};

enum class DcType { Window, Screen, Memory };

struct DeviceContext {
  DcType type = DcType::Memory;
  POINT origin{};                 // surface position of logical (0, 0)
  std::vector<RECT> visible;      // surface coordinates (window DCs)
  bool hasClip = false;
  RECT clip{};                    // logical coordinates
  std::vector<RECT> effective;    // surface coordinates: what may be drawn

  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  std::shared_ptr<Bitmap> bitmap;  // memory DCs
  HGDIOBJ penHandle = nullptr, brushHandle = nullptr, fontHandle = nullptr, bitmapHandle = nullptr;

  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  POINT current{};
};

// Object table. Handles are serial numbers, never reused.
HGDIOBJ AddObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindObject(HGDIOBJ handle);
template <typename T>
std::shared_ptr<T> FindAs(HGDIOBJ handle, Kind kind) {
  std::shared_ptr<Object> o = FindObject(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
bool RemoveObject(HGDIOBJ handle);
// Stock objects are made on first use.
HGDIOBJ StockHandle(int index);

// DC table.
HDC AddDc(std::unique_ptr<DeviceContext> dc);
DeviceContext* FindDc(HDC handle);
bool RemoveDc(HDC handle);
// Gives a new DC the default objects and colours.
void InitDcDefaults(DeviceContext& dc);

// The surface a DC draws on (null for a memory DC without a bitmap, which
// cannot happen after InitDcDefaults).
Surface* Target(DeviceContext& dc);
// Recomputes dc.effective from the target, visible rectangles and clip.
void UpdateClip(DeviceContext& dc);

// Pixel operations. `rop` is R2_COPYPEN, R2_XORPEN or R2_NOT.
inline uint32_t ApplyRop(uint32_t dst, uint32_t src, int rop) {
  switch (rop) {
    case R2_XORPEN: return dst ^ src;
    case R2_NOT: return ~dst & 0xFFFFFFu;
    default: return src;
  }
}

// Fills the logical span x0..x1-1 of row y, clipped to dc.effective.
void FillSpan(DeviceContext& dc, int y, int x0, int x1, uint32_t pixel, int rop);
// Fills a logical rectangle (exclusive edges), clipped.
void FillBox(DeviceContext& dc, const RECT& r, uint32_t pixel, int rop);
// Sets one logical pixel, clipped.
void PutPixel(DeviceContext& dc, int x, int y, uint32_t pixel, int rop);

// Intersection helpers; an empty result has left >= right or top >= bottom.
inline bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
RECT Intersect(const RECT& a, const RECT& b);
// Coordinates the blits, icons and text accept: within +-2^28, so that their
// sums cannot overflow. Shapes, lines and fills take any int.
inline bool InRange(std::initializer_list<int64_t> values) {
  for (int64_t v : values)
    if (v < -(int64_t{1} << 28) || v > (int64_t{1} << 28)) return false;
  return true;
}
// A logical rectangle moved by the DC's origin into surface coordinates,
// computed wide and clamped far outside any surface, so that extreme
// coordinates clip instead of overflowing.
RECT ToSurface(const DeviceContext& dc, int64_t left, int64_t top, int64_t right, int64_t bottom);
RECT Union(const RECT& a, const RECT& b);

// Fonts (text.cpp): a face of the role at an em size in pixels.
std::shared_ptr<FontFace> OpenFace(gdi::FaceRole role, int emPixels, LONG cellHeight);
std::shared_ptr<Font> DefaultFont();

}  // namespace gdi_internal

namespace gdi_internal {
// The colour as the display shows it (lock held).
uint32_t ToPixel(COLORREF color);
}  // namespace gdi_internal

namespace gdi_internal {
// The display's depth and dots per inch (lock held).
int DisplayBpp();
int DisplayDotsPerInch();
}  // namespace gdi_internal
