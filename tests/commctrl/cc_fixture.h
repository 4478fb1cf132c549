// A parent window for control tests: records every notification and scroll
// message its children send, answers them as the test asks, and reads the
// screen back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/commctrl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"

namespace cctest {

struct Note {
  UINT message = 0;  // WM_NOTIFY, WM_HSCROLL, WM_VSCROLL, WM_CTLCOLORSTATIC
  UINT code = 0;     // notification code, or the scroll code
  HWND from = nullptr;
  UINT_PTR id = 0;
  int item = -1;  // item / column; the scroll position
  int sub = 0;
  UINT oldState = 0, newState = 0, changed = 0;
  LPARAM param = 0;
  POINT pt{};
  DWORD stage = 0;
  WORD vkey = 0;
};

// What the parent answers to a WM_NOTIFY (0 when unset).
using Answer = std::function<LRESULT(NMHDR*)>;

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Notes of one message / code, in order.
  std::vector<Note> NotesOf(UINT message, UINT code) const;
  std::vector<Note> Notifications(UINT code) const { return NotesOf(WM_NOTIFY, code); }
  // Handles every pending message of this thread (paints, timers).
  void Pump();
  // Stylus messages straight to a control, in its client coordinates.
  static void Down(HWND w, int x, int y) { SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)); }
  static void Move(HWND w, int x, int y) { SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y)); }
  static void Up(HWND w, int x, int y) { SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(x, y)); }
  static void Tap(HWND w, int x, int y) {
    Down(w, x, y);
    Up(w, x, y);
  }
  // The screen pixel (0x00RRGGBB) at a point of a window's client area.
  static uint32_t PixelAt(HWND w, int x, int y);

 public:
  HWND parent = nullptr;
  std::vector<Note> notes;
  Answer answer;
  HBRUSH ctlColorBrush = nullptr;  // the answer to WM_CTLCOLORSTATIC
};

}  // namespace cctest
