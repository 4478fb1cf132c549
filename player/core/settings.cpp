// LoadSettings and SaveSettings: the persistent fields of SettingsArea and
// their values under HKEY_CURRENT_USER\Software\Quillmoor\tarvo\v1.
//
// Every value is read on its own; one that is missing, of the wrong type or
// size, or out of range gets its own correction and nothing is reported.
// Numbers are compared as the unsigned 32-bit words the registry holds, so a
// negative word counts as a large one.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "platform/kernel/registry.h"
#include "player/core/cache_settings.h"
#include "player/core/settings.h"
#include "player/decoder/stereo_arrangement.h"

// Shared by LoadSettings and writeImage, so both work on the same key.
const WCHAR kSettingsKey[] = u"Software\\Quillmoor\\tarvo\\v1";

namespace {

constexpr DWORD kStringBytes = kPathChars * sizeof(WCHAR);

// Steps on the 1 to 9 scale that readSteps enforces. They also remain in force when the key exists
// but its EQ value is missing or has the wrong size.
constexpr int32_t kFirstRunEq[kEqBandCount] = {4, 5, 5, 6, 6, 6, 6, 6, 6, 5, 5, 4, 4, 4, 4, 4};
constexpr int32_t kDefaultVuOk = 0xE0E080;
constexpr int32_t kDefaultVuPeak = 0x0000FF;
constexpr int32_t kGreen = 0x00FF00;
constexpr int32_t kBlack = 0;
constexpr int32_t kWhite = 0xFFFFFF;
constexpr int32_t kStepNeutral = 5;

// A 32-bit number: REG_DWORD (or raw REG_BINARY) of exactly four bytes.
std::optional<uint32_t> readNumber(HKEY key, const WCHAR* name) {
  // A value longer than this buffer fails the query, and the size test below refuses a shorter
  // one, so getLE32 sees four filled bytes.
  BYTE buf[4];
  DWORD type = REG_NONE;
  DWORD size = sizeof buf;
  if (RegQueryValueExW(key, name, nullptr, &type, buf, &size) != ERROR_SUCCESS) return std::nullopt;
  if ((type != REG_DWORD && type != REG_BINARY) || size != sizeof buf) return std::nullopt;
  return getLE32(buf);
}

// `count` 32-bit little-endian integers in a REG_BINARY of exactly that size.
bool readIntegers(HKEY key, const WCHAR* name, int32_t* out, int count) {
  // Sized for the equalizer, the longest list read here; `count` must not exceed kEqBandCount.
  BYTE buf[kEqBandCount * 4];
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(count * 4);
  if (RegQueryValueExW(key, name, nullptr, &type, buf, &size) != ERROR_SUCCESS) return false;
  if (type != REG_BINARY || size != static_cast<DWORD>(count * 4)) return false;
  for (int i = 0; i < count; ++i) out[i] = static_cast<int32_t>(getLE32(buf + 4 * i));
  return true;
}

// A string of at most kPathChars - 1 characters. A stored string without
// its terminating zero is taken up to its end when that still leaves room
// for the zero.
bool readString(HKEY key, const WCHAR* name, WCHAR (&out)[kPathChars]) {
  BYTE buf[kStringBytes];
  DWORD type = REG_NONE;
  DWORD size = sizeof buf;
  if (RegQueryValueExW(key, name, nullptr, &type, buf, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // Counts whole characters, so an odd last byte is dropped.
  size_t units = size / sizeof(WCHAR);
  size_t len = 0;
  while (len < units && (buf[2 * len] | buf[2 * len + 1]) != 0) ++len;
  // kPathChars characters without a zero are refused, one fewer is accepted. `out` is written only
  // after this test, so a failed read leaves the caller's text as it was.
  if (len >= static_cast<size_t>(kPathChars)) return false;
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<WCHAR>(buf[2 * i] | (buf[2 * i + 1] << 8));
  out[len] = 0;
  return true;
}

void copyText(WCHAR (&dst)[kPathChars], const WCHAR* src) {
  size_t i = 0;
  for (; src[i] && i + 1 < static_cast<size_t>(kPathChars); ++i) dst[i] = src[i];
  dst[i] = 0;
}

// The upper bound is tested before the cast, so a word such as 0xFFFFFFFF never reaches the signed
// checks. 25 passes as a percentage and 5120 as whole megabytes; 5000 is neither and fails.
bool isAcceptedCacheSetting(uint32_t v) {
  return v <= static_cast<uint32_t>(kCacheMostKb) && CacheSettingIsValid(static_cast<int32_t>(v));
}

bool isRingSeconds(uint32_t v) { return v == 1 || v == 2 || v == 4 || v == 8 || v == 16; }

// Blocks stop growing at 32: 4, 8 and 16 seconds all get the same count.
int32_t ringBlocksFor(int32_t seconds) { return seconds == 1 ? 8 : seconds == 2 ? 16 : 32; }

// Sets seconds and blocks together so that they always match. A missing or unlisted value gives 1
// second and 8 blocks, in place of the track kind's first-run defaults.
void readRingSeconds(HKEY key, const WCHAR* name, SettingsArea& s, int mode) {
  auto v = readNumber(key, name);
  int32_t seconds = v && isRingSeconds(*v) ? static_cast<int32_t>(*v) : 1;
  s.bufferSeconds[mode] = seconds;
  s.ringBlockCount[mode] = ringBlocksFor(seconds);
}

// Reads into a local array first, so a missing or wrongly sized value leaves the first-run steps
// untouched. Within a good value each step is judged alone: 3, 0, 9 becomes 3, 5, 9.
void readSteps(HKEY key, const WCHAR* name, std::atomic<int32_t>* field, int count) {
  int32_t steps[kEqBandCount];
  if (!readIntegers(key, name, steps, count)) return;
  for (int i = 0; i < count; ++i) field[i] = (steps[i] >= 1 && steps[i] <= 9) ? steps[i] : kStepNeutral;
}

int32_t numberOr(HKEY key, const WCHAR* name, int32_t missing) {
  auto v = readNumber(key, name);
  return v ? static_cast<int32_t>(*v) : missing;
}

// For a field that a command-line switch may have set: read only while it
// still holds the -1 sentinel; a missing value leaves the sentinel.
void readUnlessGiven(HKEY key, const WCHAR* name, std::atomic<int32_t>& field) {
  if (field != -1) return;
  if (auto v = readNumber(key, name)) field = static_cast<int32_t>(*v);
}

// Stored black (0) and 0xFFFFFFFF both count as no colour and give the fallback. A missing value
// leaves -1 for LoadSettings to replace.
void readMeterColour(HKEY key, const WCHAR* name, std::atomic<int32_t>& field, int32_t fallback) {
  if (field != -1) return;
  if (auto v = readNumber(key, name)) field = (*v == 0 || *v == 0xFFFFFFFFu) ? fallback : static_cast<int32_t>(*v);
}

void replaceSentinel(std::atomic<int32_t>& field, int32_t value) {
  if (field == -1) field = value;
}

// Runs before the registry is read. With no key these values stand; with a key, readKey replaces
// most of them, often with a different default for a missing value.
void setFirstRunDefaults(SettingsArea& s, PlayControlArea& control, bool minCacheGiven) {
  s.mediaMode = kModeMp3;
  control.sleepSeconds = -1;
  s.optbl = -1;
  if (!minCacheGiven) s.minCacheKb = 96;
  for (const TrackKind& kind : kTrackKinds) {
    s.bufferSeconds[kind.mediaMode] = kind.defaultBufferSeconds;
    s.ringBlockCount[kind.mediaMode] = kind.defaultRingBlocks;
    s.initialLoadKb[kind.mediaMode] = kind.defaultInitialLoadKb;
    copyText(s.fileMask[kind.mediaMode], kind.defaultMask);
  }
  s.loudnessOn = 1;
  s.netChunkBytes = 1024;
  for (int i = 0; i < kEqBandCount; ++i) s.eqBands[i] = kFirstRunEq[i];
  s.gainSteps[0] = kStepNeutral;
  s.gainSteps[1] = kStepNeutral;
  s.recurseOn = 1;
}

void applyListColourRule(SettingsArea& s, bool colorDisplay) {
  replaceSentinel(s.listTextColor, kGreen);
  replaceSentinel(s.listBackColor, kBlack);
  // Equal colours would make the track list unreadable, so the pair is reset, even when both came
  // from the command line.
  if (s.listTextColor == s.listBackColor) {
    s.listTextColor = kGreen;
    s.listBackColor = kBlack;
  }
  // Comes last so that the kept colours are final ones. No -1 is left by now, which matters
  // because settingsImage takes a kept -1 to mean that nothing was replaced.
  if (!colorDisplay) {
    s.listTextColorKept = s.listTextColor;
    s.listBackColorKept = s.listBackColor;
    s.listTextColor = kBlack;
    s.listBackColor = kWhite;
  }
}

void readKey(HKEY key, SettingsArea& s, bool colorDisplay, bool minCacheGiven) {

  auto mode = readNumber(key, u"iwmode");
  s.mediaMode = mode && *mode <= 1 ? static_cast<int32_t>(*mode) : kModeMp3;

  auto cache = readNumber(key, u"cache");
  s.cacheSetting[0] = cache && isAcceptedCacheSetting(*cache) ? static_cast<int32_t>(*cache) : 0;
  auto cacheWav = readNumber(key, u"cachewav");
  int32_t wav = cacheWav && isAcceptedCacheSetting(*cacheWav) ? static_cast<int32_t>(*cacheWav) : 0;
  // 16 and 32 KB are valid sizes but are raised to 64 for WAV. Smaller codes such as 0 and 25 are
  // percentages and pass unchanged.
  s.cacheSetting[1] = (wav == 16 || wav == 32) ? 64 : wav;

  // The registry's minimum cache size counts unless the command line gave one.
  if (!minCacheGiven) {
    uint32_t kb = readNumber(key, u"0cachekb").value_or(0);
    // A missing value reads as 0 and so becomes 96, like anything below 16. 131072 itself is kept;
    // only larger words turn into 154112.
    s.minCacheKb = kb < 16 ? 96 : kb > 131072 ? 154112 : static_cast<int32_t>(kb);
  }

  readRingSeconds(key, u"ti", s, kModeMp3);
  readRingSeconds(key, u"tiwav", s, kModeWav);

  auto stereo = readNumber(key, u"st");
  // Too large a number is cut to the last arrangement instead of falling back to the default.
  s.stereoMode = !stereo ? 1 : static_cast<int32_t>(std::min<uint32_t>(*stereo, kStereoArrangementCount - 1));

  auto play = readNumber(key, u"play");
  s.playMode = play && *play < kPlayOrderCount ? static_cast<int32_t>(*play) : kPlaySequence;

  auto crc = readNumber(key, u"crc");
  s.crcCheck = crc && *crc <= 1 ? static_cast<int32_t>(*crc) : 0;

  readSteps(key, u"EQ", s.eqBands, kEqBandCount);

  auto loudness = readNumber(key, u"loudness");
  // A key without this value turns loudness off, whereas a first run without any key keeps it on.
  s.loudnessOn = loudness && *loudness <= 1 ? static_cast<int32_t>(*loudness) : 0;

  readSteps(key, u"gain", s.gainSteps, 2);

  // The three resume values depend on each other: without a name, position and location are not
  // read; with a name but no position, the track is kept and starts at 0.
  if (readString(key, u"contname", s.resumeName)) {
    if (auto pos = readNumber(key, u"contpos")) {
      s.resumePos = static_cast<int32_t>(*pos);
      s.resumeLocation = numberOr(key, u"contesf", 0);
    } else {
      s.resumePos = 0;
    }
  } else {
    s.resumeName[0] = 0;
  }

  auto vu = readNumber(key, u"vu");
  s.vuMode = !vu ? kMeterNone : MeterModeFromStored(*vu);

  readMeterColour(key, u"vuok", s.vuOkColor, kDefaultVuOk);
  readMeterColour(key, u"vupeak", s.vuPeakColor, kDefaultVuPeak);

  // Picks the row by mode number, while setFirstRunDefaults goes by each row's mediaMode, so the
  // rows of kTrackKinds must sit in mode order.
  if (!readString(key, u"fmask", s.fileMask[kModeMp3])) copyText(s.fileMask[kModeMp3], kTrackKinds[kModeMp3].defaultMask);
  if (!readString(key, u"fmaskwav", s.fileMask[kModeWav])) copyText(s.fileMask[kModeWav], kTrackKinds[kModeWav].defaultMask);

  s.recurseOn = numberOr(key, u"frecurse", 1);
  s.loadDecodeOn[0] = numberOr(key, u"lndonoff", 0);
  s.initialLoadKb[kModeMp3] = numberOr(key, u"lndsizekb", kTrackKinds[kModeMp3].defaultInitialLoadKb);
  s.loadDecodeOn[1] = numberOr(key, u"lndonoffwav", 0);
  s.initialLoadKb[kModeWav] = numberOr(key, u"lndsizekbwav", kTrackKinds[kModeWav].defaultInitialLoadKb);
  s.sleepAction = numberOr(key, u"slth", 0);
  s.optbl = numberOr(key, u"optbl", -1);
  s.listSortKey = numberOr(key, u"lvso", 0);

  // Unlike readUnlessGiven, a missing value settles the field at 0 here.
  if (s.hybridv == -1) s.hybridv = numberOr(key, u"hybridv", 0);

  // Only the lowest bit counts: 3 is on, 2 is off.
  s.remoteEnabled = numberOr(key, u"remenable", 0) & 1;
  s.networkEnabled = numberOr(key, u"netenable", 0) & 1;

  auto chunk = readNumber(key, u"netchunk");
  // Too small and too large get different replacements: 100 becomes 1024, 200000 becomes 8192.
  s.netChunkBytes = !chunk || *chunk < 256 ? 1024 : *chunk > 131072 ? 8192 : static_cast<int32_t>(*chunk);

  // Both colours must be in before applyListColourRule, which compares them.
  readUnlessGiven(key, u"lvfg", s.listTextColor);
  readUnlessGiven(key, u"lvbg", s.listBackColor);
  applyListColourRule(s, colorDisplay);

  readUnlessGiven(key, u"noicon", s.noIcon);
  readUnlessGiven(key, u"hwbutts", s.hwButtons);
}

// One value as SaveSettings writes it.
struct StoredValue {
  // Only the pointer is kept, and the checkpoint holds it for the life of the process, so names
  // must be string literals. Equality compares the characters, since equal literals need not share
  // an address.
  const WCHAR* name;
  DWORD type;
  std::vector<BYTE> data;
  bool operator==(const StoredValue& o) const {
    return std::u16string_view(name) == o.name && type == o.type && data == o.data;
  }
};

// Collects the values to write, in the order of the settings table.
struct Image {
  std::vector<StoredValue> values;

  void number(const WCHAR* name, int32_t value) {
    std::vector<BYTE> buf(4);
    putLE32(buf.data(), static_cast<uint32_t>(value));
    values.push_back({name, REG_DWORD, std::move(buf)});
  }

  // REG_BINARY of exactly `count` * 4 bytes, the only form readIntegers accepts.
  void integers(const WCHAR* name, const std::atomic<int32_t>* items, int count) {
    std::vector<BYTE> buf(static_cast<size_t>(count) * 4);
    for (int i = 0; i < count; ++i) putLE32(buf.data() + 4 * i, static_cast<uint32_t>(items[i].load()));
    values.push_back({name, REG_BINARY, std::move(buf)});
  }

  // With its terminating zero: (characters + 1) * 2 bytes.
  void text(const WCHAR* name, const WCHAR (&value)[kPathChars]) {
    std::vector<BYTE> buf;
    // Stops one short of the array's size, so the text with its zero always fits readString's
    // limit. "ab" gives six bytes.
    for (size_t len = 0; len + 1 < static_cast<size_t>(kPathChars) && value[len]; ++len) {
      buf.push_back(static_cast<BYTE>(value[len] & 0xFF));
      buf.push_back(static_cast<BYTE>(value[len] >> 8));
    }
    buf.push_back(0);
    buf.push_back(0);
    values.push_back({name, REG_SZ, std::move(buf)});
  }
};

// The unsigned cast sends negative values to 0 as well.
int32_t zeroAboveOne(int32_t v) { return static_cast<uint32_t>(v) > 1 ? 0 : v; }

}  // namespace

// Meant for a fresh SettingsArea after the switches are parsed: afterwards no sentinel is left and
// minCacheKb is set, so a second call would take those fields as given and not read them again.
void LoadSettings(SettingsArea& s, PlayControlArea& control, bool colorDisplay) {
  // Must be taken before setFirstRunDefaults, which puts 96 into minCacheKb and would make it look
  // given.
  bool minCacheGiven = s.minCacheKb != 0;
  setFirstRunDefaults(s, control, minCacheGiven);

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, 0, &key) == ERROR_SUCCESS) {
    readKey(key, s, colorDisplay, minCacheGiven);
    RegCloseKey(key);
  }

