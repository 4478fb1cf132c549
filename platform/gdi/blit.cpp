// Copies between surfaces: BitBlt and StretchBlt.
#include <algorithm>
#include <cstdlib>

#include "platform/gdi/gdi_internal.h"

using namespace gdi_internal;

namespace {

// Raster operations that need no source.
bool PatternOnly(DWORD rop) { return rop == PATCOPY || rop == DSTINVERT || rop == BLACKNESS || rop == WHITENESS; }

// PATCOPY with no brush or a null brush leaves the pixels alone, and the callers still answer
// TRUE. The mode given to FillBox is fixed by rop, so the DC's own ROP2 setting plays no part. r
// is in the DC's coordinates, before its origin is added.
void PaintWithoutSource(DeviceContext& dc, const RECT& r, DWORD rop) {
  switch (rop) {
    case PATCOPY:
      if (dc.brush && !dc.brush->null) FillBox(dc, r, ToPixel(dc.brush->color), R2_COPYPEN);
      break;
    case DSTINVERT: FillBox(dc, r, 0, R2_NOT); break;
    case BLACKNESS: FillBox(dc, r, ToPixel(0), R2_COPYPEN); break;
    case WHITENESS: FillBox(dc, r, ToPixel(0xFFFFFF), R2_COPYPEN); break;
    default: break;
  }
}

// The surface rectangles of the destination box, clipped, for each of which
// `f(clipped surface rect)` runs.
template <typename F>
void ForEachClipped(DeviceContext& dc, const RECT& logical, F&& f) {
  // The effective rectangles must not overlap: under SRCINVERT a pixel lying in two of them would
  // be XORed twice and come back unchanged.
  RECT box = ToSurface(dc, logical.left, logical.top, logical.right, logical.bottom);
  Surface* s = Target(dc);
  for (const RECT& e : dc.effective) {
    RECT c = Intersect(box, e);
    if (Empty(c)) continue;
    f(c);
    // Damage is reported once f has written, and covers the whole clipped box even where f found
    // no source pixels to copy.
    if (s->isScreen) DamageScreen(c);
  }
}

}  // namespace

BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC hsrc, int srcX, int srcY, DWORD rop) {
  // The range check comes first so that the sums below, such as x + width plus an origin, stay
  // within int.
  if (!InRange({x, y, width, height, srcX, srcY})) return FALSE;
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || !Target(*dc)) return FALSE;
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  RECT dest{x, y, x + width, y + height};
  // Handled before hsrc is looked up, which is what lets these four operations take a null source.
  if (PatternOnly(rop)) {
    PaintWithoutSource(*dc, dest, rop);
    return TRUE;
  }
  if (rop != SRCCOPY && rop != SRCINVERT) return FALSE;
  DeviceContext* src = FindDc(hsrc);
  if (!src || !Target(*src)) return FALSE;
  Surface& from = *Target(*src);
  Surface& to = *Target(*dc);
  // Source position of the destination's surface point (dx, dy): the
  // distance between the two boxes' corners on their surfaces.
  int offX = (srcX + src->origin.x) - (x + dc->origin.x);
  int offY = (srcY + src->origin.y) - (y + dc->origin.y);
  RECT fromBounds{0, 0, from.width, from.height};
  // A copy within one surface reads a snapshot, so overlapping areas move
  // as a whole.
  std::vector<uint32_t> snapshot;
  if (&from == &to) snapshot = from.pixels;
  const uint32_t* fromPixels = &from == &to ? snapshot.data() : from.pixels.data();
  ForEachClipped(*dc, dest, [&](RECT c) {
    // The source surface's bounds moved into destination coordinates. With a source 100 wide and
    // offX = 30 this spans columns -30 to 69; column 70 would read source column 100, so it is cut
    // off.
    RECT readable{fromBounds.left - offX, fromBounds.top - offY, fromBounds.right - offX,
                  fromBounds.bottom - offY};
    c = Intersect(c, readable);
    for (LONG row = c.top; row < c.bottom; ++row) {
      // row + offY and c.left + offX cannot be negative here, because c was cut to the readable
      // area; the cast to size_t depends on that.
      const uint32_t* in = fromPixels + static_cast<size_t>(row + offY) * from.width + (c.left + offX);
      uint32_t* out = to.Row(row) + c.left;
      int n = c.right - c.left;
      if (rop == SRCCOPY) {
        std::copy(in, in + n, out);
      } else {
        for (int i = 0; i < n; ++i) out[i] ^= in[i];
      }
    }
  });
  return TRUE;
}

