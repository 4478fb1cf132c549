#include "player/mpris/player_link.h"

#include <algorithm>
#include <atomic>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/wstr.h"
#include "player/engine/engine_state.h"
#include "player/library/track_list.h"
#include "player/library/track_list_view.h"

namespace {

const WCHAR kLinkClass[] = u"qmTarvoLink";
// Requests (wParam the request, lParam its value), the track question
// (lParam a TrackSnapshot*) and the track choice (lParam a u16string*),
// each answered 1 when done.
constexpr UINT kLinkRequestMessage = WM_APP + 1100;
constexpr UINT kLinkQueryMessage = WM_APP + 1101;
constexpr UINT kLinkChooseMessage = WM_APP + 1102;

std::atomic<HWND> linkWindow{nullptr};
HWND mainWindow = nullptr;

// A position in microseconds as the playing loop counts it: MP3 frames of
// 1152 samples (576 below 32 kHz, MPEG-2 and 2.5), WAV bytes on a whole
// sample frame.
void seekTo(const MprisContext& s, int64_t micros) {
  TrackFormatArea& f = s.format;
  const SettingsArea& set = s.settings;
  if (s.control.playing == 0 || (set.networkEnabled != 0 && set.remoteEnabled != 0)) return;
  micros = std::max<int64_t>(micros, 0);
  int64_t target;
  if (set.mediaMode == kModeWav) {
    const int64_t align = std::max<uint32_t>(f.blockAlign, 1);
    target = micros * f.wavBytesPerSecond / 1000000 / align * align;
  } else {
    const int64_t rate = f.sampleRate;
    if (rate == 0) return;
    const int64_t samplesPerFrame = rate >= 32000 ? 1152 : 576;
    target = micros * rate / (samplesPerFrame * 1000000);
  }
  f.seekTarget = static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
  f.seekState = kSeekRequested;
}

// The volume slider moved to `position` (0 loudest .. 63), as the volume
// keys move it.
void setVolume(const MprisContext& p, int position) {
  HWND slider = p.ui.volumeSlider.window;
  if (slider == nullptr) return;
  position = std::clamp(position, 0, 63);
  SendMessageW(slider, TBM_SETPOS, TRUE, position);
  SendMessageW(mainWindow, WM_VSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(slider));
}

void runRequest(const MprisContext& p, LinkRequest request, int64_t value) {
  switch (request) {
    case LinkRequest::SeekTo: seekTo(p, value); break;
    case LinkRequest::SetOrder:
      if (value >= kPlaySequence && value <= kPlayRandomRepeat) p.settings.playMode = static_cast<int32_t>(value);
      break;
    case LinkRequest::SetVolume: setVolume(p, 63 - static_cast<int>(value)); break;
    case LinkRequest::Quit: PostMessageW(mainWindow, WM_CLOSE, 0, 0); break;
  }
}

void describeTrack(const MprisContext& s, TrackSnapshot& out) {
  const TrackList& list = s.list.trackList;
  out = TrackSnapshot{};
  out.trackCount = list.count;
  const int32_t entry = s.control.currentTrack;
  if (entry < 0 || static_cast<uint32_t>(entry) >= out.trackCount) return;
  const TrackEntry& e = *TrackListEntry(list, static_cast<uint32_t>(entry));
  out.entry = entry;
  out.location = TrackEntryLocation(e);
  out.path = e.path;
}

// Device paths name a file alike with either separator and in any case
// (the folding of _wcsicmp).
bool sameDevicePath(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char16_t c) -> char16_t {
    return c == u'/' ? u'\\' : WcharToLower(c);
  };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The list item of the track at `devicePath` activated as a double tap
// would: it plays next, at once.
bool chooseTrack(const MprisContext& s, const std::u16string& devicePath) {
  const TrackList& list = s.list.trackList;
  const uint32_t count = list.count;
  for (uint32_t i = 0; i < count; ++i) {
    const TrackEntry* e = TrackListEntry(list, i);
    if (!sameDevicePath(e->path, devicePath)) continue;
    const int32_t item = FindEntryItem(e);
    if (item < 0) return false;
    NMITEMACTIVATE activate{};
    activate.hdr.hwndFrom = s.list.trackListView;
    activate.hdr.idFrom = kTrackListViewId;
    activate.hdr.code = LVN_ITEMACTIVATE;
    activate.iItem = item;
    SendMessageW(mainWindow, WM_NOTIFY, kTrackListViewId, reinterpret_cast<LPARAM>(&activate));
    return true;
  }
  return false;
}

// The player's areas, kept in the link window's user data at creation.
const MprisContext& playerOf(HWND window) {
  return *reinterpret_cast<const MprisContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT linkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kLinkRequestMessage:
      runRequest(playerOf(window), static_cast<LinkRequest>(wParam), static_cast<int64_t>(lParam));
      return 1;
    case kLinkQueryMessage: describeTrack(playerOf(window), *reinterpret_cast<TrackSnapshot*>(lParam)); return 1;
    case kLinkChooseMessage:
      return chooseTrack(playerOf(window), *reinterpret_cast<const std::u16string*>(lParam)) ? 1 : 2;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

bool CreatePlayerLink(HWND main, const MprisContext& player) {
  mainWindow = main;
  WNDCLASSW wc{};
  wc.lpfnWndProc = linkProc;
  wc.lpszClassName = kLinkClass;
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, kLinkClass, u"", WS_CHILD, 0, 0, 0, 0, main, nullptr, nullptr, nullptr);
  if (w != nullptr) SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&player));
  linkWindow = w;
  return w != nullptr;
}

void DestroyPlayerLink() {
  HWND w = linkWindow.exchange(nullptr);
  if (w != nullptr) DestroyWindow(w);
}

bool SendLinkRequest(LinkRequest request, int64_t value) {
  HWND w = linkWindow;
  return w != nullptr &&
         SendMessageW(w, kLinkRequestMessage, static_cast<WPARAM>(request), static_cast<LPARAM>(value)) == 1;
}

bool QueryTrack(TrackSnapshot& out) {
  HWND w = linkWindow;
  return w != nullptr && SendMessageW(w, kLinkQueryMessage, 0, reinterpret_cast<LPARAM>(&out)) == 1;
}

bool RequestTrack(const std::u16string& devicePath) {
  HWND w = linkWindow;
  return w != nullptr && SendMessageW(w, kLinkChooseMessage, 0, reinterpret_cast<LPARAM>(&devicePath)) == 1;
}
