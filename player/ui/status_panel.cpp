// The status panel (and its memory view): the playback state as text,
// redrawn cell by cell where a value changed since it was last drawn.

#include <algorithm>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/wstr.h"
#include "player/core/cache_settings.h"
#include "player/core/play_order.h"
#include "player/decoder/stereo_arrangement.h"
#include "player/engine/frame_finder.h"
#include "player/ui/buttons_power.h"
#include "player/ui/painting.h"
#include "player/ui/ui_internal.h"
#include "player/ui/ui_requests.h"

using namespace ui_detail;

namespace {

const WCHAR kZeroMinutes[] = u"00:";
const WCHAR kZeroSeconds[] = u"00";
const WCHAR kEmpty[] = u"";
// Animation steps of the battery cell, used when no charge from 1 to 100 is known.
const WCHAR* const kBatterySteps[8] = {u"|", u"||", u"|||", u"||||", u"|||", u"||", u"|", u"-"};
// Indexed by the joint-stereo extension: bit 0 is intensity stereo, bit 1 is mid/side.
const WCHAR* const kCodingTexts[4] = {u"", u"-I", u"-MS", u"-IMS"};

// Lies outside the MPEG channel modes 0..3, so cache keys built from it cannot collide with
// theirs.
constexpr uint32_t kChannelModeWav = 99;
constexpr int kMemorySlots = 5;

// The buffers the painter formats into, one per cell.
struct Buffers {
  WCHAR elapsedMin[8];
  WCHAR elapsedSec[8];
  WCHAR remainMin[8];
  WCHAR remainSec[8];
  WCHAR cpu[8];
  WCHAR battery[12];
  WCHAR cache[16];
  WCHAR ti[8];
  WCHAR rate[16];
  WCHAR bitrate[8];
  WCHAR sampleBits[16];
  WCHAR memory[kMemorySlots][16];
};
// Static because the label table keeps pointers to these texts after the painter has returned.
Buffers buffers;

// One painting pass: the target DC and the array of last drawn values, where -1 means not drawn
// yet.
struct Painter {
  HDC dc;
  int32_t* cache;

  // Draws the slot when `value` differs from its cache.
  bool changed(int index, int32_t value) {
    // This only compares and records; the caller does the drawing. A true result must therefore be
    // followed by a draw, or the cell stays stale. A real value of -1 looks like a cleared entry
    // and is never drawn.
    if (cache[index] == value) return false;
    cache[index] = value;
    return true;
  }
  void show(int slot, const WCHAR* text) {
    SetLabelText(slot, text);
    drawLabel(dc, slot);
  }
  void format(int slot, WCHAR* buffer, const WCHAR* fmt, uint32_t value) {
    wsprintfW(buffer, fmt, value);
    show(slot, buffer);
  }
};

// Minutes ("%.2u:", when they changed) and seconds ("%.2u") of a time.
void showTime(Painter& p, int minuteCache, int minuteSlot, WCHAR* minuteBuffer, int secondSlot, WCHAR* secondBuffer,
              uint32_t seconds) {
  // Minutes wrap at 100 to fit two digits: 6130 s shows as 02:10. The seconds below are drawn on
  // every call, so callers first check that the time has changed.
  const int32_t minutes = static_cast<int32_t>((seconds / 60) % 100);
  if (p.changed(minuteCache, minutes)) p.format(minuteSlot, minuteBuffer, u"%.2u:", static_cast<uint32_t>(minutes));
  p.format(secondSlot, secondBuffer, u"%.2u", seconds % 60);
}

// The seek slider follows the position (posted: it works from any thread).
void moveSeekSlider(Painter& p, uint32_t fraction) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (s.control.playing == 0) {
    p.show(kSlotElapsedMin, kZeroMinutes);
    p.show(kSlotElapsedSec, kZeroSeconds);
    p.show(kSlotRemainMin, kZeroMinutes);
    p.show(kSlotRemainSec, kZeroSeconds);
    p.cache[kCacheElapsedMin] = -1;
    p.cache[kCacheRemainingMin] = -1;
    if (u.seekSlider.window != nullptr) PostMessageW(u.seekSlider.window, TBM_SETPOS, TRUE, 0);
  } else if (s.control.paused == 0 && s.format.seekDragging == 0) {
    if (u.seekSlider.window != nullptr)
      PostMessageW(u.seekSlider.window, TBM_SETPOS, TRUE, static_cast<LPARAM>(std::min<uint32_t>(fraction, 99)));
  }
}

