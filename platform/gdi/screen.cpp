// The device screen: display format, framebuffer, damage, window DCs and
// the device facts GetDeviceCaps answers.
#include <cstdlib>
#include <cstring>

#include "platform/gdi/gdi_internal.h"

namespace gdi_internal {
namespace {

// The one display state of the process. bpp decides how ToPixel reduces colours, and damage is a
// single bounding rectangle that grows until TakeScreenDamage empties it.
struct Display {
  bool ready = false;
  int bpp = 16;
  int dpi = 96;
  Surface screen;
  RECT damage{0, 0, 0, 0};
  void (*listener)(void*) = nullptr;
  void* listenerContext = nullptr;
};

Display& D() {
  static Display* d = new Display;
  return *d;
}

bool SupportedBpp(int bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// The whole value must be a number from 0 to 100000. "16x", "-1" and an empty variable all give
// the fallback.
int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 0 || n > 100000) return fallback;
  return static_cast<int>(n);
}

// Blackens the framebuffer and marks all of it as damaged, so the next TakeScreenDamage returns
// the full screen.
void Reset(Display& d) {
  d.screen.width = gdi::kScreenWidth;
  d.screen.height = gdi::kScreenHeight;
  d.screen.isScreen = true;
  d.screen.pixels.assign(static_cast<size_t>(gdi::kScreenWidth) * gdi::kScreenHeight, 0);
  d.damage = RECT{0, 0, gdi::kScreenWidth, gdi::kScreenHeight};
}

// Reads the environment once, on the first call. Code that needs the format or the pixels must
// come through here, not D(), which may still hold the unset state.
Display& Ready() {
  Display& d = D();
  if (!d.ready) {
    int bpp = EnvNumber("QMTARVO_DISPLAY_BPP", 16);
    d.bpp = SupportedBpp(bpp) ? bpp : 16;
    int dpi = EnvNumber("QMTARVO_DPI", 96);
    d.dpi = dpi >= 48 && dpi <= 480 ? dpi : 96;
    Reset(d);
    d.ready = true;
  }
  return d;
}

// n bits widened back to 8 by repeating them from the top, as a display
// controller does.
uint32_t Widen(uint32_t v, int bits) {
  // With 3 bits, v = 5 (101) is placed at shifts 5, 2 and -1: 160 | 20 | 2 = 182, or 0xB6. Full
  // scale always widens to 0xFF and zero stays zero.
  uint32_t out = 0;
  for (int shift = 8 - bits; shift > -bits; shift -= bits)
    out |= shift >= 0 ? v << shift : v >> -shift;
  return out & 0xFF;
}

}  // namespace

Surface& Screen() { return Ready().screen; }

// The listener is called only when damage goes from empty to non-empty, so a burst of drawing
// wakes it once until the damage is taken.
void DamageScreen(const RECT& r) {
  Display& d = D();
  bool wasClean = Empty(d.damage);
  d.damage = Union(d.damage, r);
  if (wasClean && d.listener) d.listener(d.listenerContext);
}

int DisplayBpp() { return Ready().bpp; }
int DisplayDotsPerInch() { return Ready().dpi; }

uint32_t ToPixel(COLORREF color) {
  uint32_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  switch (Ready().bpp) {
    case 16: return Widen(r >> 3, 5) << 16 | Widen(g >> 2, 6) << 8 | Widen(b >> 3, 5);
    case 8: return Widen(r >> 5, 3) << 16 | Widen(g >> 5, 3) << 8 | Widen(b >> 6, 2);
    case 24:
    case 32: return r << 16 | g << 8 | b;
    default: {
      int bits = Ready().bpp;
      uint32_t levels = (1u << bits) - 1;
      // The weights add up to 1000 and the 500 rounds. On a 2-bit display pure red has luma 76,
      // then level (76 * 3 + 127) / 255 = 1, which widens to 0x55 in all three channels.
      uint32_t luma = (299 * r + 587 * g + 114 * b + 500) / 1000;
      uint32_t level = (luma * levels + 127) / 255;
      uint32_t v = Widen(level, bits);
      return v << 16 | v << 8 | v;
    }
  }
}

}  // namespace gdi_internal