  // Covers both a key that could not be opened and single values that were missing from it.
  replaceSentinel(s.vuOkColor, kDefaultVuOk);
  replaceSentinel(s.vuPeakColor, kDefaultVuPeak);
  replaceSentinel(s.listTextColor, kGreen);
  replaceSentinel(s.listBackColor, kBlack);
  replaceSentinel(s.hybridv, 0);
  replaceSentinel(s.noIcon, 0);
  replaceSentinel(s.hwButtons, 0);
}

namespace {

// What SaveSettings writes for `p`, with the resume position and the list
// order given as they are to be written.
Image settingsImage(SettingsArea& s, int32_t resumePos, int32_t sortKey) {
  Image w;
  w.number(u"iwmode", s.mediaMode);
  w.number(u"cache", s.cacheSetting[0]);
  w.number(u"cachewav", s.cacheSetting[1]);
  w.number(u"0cachekb", s.minCacheKb);
  w.number(u"ti", s.bufferSeconds[0]);
  w.number(u"tiwav", s.bufferSeconds[1]);
  w.number(u"st", s.stereoMode);
  w.number(u"play", s.playMode);
  w.number(u"crc", s.crcCheck);
  w.integers(u"EQ", s.eqBands, kEqBandCount);
  w.number(u"loudness", s.loudnessOn);
  w.integers(u"gain", s.gainSteps, 2);
  // In other play orders these values are left out, and since writeImage deletes nothing, the ones
  // stored earlier stay in the registry.
  if (s.playMode == kPlayResume) {
    w.number(u"contesf", s.resumeLocation);
    w.number(u"contpos", resumePos);
    // Held while text() copies the name, which the play control thread may be replacing as a track
    // starts.
    std::lock_guard<std::mutex> lock(s.resumeNameLock);
    w.text(u"contname", s.resumeName);
  }
  w.number(u"vu", MeterModeFromStored(static_cast<uint32_t>(s.vuMode.load())));
  w.number(u"vuok", s.vuOkColor);
  w.number(u"vupeak", s.vuPeakColor);
  w.text(u"fmask", s.fileMask[0]);
  w.text(u"fmaskwav", s.fileMask[1]);
  w.number(u"frecurse", s.recurseOn);
  w.number(u"lndonoff", s.loadDecodeOn[0]);
  w.number(u"lndsizekb", s.initialLoadKb[0]);
  w.number(u"lndonoffwav", s.loadDecodeOn[1]);
  w.number(u"lndsizekbwav", s.initialLoadKb[1]);
  w.number(u"slth", s.sleepAction);
  w.number(u"optbl", s.optbl);
  w.number(u"lvso", sortKey);
  w.number(u"hybridv", s.hybridv);
  w.number(u"remenable", s.remoteEnabled & 1);
  w.number(u"netenable", s.networkEnabled & 1);
  w.number(u"netchunk", s.netChunkBytes);
  const bool coloursKept = s.listTextColorKept != -1;
  w.number(u"lvfg", coloursKept ? s.listTextColorKept : s.listTextColor.load());
  w.number(u"lvbg", coloursKept ? s.listBackColorKept : s.listBackColor.load());
  w.number(u"noicon", zeroAboveOne(s.noIcon));
  w.number(u"hwbutts", zeroAboveOne(s.hwButtons));
  return w;
}

// 1000 becomes 800 and 201 becomes 1, but 200 and below stay, so the result never turns negative
// through the subtraction.
int32_t reducedResumePos(int32_t pos) { return pos > 200 ? pos - 200 : pos; }
int32_t savedSortKey(int32_t key) { return key == 3 ? 0 : key; }

// Writes the values under the key. 0 or the registry error: that of
// creating the key, else of the last write, else of closing the key (the
// close writes the file).
LONG writeImage(const Image& image) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG created = RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, 0, nullptr, &key, &disposition);
  if (created != ERROR_SUCCESS) return created;
  LONG last = ERROR_SUCCESS;
  for (const StoredValue& v : image.values)
    last = RegSetValueExW(key, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
  LONG closed = RegCloseKey(key);
  return last != ERROR_SUCCESS ? last : closed;
}