void remoteTime(Painter& p) {
  const UiContext& s = uiContext();
  const int32_t length = s.net.remoteLengthSec;
  const int32_t pos = s.format.seekDragging != 0 ? s.ui.seekPreview.load() : s.net.remotePositionSec.load();
  if (p.changed(kCachePlayedPos, pos)) {
    const int32_t minutes = (pos / 60) % 100;
    if (p.changed(kCacheElapsedMin, minutes))
      p.format(kSlotElapsedMin, buffers.elapsedMin, u"%.2u:", static_cast<uint32_t>(minutes));
    p.format(kSlotElapsedSec, buffers.elapsedSec, u"%.2u", static_cast<uint32_t>(pos % 60));
  }
  const int32_t rest = std::max(length - pos, 0);
  if (p.changed(kCacheRemainingMs, rest))
    showTime(p, kCacheRemainingMin, kSlotRemainMin, buffers.remainMin, kSlotRemainSec, buffers.remainSec,
             static_cast<uint32_t>(rest));
  moveSeekSlider(p, length != 0 ? static_cast<uint32_t>(static_cast<int64_t>(pos) * 100 / length) : 0);
}

// The running average bit rate of a variable-bit-rate stream, from which
// the track's length and the seek preview's frame size are taken.
void updateAssumedFrame(uint32_t frames) {
  const UiContext& s = uiContext();
  int64_t average = s.mp3.kbpsSum / frames;
  if (shownMpeg1()) {
    if (frames < 190) {
      if (average < 128 || average > 140) average = 140;
    } else {
      average = std::clamp<int64_t>(average, 32, 320);
    }
  } else if (frames < 190) {
    average = std::max<int64_t>(average, 64);
  } else {
    average = std::clamp<int64_t>(average, 8, 160);
  }
  s.mp3.assumedFrameBytes = static_cast<int32_t>(mp3FrameBytes(average));
  s.mp3.assumedKbps = static_cast<int32_t>(average);
}

// The track's length in milliseconds: WAV from its data size and byte
// rate; MP3 from its audio bytes and bit rate (the running average of a
// variable-bit-rate stream), 0 while neither is known or no track is open.
uint64_t trackMs(bool wav, uint32_t total) {
  const UiContext& s = uiContext();
  // No track open (between tracks, or a play that found the queue empty):
  // the last track's sizes are stale.
  if (s.cache.cacheBufSize == 0) return 0;
  if (wav) {
    const uint32_t rate = s.format.wavBytesPerSecond;
    return rate != 0 ? static_cast<uint64_t>(total) * 1000 / rate : 0;
  }
  const int32_t kbps = s.mp3.variableBitrate != 0 ? s.mp3.assumedKbps.load() : s.mp3.frameKbps.load();
  return kbps > 0 ? static_cast<uint64_t>(total) * 8 / static_cast<uint32_t>(kbps) : 0;
}

// The remaining time is the length less the elapsed time as shown, so the
// two always add up to the track's length and move together.
void remainingTime(Painter& p, uint64_t lengthMs, uint32_t elapsedMs) {
  const uint32_t lengthSeconds = static_cast<uint32_t>((lengthMs + 500) / 1000);
  const uint32_t elapsedSeconds = elapsedMs / 1000;
  const uint32_t shown = lengthMs != 0 && lengthSeconds > elapsedSeconds ? lengthSeconds - elapsedSeconds : 0;
  if (p.changed(kCacheRemainingMs, static_cast<int32_t>(shown)))
    showTime(p, kCacheRemainingMin, kSlotRemainMin, buffers.remainMin, kSlotRemainSec, buffers.remainSec, shown);
}

// Elapsed and remaining time of local playback; false when the position
// has not moved (the rest of the time cells then stay).
// A position no track has: the cells show the idle state.
constexpr int32_t kIdlePosition = -2;