using namespace gdi_internal;

namespace gdi {

int DisplayBitsPerPixel() {
  Guard g(Lock());
  return DisplayBpp();
}

bool SetDisplayFormat(int bitsPerPixel, int dpi) {
  if (!SupportedBpp(bitsPerPixel) || dpi < 48 || dpi > 480) return false;
  Guard g(Lock());
  // Ready() must run before the fields are set: it marks the display as ready, so a later first
  // use cannot overwrite them from the environment.
  Display& d = Ready();
  d.bpp = bitsPerPixel;
  d.dpi = dpi;
  Reset(d);
  return true;
}

uint32_t DisplayPixel(COLORREF color) {
  Guard g(Lock());
  return ToPixel(color);
}

void ReadScreen(const RECT& area, uint32_t* dst, size_t pitch) {
  Guard g(Lock());
  Surface& s = Screen();
  RECT a = Intersect(area, RECT{0, 0, s.width, s.height});
  if (Empty(a) || !dst) return;
  // Rows and columns are placed relative to the requested area, not the clipped one. For an area
  // starting at x = -5, the first five words of each row are left untouched.
  for (LONG y = a.top; y < a.bottom; ++y)
    std::memcpy(dst + static_cast<size_t>(y - area.top) * pitch + (a.left - area.left),
                s.Row(y) + a.left, static_cast<size_t>(a.right - a.left) * sizeof(uint32_t));
}

RECT TakeScreenDamage() {
  Guard g(Lock());
  Display& d = Ready();
  RECT r = d.damage;
  d.damage = RECT{0, 0, 0, 0};
  return r;
}

void SetScreenDamageListener(void (*listener)(void*), void* context) {
  Guard g(Lock());
  D().listener = listener;
  D().listenerContext = context;
}

namespace {

// A null visible list counts as empty whatever count says. UpdateClip must follow any change to
// origin or visible, because drawing uses the clip derived from them.
void SetGeometry(DeviceContext& dc, POINT origin, const RECT* visible, size_t count) {
  dc.origin = origin;
  dc.visible.assign(visible, visible + (visible ? count : 0));
  UpdateClip(dc);
}

}  // namespace

HDC CreateWindowDC(POINT origin, const RECT* visible, size_t count) {
  Guard g(Lock());
  auto dc = std::make_unique<DeviceContext>();
  dc->type = DcType::Window;
  InitDcDefaults(*dc);
  SetGeometry(*dc, origin, visible, count);
  return AddDc(std::move(dc));
}

BOOL UpdateWindowDC(HDC hdc, POINT origin, const RECT* visible, size_t count) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || dc->type != DcType::Window) return FALSE;
  SetGeometry(*dc, origin, visible, count);
  return TRUE;
}

// The type check keeps memory and other DCs from being deleted through this call.
BOOL DeleteWindowDC(HDC hdc) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || dc->type != DcType::Window) return FALSE;
  return RemoveDc(hdc) ? TRUE : FALSE;
}

}  // namespace gdi

int GetDeviceCaps(HDC hdc, int index) {
  Guard g(Lock());
  if (!FindDc(hdc)) return 0;
  int bpp = DisplayBpp();
  switch (index) {
    case HORZRES: return gdi::kScreenWidth;
    case VERTRES: return gdi::kScreenHeight;
    case BITSPIXEL: return bpp;
    case PLANES: return 1;
    // Up to 8 bits the answer is the number of colours, so 4 bits give 16; deeper formats answer
    // -1.
    case NUMCOLORS: return bpp <= 8 ? 1 << bpp : -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return DisplayDotsPerInch();
    default: return 0;
  }
}
