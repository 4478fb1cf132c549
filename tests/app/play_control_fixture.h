// The player's window side for tests of the library and play control: a
// device root in a scratch folder, a hidden main window on the test's own
// thread with the real track list view (and its notifications routed as
// the player routes them), the first-run settings, and generated tracks.
// The test thread is the window thread: waiting helpers keep its message
// loop running, so that the play control thread's messages to the view
// are answered.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/kernel/wstr.h"
#include "tests/engine/engine_calls.h"
#include "player/app/play_control.h"
#include "player/core/player_state.h"
#include "player/engine/output_ring.h"
#include "player/engine/player_events.h"
#include "player/library/load.h"
#include "player/library/scan.h"
#include "player/library/track_list_view.h"
#include "tests/support/support.h"

namespace playerfixture {

// Player events that reached the main window, oldest first.
inline std::mutex g_eventLock;
inline std::vector<std::pair<WPARAM, LPARAM>> g_events;

inline LRESULT mainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) return OnTrackListNotify(wParam, lParam, DefWindowProcW(window, message, wParam, lParam));
  if (message == WM_PLAYER_EVENT) {
    std::lock_guard<std::mutex> lock(g_eventLock);
    g_events.emplace_back(wParam, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the test thread's message loop until `done` or `ms` have passed.
inline bool pumpUntil(const std::function<bool()>& done, DWORD ms = 20000) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms)) return false;
    Sleep(1);
  }
}

inline void pumpFor(DWORD ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

}  // namespace playerfixture

class PlayerFixture : public ::testing::Test {
 protected:
  // Once per process: every suite of the executable shares the window, the
  // root and the settings.
  static void SetUpTestSuite() {
    if (suiteRoot_ != nullptr) return;
    setenv("QMTARVO_VIDEO", "offscreen", 1);
    setenv("QMTARVO_AUDIO", "fast", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    suiteRoot_ = new std::string(testsupport::scratchDir());
    setenv("QMTARVO_REGISTRY", (*suiteRoot_ + "/none.reg").c_str(), 1);
    setenv("QMTARVO_ROOT", (*suiteRoot_ + "/root").c_str(), 1);
    std::filesystem::create_directories(*suiteRoot_ + "/root");
    ReloadDeviceRoot();
    PlayerState& p = thePlayer();
    LoadSettings(p);
    p.threads.playPriority = THREAD_PRIORITY_ABOVE_NORMAL;
    p.threads.uiPriority = THREAD_PRIORITY_NORMAL;
    p.threads.uiThreadId = GetCurrentThreadId();
    InitCommonControls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = playerfixture::mainWindowProcedure;
    wc.lpszClassName = u"qmTarvo";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"qmTarvo", u"qmTarvo", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    p.ui.mainWindow = window;
    ASSERT_EQ(CreateTrackListView(window, thePlayer().library), 0u);
    TakeInitialVolume();
  }

  void SetUp() override {
    PlayerState& p = thePlayer();
    p.settings.mediaMode = kModeMp3;
    p.settings.recurseOn = 1;
    p.settings.playMode = kPlaySequence;
    p.settings.listSortKey = 0;
    p.control.direction = 1;
    p.control.currentTrack = -1;
    p.control.lastItem = -1;
    TakeEvents();
  }

  static std::string Root() { return *suiteRoot_ + "/root"; }

  // Makes `count` short MP3 tracks "/<folder>/t<i>.mp3" (sox and lame),
  // once per folder and process.
  static bool MakeTracks(const std::string& folder, int count, double seconds = 0.3) {
    const std::string dir = Root() + "/" + folder;
    if (std::filesystem::exists(dir + "/t" + std::to_string(count - 1) + ".mp3")) return true;
    std::filesystem::create_directories(dir);
    const std::string wav = dir + "/src.wav";
    if (testsupport::run("sox -q -n -r 44100 -c 2 -b 16 " + testsupport::shellQuote(wav) + " synth " +
                         std::to_string(seconds) + " sine 440 vol 0.3") != 0)
      return false;
    for (int i = 0; i < count; ++i) {
      const std::string mp3 = dir + "/t" + std::to_string(i) + ".mp3";
      if (testsupport::run("lame --quiet -b 64 " + testsupport::shellQuote(wav) + " " + testsupport::shellQuote(mp3)) !=
          0)
        return false;
    }
    std::filesystem::remove(wav);
    return true;
  }

  // Loads the list from a mask as the player does.
  static void Load(const std::u16string& mask) {
    PlayerState& p = thePlayer();
    wcscpy(p.settings.fileMask[p.settings.mediaMode], mask.c_str());
    LoadTrackList(p.library, 0);
  }

  static std::vector<std::pair<WPARAM, LPARAM>> TakeEvents() {
    std::lock_guard<std::mutex> lock(playerfixture::g_eventLock);
    std::vector<std::pair<WPARAM, LPARAM>> out;
    out.swap(playerfixture::g_events);
    return out;
  }

  // Column 0 of every item, in display order.
  static std::vector<std::string> QueueColumn() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < TrackItemCount(); ++i) {
      WCHAR text[16] = {};
      ListView_GetItemText(thePlayer().list.trackListView, i, 0, text, 16);
      out.push_back(Utf16ToUtf8(text));
    }
    return out;
  }
  static std::string ItemText(int32_t item, int column) {
    WCHAR text[300] = {};
    ListView_GetItemText(thePlayer().list.trackListView, item, column, text, 300);
    return Utf16ToUtf8(text);
  }

  static std::string* suiteRoot_;
};

inline std::string* PlayerFixture::suiteRoot_ = nullptr;