void localTime(Painter& p) {
  const UiContext& s = uiContext();
  // Nothing plays (also after a play that found the queue empty): 00:00
  // and the slider at 0 once, instead of the last track's figures; the next
  // track's first position is drawn again.
  if (s.control.playing == 0) {
    if (!p.changed(kCachePlayedPos, kIdlePosition)) return;
    p.cache[kCacheElapsedMs] = -1;
    p.cache[kCacheRemainingMs] = -1;
    moveSeekSlider(p, 0);
    return;
  }
  const TrackFormatArea& f = s.format;
  const bool wav = s.settings.mediaMode == kModeWav;
  const bool dragging = f.seekDragging != 0;
  // The position heard (or previewed while the slider is dragged): MP3
  // frames or WAV bytes.
  const uint32_t g = dragging ? static_cast<uint32_t>(s.ui.seekPreview.load()) : f.playedPos.load();
  // An MP3's tags carry no audio: its length counts only the bytes between
  // the first frame and the trailing tags.
  const uint32_t total = wav ? s.cache.wavDataSize.load() : Mp3AudioBytes(s.mp3, s.cache);

  if (!p.changed(kCachePlayedPos, static_cast<int32_t>(g))) return;
  uint32_t elapsedMs;
  if (wav) {
    const uint32_t rate = f.wavBytesPerSecond;
    elapsedMs = rate != 0 ? (g / rate) * 1000 : 0;
  } else {
    elapsedMs = static_cast<uint32_t>(mp3FramesMs(g));
  }
  if (!p.changed(kCacheElapsedMs, static_cast<int32_t>(elapsedMs))) return;
  showTime(p, kCacheElapsedMin, kSlotElapsedMin, buffers.elapsedMin, kSlotElapsedSec, buffers.elapsedSec,
           elapsedMs / 1000);

  if (!wav && s.mp3.variableBitrate != 0 && !dragging && s.mp3.headerUpdating == 0 && g > 0) updateAssumedFrame(g);
  const uint64_t lengthMs = trackMs(wav, total);
  remainingTime(p, lengthMs, elapsedMs);
  moveSeekSlider(p, lengthMs != 0 ? static_cast<uint32_t>(uint64_t{elapsedMs} * 100 / lengthMs) : 0);
}

// A byte count in megabytes: "%u.%.2u" with rounded hundredths, and from
// 100 MB on whole megabytes (rounded), so that up to "4096" the figure fits
// the cell measured for "99.99".
void showMegabytes(Painter& p, int cacheIndex, int slot, WCHAR* buffer, uint32_t bytes) {
  if (!p.changed(cacheIndex, static_cast<int32_t>(bytes))) return;
  constexpr uint64_t kMegabyte = 1048576;
  const uint64_t hundredths = (uint64_t{bytes} * 100 + 524300) / kMegabyte;
  if (hundredths >= 10000)
    wsprintfW(buffer, u"%u", static_cast<uint32_t>((bytes + kMegabyte / 2) / kMegabyte));
  else
    wsprintfW(buffer, u"%u.%.2u", static_cast<uint32_t>(hundredths / 100), static_cast<uint32_t>(hundredths % 100));
  p.show(slot, buffer);
}

void memoryFigures(Painter& p) {
  const UiContext& s = uiContext();
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  // With more than 4 GB free the figure reads -1, which is also the caches'
  // "not shown yet": it would never be drawn. One byte less shows 4096.
  const uint32_t avail = std::min<uint32_t>(static_cast<uint32_t>(status.dwAvailPhys), 0xFFFFFFFEu);
  showMegabytes(p, kCacheMemAvail, kSlotMemAvail, buffers.memory[0], avail);
  const uint32_t cacheSize = s.cache.cacheBufSize;
  showMegabytes(p, kCacheMemFile, kSlotMemFile, buffers.memory[1], cacheSize != 0 ? s.cache.trackFileSize.load() : 0);
  showMegabytes(p, kCacheMemCache, kSlotMemCache, buffers.memory[2], cacheSize);
  showMegabytes(p, kCacheMemWave, kSlotMemWave, buffers.memory[3], s.output.ringBytes);
  showMegabytes(p, kCacheMemNames, kSlotMemNames, buffers.memory[4], ListMemoryBytes());
}

void batteryCell(Painter& p) {
  UiArea& u = ui();
  uint32_t ac = 0;
  uint32_t percent = 0;
  uint32_t third = 0;
  if (readPowerStatus(&ac, &percent, &third) != 0) {
    // The key -2 differs from the cleared value -1, so FAIL is drawn once, and the next successful
    // reading counts as a change and replaces it.
    if (p.changed(kCachePowerLine, -2)) p.show(kSlotBattery, u"FAIL");
    return;
  }
  // Both results are taken before the test so that both entries are updated. The third value is
  // recorded but never causes a draw.
  const bool lineChanged = p.changed(kCachePowerLine, static_cast<int32_t>(ac));
  const bool percentChanged = p.changed(kCacheBatteryPercent, static_cast<int32_t>(percent));
  p.changed(kCachePowerThird, static_cast<int32_t>(third));
  // 255 means an unknown charge; it passes even when unchanged so that the animation advances on
  // each call.
  if (!lineChanged && !percentChanged && percent != 255) return;
  if (ac != 0) {
    u.batteryAnimStep = 0;
    p.show(kSlotBattery, u"AC");
  } else if (percent >= 1 && percent <= 100) {
    u.batteryAnimStep = 0;
    p.format(kSlotBattery, buffers.battery, u"%3u", percent);
  } else {
    // Reached for 255 and also for 0 percent, which moves on only when a reading changes.
    p.show(kSlotBattery, kBatterySteps[u.batteryAnimStep % 8]);
    u.batteryAnimStep = (u.batteryAnimStep + 1) % 8;
  }
}

