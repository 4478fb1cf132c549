// The picture decoder of "imgdecmp.dll" over SDL2_image.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstring>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/imgdecmp.h"

using namespace gdi_internal;

namespace {

// These limits are applied in stages: kMaxData while the input is gathered, the two picture limits
// on the size in the header before decoding, and kMaxBitmapSide on the output. The side and pixel
// limits work together: 16384 x 3072 is exactly 48 << 20 pixels and passes, while 16384 x 3073 is
// refused.
constexpr size_t kMaxData = 64u << 20;
constexpr int64_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = 48 << 20;
constexpr int kMaxBitmapSide = 4096;

// The output size: iScale percent of the picture, then shrunk to the
// limits keeping the aspect ratio (each side at least one pixel).
void FitSize(int w, int h, int scale, int maxW, int maxH, int* outW, int* outH) {
  // An unusable percentage means full size, so the result never exceeds the source and Shrink
  // never has to enlarge.
  if (scale <= 0 || scale > 100) scale = 100;
  double fw = w * scale / 100.0, fh = h * scale / 100.0;
  double k = 1.0;
  // Both limits feed one factor and the tighter wins, which keeps the aspect ratio. For 800 x 600
  // at 50 percent within 100 x 100, the scaled size is 400 x 300, k becomes 0.25 and stays there
  // because 100/300 is larger, and the result is 100 x 75.
  if (maxW > 0 && fw > maxW) k = std::min(k, maxW / fw);
  if (maxH > 0 && fh > maxH) k = std::min(k, maxH / fh);
  *outW = std::max(1, static_cast<int>(fw * k + 0.5));
  *outH = std::max(1, static_cast<int>(fh * k + 0.5));
  // Holds the caller's limits whatever the floating-point product rounded to.
  if (maxW > 0) *outW = std::min(*outW, maxW);
  if (maxH > 0) *outH = std::min(*outH, maxH);
}

// Averages the source pixels under each output pixel (box filter over the
// exact covered area, in 1/256 pixel weights); src rows are `pitch` words
// apart. Gives 0x00RRGGBB.
std::vector<uint32_t> Shrink(const uint32_t* src, size_t pitch, int w, int h, int ow, int oh) {
  std::vector<uint32_t> out(static_cast<size_t>(ow) * oh);
  for (int oy = 0; oy < oh; ++oy) {
    // Edges are in 1/256 source pixels, and each cell ends exactly where the next begins, so no
    // source area is skipped or counted twice. Shrinking 3 columns to 2 gives the cells 0..384 and
    // 384..768: the first takes column 0 with weight 256 and column 1 with weight 128, the second
    // takes the rest.
    int64_t y0 = static_cast<int64_t>(oy) * h * 256 / oh, y1 = static_cast<int64_t>(oy + 1) * h * 256 / oh;
    for (int ox = 0; ox < ow; ++ox) {
      int64_t x0 = static_cast<int64_t>(ox) * w * 256 / ow, x1 = static_cast<int64_t>(ox + 1) * w * 256 / ow;
      // A fully covered pixel weighs 65536, so a few hundred bright ones would overflow 32 bits;
      // the sums therefore have 64.
      uint64_t sum[3] = {0, 0, 0}, weight = 0;
      for (int64_t sy = y0 >> 8; sy < (y1 + 255) >> 8 && sy < h; ++sy) {
        // The overlap of this source row with the output cell. Rows inside the cell give 256, rows
        // cut by its edge give less.
        int64_t wy = std::min(y1, (sy + 1) << 8) - std::max(y0, sy << 8);
        if (wy <= 0) continue;
        const uint32_t* row = src + static_cast<size_t>(sy) * pitch;
        for (int64_t sx = x0 >> 8; sx < (x1 + 255) >> 8 && sx < w; ++sx) {
          int64_t wx = std::min(x1, (sx + 1) << 8) - std::max(x0, sx << 8);
          if (wx <= 0) continue;
          uint64_t wgt = static_cast<uint64_t>(wx * wy);
          uint32_t p = row[sx];
          sum[0] += ((p >> 16) & 0xFF) * wgt;
          sum[1] += ((p >> 8) & 0xFF) * wgt;
          sum[2] += (p & 0xFF) * wgt;
          weight += wgt;
        }
      }
      // Guards the divisions below; adding weight / 2 there rounds to nearest instead of down.
      if (weight == 0) weight = 1;
      out[static_cast<size_t>(oy) * ow + ox] = static_cast<uint32_t>(
          ((sum[0] + weight / 2) / weight) << 16 | ((sum[1] + weight / 2) / weight) << 8 |
          ((sum[2] + weight / 2) / weight));
    }
  }
  return out;
}

uint32_t Le16(const std::vector<uint8_t>& d, size_t at) { return d[at] | d[at + 1] << 8; }
uint32_t Be16(const std::vector<uint8_t>& d, size_t at) { return d[at] << 8 | d[at + 1]; }

// The picture's format and size from its header, before anything is
// decoded, so that a file announcing a huge picture is refused instead of
// being given gigabytes. False for anything but BMP, GIF and JPEG.
bool PictureSize(const std::vector<uint8_t>& d, int64_t* w, int64_t* h) {
  // Each branch checks the length before reading, as the data may be cut off anywhere. The BMP
  // fields end at byte 25, hence 26.
  size_t n = d.size();
  if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
    uint32_t header = Le16(d, 14) | Le16(d, 16) << 16;
    // The 12-byte header has unsigned 16-bit sides; the others are read as signed 32-bit ones. A
    // negative height marks a top-down BMP, so the sign is dropped, in 64 bits so that even the
    // lowest 32-bit value can be negated.
    if (header == 12) {
      *w = Le16(d, 18);
      *h = Le16(d, 20);
    } else {
      *w = static_cast<int32_t>(Le16(d, 18) | Le16(d, 20) << 16);
      *h = static_cast<int32_t>(Le16(d, 22) | Le16(d, 24) << 16);
    }
    *w = *w < 0 ? -*w : *w;
    *h = *h < 0 ? -*h : *h;
    return true;
  }
  if (n >= 10 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F') {
    *w = Le16(d, 6);
    *h = Le16(d, 8);
    return true;
  }
  if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
    // Walk the markers to the first start of frame (SOF0..SOF15 but the
    // table markers C4, C8 and CC), which holds height then width.
    size_t at = 2;
    while (at + 4 <= n) {
      if (d[at] != 0xFF) return false;
      uint8_t marker = d[at + 1];
      // Markers may be preceded by any number of FF fill bytes, so step one byte and look again.
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      // These markers stand alone with no length field; reading one would take the next marker's
      // bytes for a length.
      if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        at += 2;
        continue;
      }
      uint32_t length = Be16(d, at + 2);
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        // The size fields run up to at + 8, further than the loop condition has checked.
        if (at + 9 > n) return false;
        *h = Be16(d, at + 5);
        *w = Be16(d, at + 7);
        return true;
      }
      // The length counts its own two bytes but not the marker. A first segment at 2 with length
      // 16 leads to 2 + 2 + 16 = 20.
      if (length < 2) return false;
      at += 2 + length;
    }
  }
  return false;
}

