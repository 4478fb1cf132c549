/*
 * Gives each test a parent window whose procedure writes the messages of its child controls into
 * the fixture's notes. Notifications are then answered by the test's own function, or with 0.
 * SetUp publishes the running fixture through one file-wide pointer, and TearDown clears it after
 * the window is gone. Tests read the results back through NotesOf and PixelAt.
 */
#include "tests/commctrl/cc_fixture.h"

namespace cctest {
namespace {

// The window procedure is a plain function and finds its fixture here, so one fixture can be
// active at a time.
ControlTest* current = nullptr;

void RecordNotify(ControlTest* t, const NMHDR* hdr) {
  Note n;
  n.message = WM_NOTIFY;
  n.code = hdr->code;
  n.from = hdr->hwndFrom;
  n.id = hdr->idFrom;
  // The code decides which structure hdr really points to, so each cast belongs to its own codes.
  // Fields that do not apply keep their defaults.
  if (hdr->code == LVN_ITEMCHANGING || hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_ITEMACTIVATE) {
    auto* nm = reinterpret_cast<const NMLISTVIEW*>(hdr);
    n.item = nm->iItem;
    n.sub = nm->iSubItem;
    n.oldState = nm->uOldState;
    n.newState = nm->uNewState;
    n.changed = nm->uChanged;
    n.param = nm->lParam;
    n.pt = nm->ptAction;
  } else if (hdr->code == LVN_KEYDOWN) {
    n.vkey = reinterpret_cast<const NMLVKEYDOWN*>(hdr)->wVKey;
  } else if (hdr->code == NM_CUSTOMDRAW) {
    auto* cd = reinterpret_cast<const NMLVCUSTOMDRAW*>(hdr);
    n.stage = cd->nmcd.dwDrawStage;
    n.item = static_cast<int>(cd->nmcd.dwItemSpec);
    n.sub = cd->iSubItem;
    n.param = cd->nmcd.lItemlParam;
  } else if (hdr->code == HDN_ITEMCLICKW) {
    n.item = reinterpret_cast<const NMHEADERW*>(hdr)->iItem;
  }
  t->notes.push_back(n);
}

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  ControlTest* t = current;
  if (!t) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      // Recorded before the answer runs, because the answer may change the list or destroy the
      // control.
      RecordNotify(t, hdr);
      return t->answer ? t->answer(hdr) : 0;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      Note n;
      n.message = msg;
      n.code = LOWORD(wp);
      n.item = HIWORD(wp);
      n.from = reinterpret_cast<HWND>(lp);
      t->notes.push_back(n);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      Note n;
      n.message = msg;
      n.from = reinterpret_cast<HWND>(lp);
      n.param = static_cast<LPARAM>(wp);
      t->notes.push_back(n);
      return reinterpret_cast<LRESULT>(t->ctlColorBrush);
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

void ControlTest::SetUp() {
  InitCommonControls();
  WNDCLASSW wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = u"CcTestParent";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassW(&wc);
  // Set before the window is created, since ParentProc already receives messages during creation.
  current = this;
  parent = CreateWindowExW(0, u"CcTestParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  Pump();
}

void ControlTest::TearDown() {
  DestroyWindow(parent);
  Pump();
  current = nullptr;
}

std::vector<Note> ControlTest::NotesOf(UINT message, UINT code) const {
  std::vector<Note> out;
  for (const Note& n : notes) {
    // Colour messages are stored without a code, so the code argument is ignored for them.
    if (n.message == message && (message == WM_CTLCOLORSTATIC || n.code == code)) out.push_back(n);
  }
  return out;
}

void ControlTest::Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

uint32_t ControlTest::PixelAt(HWND w, int x, int y) {
  POINT p{x, y};
  ClientToScreen(w, &p);
  uint32_t pixel = 0;
  gdi::ReadScreen(RECT{p.x, p.y, p.x + 1, p.y + 1}, &pixel, 1);
  return pixel;
}

}  // namespace cctest