void statusFigures(Painter& p) {
  const UiContext& s = uiContext();
  SettingsArea& set = s.settings;
  const int mode = set.mediaMode;

  uint32_t load = 0;
  if (s.control.playing != 0 && s.control.paused == 0) {
    const uint32_t wall = s.format.wallMs != 0 ? s.format.wallMs.load() : 1;
    load = std::min<uint32_t>((static_cast<uint64_t>(s.format.cpuMs) * 1000 / wall + 5) / 10, 100);
  }
  if (p.changed(kCacheCpuLoad, static_cast<int32_t>(load))) p.format(kSlotCpuLoad, buffers.cpu, u"%u", load);

  batteryCell(p);

  const uint32_t v = static_cast<uint32_t>(set.cacheSetting[mode]);
  const bool loader = set.loadDecodeOn[mode] != 0;
  if (p.changed(kCacheCacheSetting, static_cast<int32_t>(v * 2 + (loader ? 1 : 0)))) {
    const WCHAR* suffix = loader ? u"." : kEmpty;
    if (CacheSettingIsPercent(static_cast<int32_t>(v))) {
      wsprintfW(buffers.cache, u"%u%%%s", v, suffix);
    } else if (v < 1024) {
      wsprintfW(buffers.cache, u"%u K%s", v, suffix);
    } else {
      wsprintfW(buffers.cache, u"%u M%s", v / 1024, suffix);
    }
    p.show(kSlotCacheSize, buffers.cache);
  }
  const uint32_t ti = static_cast<uint32_t>(set.bufferSeconds[mode]);
  if (p.changed(kCacheTi, static_cast<int32_t>(ti))) p.format(kSlotTi, buffers.ti, u"%u", ti);
  if (set.stereoMode >= kStereoArrangementCount) set.stereoMode = 0;
  if (p.changed(kCacheStereoMode, set.stereoMode))
    p.show(kSlotStereoMode, StereoArrangementOf(set.stereoMode).panelText);
  if (set.playMode >= kPlayOrderCount) set.playMode = 0;
  if (p.changed(kCachePlayMode, set.playMode)) p.show(kSlotPlayOrder, PlayOrderOf(set.playMode).panelText);
}

// Bit rate: the average of a variable stream, else the frame's, clamped to
// the version's range outside remote mode.
uint32_t shownBitrate() {
  const UiContext& s = uiContext();
  int64_t b;
  if (s.mp3.variableBitrate != 0) {
    b = s.mp3.kbpsSum / std::max<int32_t>(s.format.writtenPos, 1);
  } else {
    b = s.mp3.frameKbps;
  }
  if (!remoteMode()) b = shownMpeg1() ? std::clamp<int64_t>(b, 32, 320) : std::clamp<int64_t>(b, 8, 160);
  return static_cast<uint32_t>(b);
}

