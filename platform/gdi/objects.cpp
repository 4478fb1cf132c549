// GDI object and DC tables, stock objects, object creation and selection,
// memory DCs and bitmaps.
#include <map>

#include "platform/kernel/errors.h"
#include "platform/gdi/gdi_internal.h"

namespace gdi_internal {
namespace {

// Serial numbers: objects count up from 0x10000, DCs from 0x40000000, so
// that a DC given where an object is expected (or the reverse) is unknown.
struct Tables {
  // The table holds one reference to each object, and every DC that has an object selected holds
  // another, so an object can outlive its handle.
  std::map<uintptr_t, std::shared_ptr<Object>> objects;
  // Owned by pointer, so a DC keeps its address while the map changes; Bitmap::selectedInto relies
  // on that.
  std::map<uintptr_t, std::unique_ptr<DeviceContext>> dcs;
  uintptr_t nextObject = 0x10000;
  uintptr_t nextDc = 0x40000000;
  HGDIOBJ stock[DEFAULT_GUI_FONT + 1] = {};
  // Kept apart from stock[] because no GetStockObject index leads to it.
  HGDIOBJ defaultBitmap = nullptr;
};

Tables& T() {
  static Tables* tables = new Tables;  // lives as long as the process
  return *tables;
}

// Indexes without a case give null, which StockHandle passes on as a null handle.
std::shared_ptr<Object> MakeStock(int index) {
  auto brush = [](bool null, COLORREF c) {
    auto b = std::make_shared<Brush>();
    b->null = null;
    b->color = c;
    return b;
  };
  auto pen = [](bool null, COLORREF c) {
    auto p = std::make_shared<Pen>();
    p->null = null;
    p->color = c;
    return p;
  };
  switch (index) {
    case WHITE_BRUSH: return brush(false, RGB(255, 255, 255));
    case LTGRAY_BRUSH: return brush(false, RGB(192, 192, 192));
    case GRAY_BRUSH: return brush(false, RGB(128, 128, 128));
    case DKGRAY_BRUSH: return brush(false, RGB(64, 64, 64));
    case BLACK_BRUSH: return brush(false, RGB(0, 0, 0));
    case NULL_BRUSH: return brush(true, 0);
    case WHITE_PEN: return pen(false, RGB(255, 255, 255));
    case BLACK_PEN: return pen(false, RGB(0, 0, 0));
    case NULL_PEN: return pen(true, 0);
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: return DefaultFont();
    default: return nullptr;
  }
}

}  // namespace

// The mutex is never destroyed, so calls made during process shutdown still find it. It is not
// recursive: code that holds it must use the internal helpers, such as StockHandle, and not the
// public calls, such as GetStockObject, which would lock again.
std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// A null object gets a null handle and uses up no serial number.
HGDIOBJ AddObject(std::shared_ptr<Object> object) {
  if (!object) return nullptr;
  Tables& t = T();
  uintptr_t id = t.nextObject++;
  t.objects[id] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(id);
}

std::shared_ptr<Object> FindObject(HGDIOBJ handle) {
  Tables& t = T();
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

// Drops only the table's reference. The object itself goes when the last DC holding it lets go.
bool RemoveObject(HGDIOBJ handle) { return T().objects.erase(reinterpret_cast<uintptr_t>(handle)) > 0; }

HGDIOBJ StockHandle(int index) {
  Tables& t = T();
  if (index < 0 || index > DEFAULT_GUI_FONT) return nullptr;
  // Each index gets its handle once and keeps it. A failed creation is not stored, so the next
  // call tries again.
  if (!t.stock[index]) {
    std::shared_ptr<Object> o = MakeStock(index);
    if (!o) return nullptr;
    o->stock = true;
    t.stock[index] = AddObject(std::move(o));
  }
  return t.stock[index];
}

HDC AddDc(std::unique_ptr<DeviceContext> dc) {
  Tables& t = T();
  uintptr_t id = t.nextDc++;
  t.dcs[id] = std::move(dc);
  return reinterpret_cast<HDC>(id);
}

// The pointer is borrowed from the table: use it only under the lock, and not after RemoveDc.
DeviceContext* FindDc(HDC handle) {
  Tables& t = T();
  auto it = t.dcs.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.dcs.end() ? nullptr : it->second.get();
}

bool RemoveDc(HDC handle) {
  Tables& t = T();
  auto it = t.dcs.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.dcs.end()) return false;
  // Must come before the erase, which destroys the DC. A bitmap still pointing at it would count
  // as selected, and SelectObject would refuse it everywhere else.
  if (it->second->bitmap) it->second->bitmap->selectedInto = nullptr;
  t.dcs.erase(it);
  return true;
}

namespace {

// One 1 x 1 bitmap is shared by all memory DCs. Its stock flag makes that possible: SelectObject
// does not track stock bitmaps in selectedInto, and DeleteObject leaves them in the table.
HGDIOBJ DefaultBitmap() {
  Tables& t = T();
  if (!t.defaultBitmap) {
    auto b = std::make_shared<Bitmap>();
    b->stock = true;
    b->surface = std::make_shared<Surface>();
    b->surface->width = b->surface->height = 1;
    b->surface->pixels.assign(1, 0);
    t.defaultBitmap = AddObject(b);
  }
  return t.defaultBitmap;
}

}  // namespace

// Set dc.type before calling, since it decides whether the DC gets a bitmap. The clip is computed
// last because a memory DC's bounds come from that bitmap.
void InitDcDefaults(DeviceContext& dc) {
  dc.penHandle = StockHandle(BLACK_PEN);
  dc.pen = FindAs<Pen>(dc.penHandle, Kind::Pen);
  dc.brushHandle = StockHandle(WHITE_BRUSH);
  dc.brush = FindAs<Brush>(dc.brushHandle, Kind::Brush);
  dc.fontHandle = StockHandle(SYSTEM_FONT);
  dc.font = FindAs<Font>(dc.fontHandle, Kind::Font);
  if (dc.type == DcType::Memory) {
    dc.bitmapHandle = DefaultBitmap();
    dc.bitmap = FindAs<Bitmap>(dc.bitmapHandle, Kind::Bitmap);
  }
  UpdateClip(dc);
}

Surface* Target(DeviceContext& dc) {
  if (dc.type != DcType::Memory) return &Screen();
  return dc.bitmap ? dc.bitmap->surface.get() : nullptr;
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Every empty result becomes all zeros. For {0,0,10,10} and {20,0,30,10} the raw result has left
  // 20 and right 10, and {0,0,0,0} is returned. Rectangles that only touch are empty too.
  if (Empty(r)) r = RECT{0, 0, 0, 0};
  return r;
}

RECT ToSurface(const DeviceContext& dc, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  static constexpr int64_t kFar = int64_t{1} << 30;
  // The sum is made in 64 bits and then clamped to a value that fits a LONG: x = 2147483647 with
  // origin 100 gives 2147483747, clamped to 1073741824.
  auto c = [](int64_t v) { return static_cast<LONG>(std::clamp(v, -kFar, kFar)); };
  return RECT{c(left + dc.origin.x), c(top + dc.origin.y), c(right + dc.origin.x), c(bottom + dc.origin.y)};
}

RECT Union(const RECT& a, const RECT& b) {
  // Empty inputs are skipped so that a loop can start from {0,0,0,0}: joined with {50,60,70,80} it
  // gives {50,60,70,80}, not a box stretched to the corner at 0,0.
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Call this after any change to the DC's origin, visible rectangles, clip or bitmap, because
// drawing reads only dc.effective. For a window DC with origin (100,100), visible
// {100,100,300,200} and clip {10,10,50,50}, the clip becomes {110,110,150,150} on the surface, and
// that is the one rectangle kept.
void UpdateClip(DeviceContext& dc) {
  dc.effective.clear();
  Surface* s = Target(dc);
  if (!s) return;
  RECT bounds{0, 0, s->width, s->height};
  RECT clip = bounds;
  if (dc.hasClip) {
    RECT c{dc.clip.left + dc.origin.x, dc.clip.top + dc.origin.y, dc.clip.right + dc.origin.x,
           dc.clip.bottom + dc.origin.y};
    clip = Intersect(bounds, c);
  }
  if (dc.type == DcType::Window) {
    for (const RECT& v : dc.visible) {
      RECT r = Intersect(v, clip);
      if (!Empty(r)) dc.effective.push_back(r);
    }
  } else if (!Empty(clip)) {
    dc.effective.push_back(clip);
  }
}

}  // namespace gdi_internal

using namespace gdi_internal;

HGDIOBJ GetStockObject(int object) {
  Guard g(Lock());
  return StockHandle(object);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if ((style != PS_SOLID && style != PS_NULL) || width < 0) {
    SetLastError(87);
    return nullptr;
  }
  Guard g(Lock());
  auto p = std::make_shared<Pen>();
  p->null = style == PS_NULL;
  // Only the three colour bytes are kept; the top byte of a COLORREF is dropped.
  p->color = color & 0xFFFFFF;
  return reinterpret_cast<HPEN>(AddObject(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Guard g(Lock());
  auto b = std::make_shared<Brush>();
  b->color = color & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(AddObject(b));
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  Guard g(Lock());
  auto r = std::make_shared<Region>();
  // Corners may come in any order: (10,20,5,2) is stored as {5,2,10,20}. Equal edges make an empty
  // region, which clips everything away once selected.
  r->rect = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                 std::max(top, bottom)};
  return reinterpret_cast<HRGN>(AddObject(r));
}

namespace {

// Reads dc.effective, so UpdateClip must have run first. A window DC with two visible rectangles
// that both meet the clip is COMPLEXREGION.
int RegionType(const DeviceContext& dc) {
  if (dc.effective.empty()) return NULLREGION;
  return dc.effective.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The rectangle is copied into the DC, so the region it came from can be changed or deleted
// afterwards. Null removes the clip.
int SetClip(DeviceContext& dc, const RECT* rect) {
  dc.hasClip = rect != nullptr;
  if (rect) dc.clip = *rect;
  UpdateClip(dc);
  return RegionType(dc);
}

}  // namespace

int SelectClipRgn(HDC hdc, HRGN region) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc) return ERROR;
  if (!region) return SetClip(*dc, nullptr);
  auto r = FindAs<Region>(reinterpret_cast<HGDIOBJ>(region), Kind::Region);
  if (!r) return ERROR;
  return SetClip(*dc, &r->rect);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc) return ERROR;
  RECT r{left, top, right, bottom};
  // Clips only shrink here: {0,0,50,50} with {20,20,80,80} leaves {20,20,50,50}. Without a clip
  // the new rectangle becomes the clip. An empty result still counts as a clip, so nothing is
  // drawn.
  if (dc->hasClip) r = Intersect(dc->clip, r);
  return SetClip(*dc, &r);
}

