// The read-ahead cache setting of each media mode (`cache`, `cachewav`):
// 0 the least cache the track needs, 25, 50, 75 or 99 percent of the free
// memory, any other value a size in KB from a fixed list. The one place
// that knows the codes: the stored values, the cache button's cycle, the
// status panel's text and the cache's sizing read them here.
#pragma once

#include <cstdint>

// The percentages, in the order the cache button steps through them.
inline constexpr int32_t kCachePercents[] = {0, 25, 50, 75, 99};
// The sizes below the whole-megabyte steps, in KB.
inline constexpr int32_t kCacheListedKb[] = {16, 32, 64, 96, 128, 256, 512, 1024, 2048, 3072};
// From the last listed size on, sizes go up in whole megabytes to the most.
constexpr int32_t kCacheMegabyteKb = 1024;
constexpr int32_t kCacheMostKb = 16384;

constexpr bool CacheSettingIsPercent(int32_t v) {
  for (int32_t p : kCachePercents)
    if (v == p) return true;
  return false;
}

// A size in KB the cache is made of exactly.
constexpr bool CacheSettingIsSize(int32_t v) {
  for (int32_t kb : kCacheListedKb)
    if (v == kb) return true;
  constexpr int32_t kLastListed = kCacheListedKb[sizeof kCacheListedKb / sizeof kCacheListedKb[0] - 1];
  return v > kLastListed && v <= kCacheMostKb && v % kCacheMegabyteKb == 0;
}

constexpr bool CacheSettingIsValid(int32_t v) { return CacheSettingIsPercent(v) || CacheSettingIsSize(v); }

// The setting after `v` for the cache button: the sizes from the smallest
// to the most, then the percentages, then the smallest size again; any
// other value becomes 0.
constexpr int32_t NextCacheSetting(int32_t v) {
  constexpr size_t kSizes = sizeof kCacheListedKb / sizeof kCacheListedKb[0];
  constexpr size_t kPercents = sizeof kCachePercents / sizeof kCachePercents[0];
  for (size_t i = 0; i + 1 < kSizes; ++i)
    if (v == kCacheListedKb[i]) return kCacheListedKb[i + 1];
  if (CacheSettingIsSize(v)) return v < kCacheMostKb ? v + kCacheMegabyteKb : kCachePercents[0];
  for (size_t i = 0; i + 1 < kPercents; ++i)
    if (v == kCachePercents[i]) return kCachePercents[i + 1];
  return v == kCachePercents[kPercents - 1] ? kCacheListedKb[0] : kCachePercents[0];
}