// The values last written by a checkpoint, or taken as the starting point.
struct Checkpoint {
  Image written;
  DWORD changedAt = 0;
  bool pending = false;
};

// No lock guards the record, so the three functions below must not run at the same time.
Checkpoint& checkpoint() {
  static Checkpoint c;
  return c;
}

}  // namespace

// Puts the reduced position and the replaced order into `s` itself, so the image takes them as
// they stand; reducing again there would take 200 off twice.
LONG SaveSettings(SettingsArea& s) {
  if (s.playMode == kPlayResume) s.resumePos = reducedResumePos(s.resumePos);
  if (s.listSortKey == 3) s.listSortKey = 0;
  const Image image = settingsImage(s, s.resumePos, s.listSortKey);
  const LONG rc = writeImage(image);
  // Recorded only on success, so after a failure CheckpointSettings still sees the difference and
  // tries again.
  if (rc == ERROR_SUCCESS) checkpoint().written = image;
  return rc;
}

// Writes nothing to the registry; it makes the present values the starting point and drops a
// pending change. Without it the first checkpoint compares with an empty image and counts
// everything as changed.
void MarkSettingsSaved(SettingsArea& s) {
  checkpoint() = Checkpoint{settingsImage(s, reducedResumePos(s.resumePos), savedSortKey(s.listSortKey))};
}

// Call it repeatedly with a running millisecond count. It returns true only when it has written;
// no change, a delay still running and a failed write all give false.
bool CheckpointSettings(SettingsArea& s, DWORD now, DWORD delayMs) {
  Checkpoint& c = checkpoint();
  Image image = settingsImage(s, reducedResumePos(s.resumePos), savedSortKey(s.listSortKey));
  // A change that was undone before the delay ran out ends here, and the wait is cancelled.
  if (image.values == c.written.values) {
    c.pending = false;
    return false;
  }
  // The delay counts from the first difference seen; further changes do not restart it, so steady
  // changes cannot put off the write forever.
  if (!c.pending) {
    c.pending = true;
    c.changedAt = now;
  }
  // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (now - c.changedAt < delayMs) return false;
  // On failure `pending` and changedAt stay, so the next call tries again without a new delay.
  if (writeImage(image) != ERROR_SUCCESS) return false;
  c.written = std::move(image);
  c.pending = false;
  return true;
}