int GetClipBox(HDC hdc, RECT* rect) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || !rect) return ERROR;
  RECT box{0, 0, 0, 0};
  for (const RECT& e : dc->effective) box = Union(box, e);
  // The box is moved back to logical coordinates; an empty one stays all zeros whatever the
  // origin.
  if (!Empty(box)) {
    box.left -= dc->origin.x;
    box.right -= dc->origin.x;
    box.top -= dc->origin.y;
    box.bottom -= dc->origin.y;
  }
  *rect = box;
  return RegionType(*dc);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  std::shared_ptr<Object> o = FindObject(object);
  // Regions report failure as HGDI_ERROR, the other kinds as null. An unknown object handle gives
  // null, as its kind cannot be told.
  if (!dc || !o) return o && o->kind == Kind::Region ? HGDI_ERROR : nullptr;
  HGDIOBJ previous = nullptr;
  switch (o->kind) {
    case Kind::Pen:
      previous = dc->penHandle;
      dc->pen = std::static_pointer_cast<Pen>(o);
      dc->penHandle = object;
      break;
    case Kind::Brush:
      previous = dc->brushHandle;
      dc->brush = std::static_pointer_cast<Brush>(o);
      dc->brushHandle = object;
      break;
    case Kind::Font:
      previous = dc->fontHandle;
      dc->font = std::static_pointer_cast<Font>(o);
      dc->fontHandle = object;
      break;
    case Kind::Bitmap: {
      auto b = std::static_pointer_cast<Bitmap>(o);
      if (dc->type != DcType::Memory) return HGDI_ERROR;
      // Must precede the next test: a bitmap already in this DC has selectedInto set and would be
      // refused.
      if (b == dc->bitmap) return object;
      // A bitmap that is not stock can be in one DC at a time.
      if (!b->stock && b->selectedInto) return HGDI_ERROR;
      previous = dc->bitmapHandle;
      if (dc->bitmap) dc->bitmap->selectedInto = nullptr;
      if (!b->stock) b->selectedInto = dc;
      dc->bitmap = b;
      dc->bitmapHandle = object;
      // The new bitmap may differ in size, and the old rectangles could reach outside its pixels.
      UpdateClip(*dc);
      break;
    }
    case Kind::Region:
      // A region is not held by the DC. Its rectangle becomes the clip, and the region type is
      // returned in place of a previous handle.
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(
          SetClip(*dc, &std::static_pointer_cast<Region>(o)->rect)));
  }
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  Guard g(Lock());
  std::shared_ptr<Object> o = FindObject(object);
  if (!o) return FALSE;
  // Reports success but keeps the object, because its cached handle is shared by every user.
  if (o->stock) return TRUE;
  RemoveObject(object);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  Guard g(Lock());
  auto b = FindAs<Bitmap>(object, Kind::Bitmap);
  if (!b || !buffer || size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP* bm = static_cast<BITMAP*>(buffer);
  int bpp = DisplayBpp();
  bm->bmType = 0;
  bm->bmWidth = b->surface->width;
  bm->bmHeight = b->surface->height;
  // Rows are rounded up to whole 16-bit words: 5 pixels at 24 bits are 120 bits, (120 + 15) / 16 =
  // 8 words, so 16 bytes.
  bm->bmWidthBytes = ((b->surface->width * bpp + 15) / 16) * 2;
  bm->bmPlanes = 1;
  bm->bmBitsPixel = static_cast<WORD>(bpp);
  bm->bmBits = nullptr;
  return sizeof(BITMAP);
}

