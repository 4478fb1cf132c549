// The picture decoder of "imgdecmp.dll" over SDL2_image.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstring>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/imgdecmp.h"

using namespace gdi_internal;

namespace {

constexpr size_t kMaxData = 64u << 20;
constexpr int kMaxSide = 4096;

// The output size: iScale percent of the picture, then shrunk to the
// limits keeping the aspect ratio (each side at least one pixel).
void FitSize(int w, int h, int scale, int maxW, int maxH, int* outW, int* outH) {
  if (scale <= 0 || scale > 100) scale = 100;
  double fw = w * scale / 100.0, fh = h * scale / 100.0;
  double k = 1.0;
  if (maxW > 0 && fw > maxW) k = std::min(k, maxW / fw);
  if (maxH > 0 && fh > maxH) k = std::min(k, maxH / fh);
  *outW = std::max(1, static_cast<int>(fw * k + 0.5));
  *outH = std::max(1, static_cast<int>(fh * k + 0.5));
  if (maxW > 0) *outW = std::min(*outW, maxW);
  if (maxH > 0) *outH = std::min(*outH, maxH);
}

// Averages the source pixels under each output pixel (box filter over the
// exact covered area, in 1/256 pixel weights), giving 0x00RRGGBB.
std::vector<uint32_t> Shrink(const uint32_t* src, int w, int h, int ow, int oh) {
  std::vector<uint32_t> out(static_cast<size_t>(ow) * oh);
  for (int oy = 0; oy < oh; ++oy) {
    int64_t y0 = static_cast<int64_t>(oy) * h * 256 / oh, y1 = static_cast<int64_t>(oy + 1) * h * 256 / oh;
    for (int ox = 0; ox < ow; ++ox) {
      int64_t x0 = static_cast<int64_t>(ox) * w * 256 / ow, x1 = static_cast<int64_t>(ox + 1) * w * 256 / ow;
      uint64_t sum[3] = {0, 0, 0}, weight = 0;
      for (int64_t sy = y0 >> 8; sy < (y1 + 255) >> 8 && sy < h; ++sy) {
        int64_t wy = std::min(y1, (sy + 1) << 8) - std::max(y0, sy << 8);
        if (wy <= 0) continue;
        const uint32_t* row = src + sy * w;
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
      if (weight == 0) weight = 1;
      out[static_cast<size_t>(oy) * ow + ox] = static_cast<uint32_t>(
          ((sum[0] + weight / 2) / weight) << 16 | ((sum[1] + weight / 2) / weight) << 8 |
          ((sum[2] + weight / 2) / weight));
    }
  }
  return out;
}

bool ReadAll(DecompressImageInfo* info, std::vector<uint8_t>* data) {
  if (info->dwBufferCurrent > 0) {
    size_t n = std::min<size_t>(info->dwBufferCurrent, info->dwBufferMax);
    data->insert(data->end(), info->pbBuffer, info->pbBuffer + n);
  }
  for (;;) {
    DWORD got = info->pfnGetData(reinterpret_cast<LPSTR>(info->pbBuffer), info->dwBufferMax, info->lParam);
    if (got == 0) return true;
    got = std::min(got, info->dwBufferMax);
    if (data->size() + got > kMaxData) return false;
    data->insert(data->end(), info->pbBuffer, info->pbBuffer + got);
  }
}

}  // namespace


HRESULT DecompressImageIndirect(DecompressImageInfo* info) {
  if (!info || info->dwSize == 0 || !info->pbBuffer || info->dwBufferMax == 0 || !info->phBM ||
      !info->pfnGetData || (info->ppImageRender && *info->ppImageRender))
    return E_INVALIDARG;
  std::vector<uint8_t> data;
  if (!ReadAll(info, &data)) return E_OUTOFMEMORY;
  if (data.empty()) return E_FAIL;
  SDL_RWops* rw = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
  if (!rw) return E_FAIL;
  SDL_Surface* decoded = IMG_Load_RW(rw, 1);
  if (!decoded) return E_FAIL;
  // GIF transparency: the colour key's pixels take the override colour.
  Uint32 key = 0;
  bool keyed = info->crTransparentOverride != 0xFFFFFFFFu && SDL_GetColorKey(decoded, &key) == 0;
  if (keyed) SDL_SetColorKey(decoded, SDL_FALSE, 0);
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
  int w = decoded->w, h = decoded->h;
  std::vector<uint8_t> transparent;
  if (keyed && rgb && decoded->format->BytesPerPixel == 1) {
    transparent.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        transparent[static_cast<size_t>(y) * w + x] =
            static_cast<const uint8_t*>(decoded->pixels)[y * decoded->pitch + x] == key;
  }
  SDL_FreeSurface(decoded);
  if (!rgb) return E_FAIL;
  std::vector<uint32_t> src(static_cast<size_t>(w) * h);
  COLORREF over = info->crTransparentOverride;
  uint32_t overRgb = GetRValue(over) << 16 | GetGValue(over) << 8 | GetBValue(over);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch);
    for (int x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      src[i] = !transparent.empty() && transparent[i] ? overRgb : row[x] & 0xFFFFFF;
    }
  }
  SDL_FreeSurface(rgb);
  int ow = 0, oh = 0;
  FitSize(w, h, info->iScale, info->iMaxWidth, info->iMaxHeight, &ow, &oh);
  if (ow > kMaxSide || oh > kMaxSide) return E_OUTOFMEMORY;
  std::vector<uint32_t> scaled = (ow == w && oh == h) ? std::move(src) : Shrink(src.data(), w, h, ow, oh);
  {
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
  if (info->pfnImageProgress) info->pfnImageProgress(nullptr, TRUE, info->lParam);
  return S_OK;
}