bool ReadAll(DecompressImageInfo* info, std::vector<uint8_t>* data) {
  // Bytes already in the buffer start the picture and must be copied out first, because the
  // callback writes over the same buffer.
  if (info->dwBufferCurrent > 0) {
    size_t n = std::min<size_t>(info->dwBufferCurrent, info->dwBufferMax);
    data->insert(data->end(), info->pbBuffer, info->pbBuffer + n);
  }
  for (;;) {
    DWORD got = info->pfnGetData(reinterpret_cast<LPSTR>(info->pbBuffer), info->dwBufferMax, info->lParam);
    if (got == 0) return true;
    // A callback claiming more than the buffer holds must not cause a read past its end.
    got = std::min(got, info->dwBufferMax);
    if (data->size() + got > kMaxData) return false;
    data->insert(data->end(), info->pbBuffer, info->pbBuffer + got);
  }
}

}  // namespace


HRESULT DecompressImageIndirect(DecompressImageInfo* info) {
  // A non-null ppImageRender is accepted as long as the slot it points to is null.
  if (!info || info->dwSize == 0 || !info->pbBuffer || info->dwBufferMax == 0 || !info->phBM ||
      !info->pfnGetData || (info->ppImageRender && *info->ppImageRender))
    return E_INVALIDARG;
  std::vector<uint8_t> data;
  if (!ReadAll(info, &data)) return E_OUTOFMEMORY;
  int64_t announcedW = 0, announcedH = 0;
  if (!PictureSize(data, &announcedW, &announcedH) || announcedW == 0 || announcedH == 0) return E_FAIL;
  if (announcedW > kMaxPictureSide || announcedH > kMaxPictureSide || announcedW * announcedH > kMaxPicturePixels)
    return E_OUTOFMEMORY;
  // A trial run on the header's size refuses an oversized output before the cost of decoding. The
  // casts to int rely on the side limit checked just above.
  int fitW = 0, fitH = 0;
  FitSize(static_cast<int>(announcedW), static_cast<int>(announcedH), info->iScale, info->iMaxWidth,
          info->iMaxHeight, &fitW, &fitH);
  if (fitW > kMaxBitmapSide || fitH > kMaxBitmapSide) return E_OUTOFMEMORY;
  // SDL reads straight from `data` without copying it, so the vector has to outlive the load. The
  // 1 passed to IMG_Load_RW makes it close `rw`, on failure too.
  SDL_RWops* rw = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
  if (!rw) return E_FAIL;
  SDL_Surface* decoded = IMG_Load_RW(rw, 1);
  if (!decoded) return E_FAIL;
  int w = decoded->w, h = decoded->h;
  // A GIF's transparent pixels (its colour key) take the override colour:
  // the key is turned into alpha 0 by the conversion, which marks them.
  Uint32 key = 0;
  // The key has to be queried before `decoded` is freed. Only its presence matters; its value is
  // not used.
  bool keyed = info->crTransparentOverride != 0xFFFFFFFFu && SDL_GetColorKey(decoded, &key) == 0;
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(decoded);
  if (!rgb) return E_FAIL;
  COLORREF over = info->crTransparentOverride;
  // COLORREF keeps red in the low byte while these pixels keep it in the high one: an override of
  // 0x0000FF (red) becomes 0xFF0000.
  uint32_t overRgb = GetRValue(over) << 16 | GetGValue(over) << 8 | GetBValue(over);
  // SDL's pitch is in bytes and may include padding, so rows are stepped by pitch and not by w.
  size_t pitch = static_cast<size_t>(rgb->pitch) / 4;
  uint32_t* pixels = static_cast<uint32_t*>(rgb->pixels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t& p = pixels[static_cast<size_t>(y) * pitch + x];
      p = keyed && (p >> 24) == 0 ? overRgb : p & 0xFFFFFF;
    }
  int ow = 0, oh = 0;
  // Computed again from the decoded size, which is what Shrink reads, and capped so that the
  // output limit holds even if the header announced something else.
  FitSize(w, h, info->iScale, info->iMaxWidth, info->iMaxHeight, &ow, &oh);
  ow = std::min(ow, kMaxBitmapSide);
  oh = std::min(oh, kMaxBitmapSide);
  std::vector<uint32_t> scaled;
  if (ow == w && oh == h) {
    scaled.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) std::copy(pixels + y * pitch, pixels + y * pitch + w, scaled.begin() + static_cast<ptrdiff_t>(y) * w);
  } else {
    scaled = Shrink(pixels, pitch, w, h, ow, oh);
  }
  SDL_FreeSurface(rgb);
  {
    // The lock is taken only now, so other drawing calls can run during reading, decoding and
    // scaling. ToPixel and AddObject need it held.
    Guard g(Lock());
    auto b = std::make_shared<Bitmap>();
    b->surface = std::make_shared<Surface>();
    b->surface->width = ow;
    b->surface->height = oh;
    b->surface->pixels.resize(scaled.size());
    for (size_t i = 0; i < scaled.size(); ++i) {
      uint32_t p = scaled[i];
      b->surface->pixels[i] = ToPixel(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    *info->phBM = reinterpret_cast<HBITMAP>(AddObject(b));
  }
  // Called after the guard's scope has ended: the mutex is not recursive, so a callback that makes
  // a drawing call would otherwise deadlock.
  if (info->pfnImageProgress) info->pfnImageProgress(nullptr, TRUE, info->lParam);
  return S_OK;
}