void formatRow(Painter& p) {
  const UiContext& s = uiContext();
  const TrackFormatArea& f = s.format;
  const bool wav = s.settings.mediaMode == kModeWav;
  const uint32_t rate = f.sampleRate;
  if (p.changed(kCacheSampleRate, static_cast<int32_t>(rate))) {
    if (rate == 0) {
      p.show(kSlotSampleRate, kEmpty);
    } else {
      p.format(kSlotSampleRate, buffers.rate, u"%u Hz", rate);
    }
  }
  if (s.mp3.headerUpdating == 0) {
    const uint32_t header = s.mp3.shownHeader;
    const uint32_t channelMode = wav ? kChannelModeWav : (header >> 2) & 3;
    const uint32_t extension = (header >> 4) & 3;
    const int32_t channelKey = static_cast<int32_t>(channelMode * 16 + (f.channelCount > 1 ? 1 : 0) + (rate == 0 ? 2 : 0));
    if (p.changed(kCacheChannelMode, channelKey)) {
      const WCHAR* text = u"Stereo";
      if (channelMode == 0 && rate == 0) {
        text = kEmpty;
        p.cache[kCacheStereoCoding] = -1;
      } else if (channelMode == 3 || (channelMode == kChannelModeWav && f.channelCount <= 1)) {
        text = u"Mono";
      }
      p.show(kSlotChannelMode, text);
    }
    const WCHAR* coding = kEmpty;
    int32_t codingKey = static_cast<int32_t>(channelMode * 16 + extension);
    if (wav) {
      codingKey = static_cast<int32_t>(0x10000 + f.formatTag);
      coding = f.formatTag == 1 ? u"-PCM" : (f.formatTag == 49 ? u"-GSM" : u"-.");
    } else if (channelMode == 1) {
      coding = kCodingTexts[extension];
    } else if (channelMode == 2) {
      coding = u"-DC";
    }
    if (p.changed(kCacheStereoCoding, codingKey)) p.show(kSlotCoding, coding);
    if (wav) {
      const uint32_t bits = f.bitsPerSample;
      if (p.changed(kCacheSampleBits, static_cast<int32_t>(bits))) {
        if (bits == 0) {
          p.show(kSlotSampleBits, kEmpty);
        } else {
          p.format(kSlotSampleBits, buffers.sampleBits, u"%u-bit", bits);
        }
      }
    } else {
      const uint32_t b = rate != 0 ? shownBitrate() : 0;
      if (p.changed(kCacheBitrate, static_cast<int32_t>(b))) {
        if (b == 0) {
          p.show(kSlotBitrate, kEmpty);
        } else {
          p.format(kSlotBitrate, buffers.bitrate, u"%u", b);
        }
      }
    }
  }
  if (wav) return;
  const int32_t vbr = s.mp3.variableBitrate != 0 ? 1 : 0;
  if (p.changed(kCacheVbrMark, vbr)) p.show(kSlotVbrMark, vbr != 0 ? u"V" : kEmpty);
  const int32_t withCrc = ((s.mp3.shownHeader >> 6) & 1) == 0 ? 1 : 0;
  const int32_t checking = s.settings.crcCheck != 0 ? 1 : 0;
  if (p.changed(kCacheProtection, withCrc) | p.changed(kCacheCrcSwitch, checking)) {
    const WCHAR* mark = withCrc != 0 ? (checking != 0 ? u"C" : u"c") : (checking != 0 ? u"+" : u"-");
    p.show(kSlotCrc, mark);
  }
}

}  // namespace

uint32_t ListMemoryBytes() {
  const UiContext& s = uiContext();
  uint32_t bytes = 0;
  const TrackList& list = s.list.trackList;
  if (list.count != 0 && list.names != nullptr) bytes += (list.namesUsed + 0xFFFF) & ~0xFFFFu;
  bytes += s.list.playlist.bytes;
  // The MP3 loop's 64 KB work area lives while an MP3 track is open.
  if (s.settings.mediaMode == kModeMp3 && s.cache.trackFile != INVALID_HANDLE_VALUE) bytes += 65536;
  return bytes;
}

int paintStatusPanel(HWND window, HDC dc) {
  (void)window;
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (u.windowDC == nullptr) return 0;
  if (dc == nullptr && !OnWindowThread()) {
    PostUiRequest(kRequestStatus, 0);
    return 0;
  }
  const bool full = dc != nullptr || u.statusRepaintAll.exchange(0) != 0;
  if (full) {
    for (int32_t& c : u.statusCache) c = -1;
  }
  PaintPriority raised;
  Painter p{dcOr(dc), u.statusCache};

  if (remoteMode()) {
    remoteTime(p);
  } else {
    localTime(p);
  }
  const bool wav = s.settings.mediaMode == kModeWav;
  if (full && !wav) drawLabel(p.dc, kSlotKbps);

  const int headerSlot = u.memoryView != 0 ? kSlotMemoryHeader : kSlotStatusHeader;
  if (full || u.shownView != u.memoryView) {
    const ScreenLabel& figures = u.screenLabels[kSlotMemAvail];
    FillArea(p.dc, RECT{0, u.screenLabels[kSlotMemoryHeader].y, 220, figures.y + figures.height}, kBrushWhite);
    u.shownView = u.memoryView;
    for (int i = kCacheCpuLoad; i <= kCacheMemNames; ++i) u.statusCache[i] = -1;
    drawLabel(p.dc, headerSlot);
  }
  if (u.memoryView != 0) {
    memoryFigures(p);
  } else {
    statusFigures(p);
  }
  formatRow(p);
  return 0;
}
