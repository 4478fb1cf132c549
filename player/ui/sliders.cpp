// The track bars and their scroll messages.
//
// The MP3 loop derives its sub-band equalizer tables from eqBands and
// loudnessOn on every frame, and its channel gains from gainSteps; the WAV
// loop applies channelGainDb. So a band is applied by storing its step (or
// by loudnessOn when the bands go flat), and a gain by both fields.

#include "player/ui/sliders.h"

#include <algorithm>

#include "platform/commctrl/commctrl.h"
#include "player/engine/frame_finder.h"
#include "player/engine/output_ring.h"
#include "player/ui/ui_hooks.h"
#include "player/net/net_client.h"
#include "player/ui/ui_internal.h"

using namespace ui_detail;

namespace {

const WCHAR kTrackBarClass[] = u"msctls_trackbar32";

// The middle of the steps 1 to 9; for a gain it means 15 - 3 * 5 = 0 dB.
constexpr int kStepNeutral = 5;

struct SliderSpec {
  int x;
  int y;
  int width;
  int height;
  // makeSlider adds WS_CHILD but not WS_VISIBLE, so a bar stays hidden until one of the show
  // functions is called.
  DWORD style;
  int thumb;
  int minimum;
  int maximum;
  int page;  // 0: the control's default
};

// TBS_FIXEDLENGTH is what lets TBM_SETTHUMBLENGTH set the thumb size.
constexpr DWORD kBandStyle = TBS_VERT | TBS_BOTH | TBS_NOTICKS | TBS_FIXEDLENGTH;
constexpr DWORD kGainStyle = TBS_VERT | TBS_NOTICKS | TBS_FIXEDLENGTH;

// For a child window the menu argument carries the control id, which onSlider reads back with
// GetDlgCtrlID. On failure the record keeps a null window, which showSlider and setSliderPosition
// skip.
SliderRecord makeSlider(HWND parent, int id, const SliderSpec& spec) {
  SliderRecord r{nullptr, id, spec.x};
  r.window = CreateWindowExW(0, kTrackBarClass, nullptr, WS_CHILD | spec.style, spec.x, spec.y, spec.width,
                             spec.height, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                             uiContext().ui.instance, nullptr);
  if (r.window == nullptr) return r;
  SendMessageW(r.window, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(spec.thumb), 0);
  SendMessageW(r.window, TBM_SETRANGE, FALSE, MAKELPARAM(spec.minimum, spec.maximum));
  if (spec.page != 0) SendMessageW(r.window, TBM_SETPAGESIZE, 0, spec.page);
  return r;
}

void showSlider(const SliderRecord& s, bool show) {
  if (s.window == nullptr) return;
  if (show) {
    // Without SWP_NOZORDER the null second argument means HWND_TOP, so showing a bar also raises
    // it above its siblings; hiding leaves the order alone.
    SetWindowPos(s.window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
  } else {
    SetWindowPos(s.window, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  }
}

// Replaces a bad step instead of clamping it: 0 and 12 both become 5.
int32_t validStep(int32_t step) { return step >= 1 && step <= 9 ? step : kStepNeutral; }

// Step 1 gives +12 dB, 5 gives 0 and 9 gives -12. A vertical bar has its minimum at the top, so up
// is louder.
void applyGain(int channel, int step, bool store) {
  const UiContext& s = uiContext();
  if (store) s.settings.gainSteps[channel] = step;
  s.format.channelGainDb[channel] = 15 - 3 * step;
}

// Inverts the bar, whose position 0 is at the top: position 0 is volume 63, position 63 is volume
// 0.
void applyVolume(int position) {
  const UiContext& s = uiContext();
  s.output.volume = static_cast<uint32_t>(63 - position);
  SetOutputVolume(s.output.volume, 1);
  if (remoteMode()) remoteControl(122, s.output.volume);
}

// Dragging only updates the preview; letting go makes the request. Other scroll codes do nothing.
// The preview is in seconds in remote mode, bytes for WAV and frames for MP3.
void onSeek(int code, int position) {
  const UiContext& s = uiContext();
  TrackFormatArea& f = s.format;
  UiArea& u = s.ui;
  if (remoteMode()) {
    const int32_t length = s.net.remoteLengthSec;
    if (s.control.playing == 0 || length <= 0) return;
    if (code == TB_THUMBTRACK) {
      // The bar counts in percent: position 25 of a 240-second track is second 60.
      const int32_t target = position * length / 100;
      u.seekPreview = target;
      u.seekPreviewBytes = static_cast<uint32_t>(target);
      f.seekDragging = 1;
    } else if (code == TB_THUMBPOSITION) {
      if (u.seekPreview != length) remoteControl(106, static_cast<uint32_t>(u.seekPreview.load()));
      f.seekDragging = 0;
    }
    return;
  }
  if (s.control.playing == 0) return;
  const bool wav = s.settings.mediaMode == kModeWav;
  // For WAV the unit only tells that output has begun; for MP3 it is also the divisor below, so a
  // zero must stop here.
  int64_t unit = (wav && f.writtenPos != 0) ? 1 : s.mp3.shownFrameLength.load();
  if (unit == 0) return;
  if (code == TB_THUMBTRACK) {
    if (wav) {
      // The product needs 64 bits: 50 * 100,000,000 no longer fits in 32.
      const uint32_t target = static_cast<uint32_t>(static_cast<uint64_t>(position) * s.cache.wavDataSize / 100);
      u.seekPreview = static_cast<int32_t>(target);
      u.seekPreviewBytes = target;
    } else {
      // With a variable bit rate the last frame's size says little about the track, so the assumed
      // average is used, or a size computed from the assumed bit rate, at least 48 bytes, while
      // that is still 0.
      if (s.mp3.variableBitrate != 0) {
        unit = s.mp3.assumedFrameBytes;
        if (unit == 0) unit = std::max<int64_t>(mp3FrameBytes(s.mp3.assumedKbps), 48);
      }
      const int64_t size = Mp3AudioBytes(uiContext().mp3, uiContext().cache);
      // Whole frames first, then the percentage: 4,180,000 bytes at 418 a frame are 10,000 frames,
      // so position 25 previews frame 2,500 and byte 1,045,000.
      u.seekPreview = static_cast<int32_t>(position * (size / unit) / 100);
      u.seekPreviewBytes = static_cast<uint32_t>(position * size / 100);
    }
    f.seekDragging = 1;
  } else if (code == TB_THUMBPOSITION) {
    if (f.writtenPos != u.seekPreview) {
      // The target is stored before the state that announces the request, so whoever sees the
      // request finds its target in place.
      f.seekTarget = std::max<int32_t>(u.seekPreview, 0);
      f.seekState = kSeekRequested;
    }
  }
}

}  // namespace

// TBM_SETPOS sends no scroll message to the parent, so moving a thumb this way does not apply its
// value.
void setSliderPosition(const SliderRecord& slider, int position) {
  if (slider.window != nullptr) SendMessageW(slider.window, TBM_SETPOS, TRUE, position);
}

bool isPlayerSlider(HWND control) {
  // A bar that could not be created has a null window and would otherwise match a null `control`.
  if (control == nullptr) return false;
  const UiArea& u = ui();
  for (const SliderRecord& s : u.eqSliders)
    if (s.window == control) return true;
  for (const SliderRecord& s : u.gainSliders)
    if (s.window == control) return true;
  return u.volumeSlider.window == control || u.seekSlider.window == control;
}

// With store false this changes nothing, as the step takes effect through eqBands alone.
void applyEqBand(int band, int step, bool store) {
  if (band < 0 || band >= kEqBandCount || step == 0) return;
  if (store) uiContext().settings.eqBands[band] = step;
}

int createSliders(HWND window) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  for (int i = 0; i < kEqBandCount; ++i) {
    // The bands stand side by side from x 2 to 194, where the gain bars begin.
    u.eqSliders[i] = makeSlider(window, kEqSliderId + i, {12 * i + 2, 22, 12, 75, kBandStyle, 9, 1, 9, 0});
    const int32_t step = validStep(s.settings.eqBands[i]);
    s.settings.eqBands[i] = step;
    if (s.settings.loudnessOn != 0) {
      setSliderPosition(u.eqSliders[i], step);
      applyEqBand(i, step, false);
    } else {
      // With loudnessOn at 0 the thumbs stand at neutral, while eqBands keeps the saved steps.
      setSliderPosition(u.eqSliders[i], kStepNeutral);
    }
  }
  for (int c = 0; c < 2; ++c) {
    const DWORD style = kGainStyle | (c == 0 ? TBS_LEFT : 0);
    u.gainSliders[c] = makeSlider(window, kGainSliderId + c, {12 * c + 194, 22, 12, 75, style, 10, 1, 9, 0});
    const int32_t step = validStep(s.settings.gainSteps[c]);
    s.settings.gainSteps[c] = step;
    setSliderPosition(u.gainSliders[c], step);
    applyGain(c, step, false);
  }
  u.seekSlider = makeSlider(window, kSeekSliderId, {56, 26, 105, 14, TBS_NOTICKS | TBS_FIXEDLENGTH, 12, 0, 99, 1});
  setSliderPosition(u.seekSlider, 0);

  // Only the low 16 bits count, and they are copied to both halves: 0x8000 becomes 0x80008000.
  uint32_t v = GetOutputVolume() & 0xFFFF;
  u.initialVolume = v | v << 16;
  // A zero volume is replaced after initialVolume has recorded it: 0x9FFF / 1024 is 39, so the
  // thumb starts at 63 - 39 = 24.
  if (v == 0) {
    s.output.outputFlags |= kOutCloseAfterTrack;
    v = 0x9FFF;
  }
  const int position = 63 - static_cast<int>(v / 1024);
  s.output.volume = static_cast<uint32_t>(63 - position);
  u.volumeSlider = makeSlider(window, kVolumeSliderId, {220, 22, 12, 75, kBandStyle, 10, 0, 63, 4});
  setSliderPosition(u.volumeSlider, position);
  return 0;
}

void showEqSliders(bool show) {
  for (const SliderRecord& s : ui().eqSliders) showSlider(s, show);
}
void showGainSliders(bool show) {
  for (const SliderRecord& s : ui().gainSliders) showSlider(s, show);
}
void showVolumeSlider(bool show) { showSlider(ui().volumeSlider, show); }
void showSeekSlider(bool show) { showSlider(ui().seekSlider, show); }

void onSlider(HWND window, bool store, WPARAM wParam, HWND control) {
  (void)window;
  if (control == nullptr) return;
  const int id = GetDlgCtrlID(control);
  const int code = LOWORD(wParam);
  int position;
  // Only these two codes carry the position in the high word; for the others the control has to be
  // asked.
  if (code == TB_THUMBPOSITION || code == TB_THUMBTRACK) {
    position = static_cast<int16_t>(HIWORD(wParam));
  } else {
    position = static_cast<int>(SendMessageW(control, TBM_GETPOS, 0, 0));
  }
  if (id >= kEqSliderId && id < kEqSliderId + kEqBandCount) {
    applyEqBand(id - kEqSliderId, position, store);
  } else if (id == kGainSliderId || id == kGainSliderId + 1) {
    if (position != 0) applyGain(id - kGainSliderId, position, store);
  } else if (id == kVolumeSliderId) {
    // The check matters because the volume is unsigned: position 64 would turn 63 - 64 into a huge
    // value.
    if (position >= 0 && position <= 63) applyVolume(position);
  } else if (id == kSeekSliderId) {
    onSeek(code, position);
  }
}