BOOL StretchBlt(HDC hdc, int x, int y, int width, int height, HDC hsrc, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop) {
  if (!InRange({x, y, width, height, srcX, srcY, srcWidth, srcHeight})) return FALSE;
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc || !Target(*dc)) return FALSE;
  if (PatternOnly(rop)) {
    // Puts the corners in order: x = 10 with width = -4 fills columns 6 to 9. A zero extent gives
    // an empty box and still answers TRUE, unlike the copying operations below.
    RECT dest{std::min(x, x + width), std::min(y, y + height), std::max(x, x + width), std::max(y, y + height)};
    PaintWithoutSource(*dc, dest, rop);
    return TRUE;
  }
  if (rop != SRCCOPY && rop != SRCINVERT) return FALSE;
  DeviceContext* src = FindDc(hsrc);
  // Zero extents must be refused, since sourceIndex divides by the destination extent.
  if (!src || !Target(*src) || width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return FALSE;
  Surface& from = *Target(*src);
  Surface& to = *Target(*dc);
  // Mirroring: the signs of the two widths (heights) differ. Both boxes are
  // then taken in their normal orientation and the mapping is reversed.
  bool mirrorX = (width < 0) != (srcWidth < 0), mirrorY = (height < 0) != (srcHeight < 0);
  // Moves pos to the low edge: pos 10, extent -4 becomes pos 6, extent 4. The signs are lost here,
  // so the mirror flags have to be worked out beforehand.
  auto normalise = [](int& pos, int& extent) {
    if (extent < 0) {
      pos += extent;
      extent = -extent;
    }
  };
  normalise(x, width);
  normalise(y, height);
  normalise(srcX, srcWidth);
  normalise(srcY, srcHeight);
  std::vector<uint32_t> snapshot;
  // Needed when scaling within one surface, where a source pixel may be read again after its place
  // has been overwritten.
  if (&from == &to) snapshot = from.pixels;
  const uint32_t* fromPixels = &from == &to ? snapshot.data() : from.pixels.data();
  int sx0 = srcX + src->origin.x, sy0 = srcY + src->origin.y;
  int dx0 = x + dc->origin.x, dy0 = y + dc->origin.y;
  // Destination pixel i takes the source pixel under its centre:
  // floor((2i + 1) * srcExtent / (2 * extent)).
  auto sourceIndex = [](int i, int extent, int srcExtent, bool mirror) {
    // Stretching 2 pixels to 4 gives k = 0, 0, 1, 1 (mirrored 1, 1, 0, 0); shrinking 4 to 2 picks
    // 1 and 3. For i in 0..extent - 1, k stays below srcExtent. The product can pass 32 bits,
    // hence the 64-bit arithmetic.
    int k = static_cast<int>((static_cast<int64_t>(2 * i + 1) * srcExtent) / (2 * static_cast<int64_t>(extent)));
    return mirror ? srcExtent - 1 - k : k;
  };
  ForEachClipped(*dc, RECT{x, y, x + width, y + height}, [&](RECT c) {
    for (LONG row = c.top; row < c.bottom; ++row) {
      // The index counts from the unclipped box's top, so clipping hides rows without changing the
      // scale.
      int sy = sy0 + sourceIndex(row - dy0, height, srcHeight, mirrorY);
      // A row or column whose source lies off the surface keeps its old destination pixels.
      if (sy < 0 || sy >= from.height) continue;
      const uint32_t* in = fromPixels + static_cast<size_t>(sy) * from.width;
      uint32_t* out = to.Row(row);
      for (LONG col = c.left; col < c.right; ++col) {
        int sx = sx0 + sourceIndex(col - dx0, width, srcWidth, mirrorX);
        if (sx < 0 || sx >= from.width) continue;
        out[col] = rop == SRCCOPY ? in[sx] : out[col] ^ in[sx];
      }
    }
  });
  return TRUE;
}
