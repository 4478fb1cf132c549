// The bit reservoir: each frame's main data appended to one flat buffer.
#include <cstring>

#include "player/decoder/mp3_frontend.h"

int32_t fillReservoir(BitReservoir& r, const uint8_t* framePointer, int32_t mainDataBytes,
                      int32_t mainDataBegin) {
  const int32_t size = r.reservoirSize;
  if (r.reservoir == nullptr || size <= 0 || size > kReservoirSize || mainDataBytes < 0 ||
      mainDataBegin < 0 || r.reservoirFill < 0 || r.reservoirFill > size)
    return kBadFrame;
  int32_t w = r.reservoirFill;
  if (w + mainDataBytes > size) {
    // Keep only the bytes this frame can still refer to; after a restart
    // there may be fewer of them than main_data_begin asks for.
    const int32_t keep = mainDataBegin < w ? mainDataBegin : w;
    if (keep + mainDataBytes > size) return kBadFrame;
    ++r.reservoirWraps;
    if (keep > 0) std::memmove(r.reservoir, r.reservoir + w - keep, static_cast<size_t>(keep));
    w = keep;
  }
  if (mainDataBytes > 0) std::memcpy(r.reservoir + w, framePointer, static_cast<size_t>(mainDataBytes));
  r.reservoirFill = w + mainDataBytes;
  if (mainDataBegin > w) {
    // The granule data starts in bytes that were never stored (the first
    // frames after a track start or a seek): the frame cannot be decoded,
    // but its data stays for the frames that follow.
    r.mainDataCursor = BitCursor{r.reservoir + w, 0};
    return kBadFrame;
  }
  r.mainDataCursor = BitCursor{r.reservoir + w - mainDataBegin, 0};
  return 0;
}