HDC CreateCompatibleDC(HDC like) {
  Guard g(Lock());
  // The DC given is only checked for existence; nothing is copied from it.
  if (like && !FindDc(like)) return nullptr;
  auto dc = std::make_unique<DeviceContext>();
  dc->type = DcType::Memory;
  InitDcDefaults(*dc);
  return AddDc(std::move(dc));
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const void*) {
  static const WCHAR kDisplay[] = u"DISPLAY";
  bool display = driver != nullptr;
  // Eight characters include the terminator, so "display" matches and "DISPLAY1" does not. The
  // loop ends at the first mismatch and so never reads past the end of a shorter name.
  for (int i = 0; display && i < 8; ++i) {
    WCHAR c = driver[i];
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - 32);
    if (c != kDisplay[i]) display = false;
  }
  if (!display) {
    SetLastError(87);
    return nullptr;
  }
  Guard g(Lock());
  auto dc = std::make_unique<DeviceContext>();
  dc->type = DcType::Screen;
  InitDcDefaults(*dc);
  return AddDc(std::move(dc));
}

BOOL DeleteDC(HDC hdc) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  // Window DCs are refused here; only screen and memory DCs can be deleted.
  if (!dc || dc->type == DcType::Window) return FALSE;
  return RemoveDc(hdc) ? TRUE : FALSE;
}

HBITMAP CreateCompatibleBitmap(HDC like, int width, int height) {
  if (width < 0 || height < 0 || width > 4096 || height > 4096) {
    SetLastError(87);
    return nullptr;
  }
  Guard g(Lock());
  if (like && !FindDc(like)) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->surface = std::make_shared<Surface>();
  // A zero side becomes 1, so 0 x 20 gives a 1 x 20 bitmap and the surface always has a pixel.
  // With the limit above, the largest is 4096 x 4096, or 64 MB of pixels, all starting at zero
  // (black).
  b->surface->width = std::max(width, 1);
  b->surface->height = std::max(height, 1);
  b->surface->pixels.assign(static_cast<size_t>(b->surface->width) * b->surface->height, 0);
  return reinterpret_cast<HBITMAP>(AddObject(b));
}
