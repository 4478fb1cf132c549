// Helpers shared by the user interface's files: the state, the screen's
// fixed areas, the drawing objects by number and the painters' raised
// priority.
#pragma once

#include "platform/kernel/errors.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "player/ui/main_window.h"
#include "player/ui/ui_context.h"
#include "player/ui/screen_labels.h"

namespace ui_detail {

inline UiArea& ui() { return uiContext().ui; }
inline HDC dcOr(HDC dc) { return dc != nullptr ? dc : uiContext().ui.windowDC; }
inline HBRUSH brush(int i) { return uiContext().ui.brushes[i]; }
inline HPEN pen(int i) { return uiContext().ui.pens[i]; }

// Remote mode: network mode and remote control of the desktop player.
inline bool remoteMode() {
  const SettingsArea& s = uiContext().settings;
  return s.networkEnabled != 0 && s.remoteEnabled != 0;
}

// The MP3 stream being shown: an MPEG-1 frame (header id 1) holds 1152
// samples, an MPEG-2 or 2.5 frame 576; a frame thus plays samples / rate.
inline bool shownMpeg1() { return (uiContext().mp3.shownHeader & 1) != 0; }
inline uint32_t shownSampleRate() {
  const uint32_t rate = uiContext().format.sampleRate;
  return rate != 0 ? rate : 44100;
}
inline uint64_t mp3FramesMs(uint64_t frames) {
  return frames * (shownMpeg1() ? 1152u : 576u) * 1000 / shownSampleRate();
}
// Bytes of one frame at `kbps`: kbps x 1000 / 8 per second, over the frames
// per second (rate / samples per frame).
inline int64_t mp3FrameBytes(int64_t kbps) { return kbps * (shownMpeg1() ? 144000 : 72000) / shownSampleRate(); }

// The screen's fixed areas.
constexpr RECT kPanelArea{0, 21, 220, 98};
constexpr RECT kOverlayArea{0, 21, 240, 98};
constexpr RECT kPictureShort{0, 0, 240, 97};
constexpr RECT kPictureTall{0, 0, 240, 180};
constexpr RECT kMeterBand{0, 98, 240, 164};
constexpr RECT kBottomStrip{0, 290, 240, 320};
constexpr RECT kBottomBar{0, 286, 240, 320};

// Timers of the main window.
constexpr UINT_PTR kTimerLed1 = 1;
constexpr UINT_PTR kTimerLed2 = 2;
constexpr UINT_PTR kTimerMeters = 78;

// Painters run above normal priority and return to the window thread's own.
struct PaintPriority {
  PaintPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }
  ~PaintPriority() {
    const int32_t p = uiContext().threads.uiPriority;
    SetThreadPriority(GetCurrentThread(), p != 0 ? p : THREAD_PRIORITY_NORMAL);
  }
  PaintPriority(const PaintPriority&) = delete;
  PaintPriority& operator=(const PaintPriority&) = delete;
};

}  // namespace ui_detail
