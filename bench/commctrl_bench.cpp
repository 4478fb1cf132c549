// bench_commctrl: what the list view costs the player.
//
// 1. Fill: 4094 items filled as the track list fills them (item count,
//    items with parameters, name and size texts, columns 0 and 2 fitted to
//    their contents), against the same texts stored in plain vectors; then
//    the same with every item ticked in display order, each tick notified
//    to the parent, which writes the item's queue number (the whole fill).
// 2. Sort: the 4094 items sorted by name ignoring case with the caller's
//    comparator (from size order, so the input is unordered), against
//    std::stable_sort of the bare parameters with the same comparator.
// 3. Repaint: the whole 240 x 320 screen — a window of 65 text cells and
//    lines, and a 300-row list view of the track list's size — painted
//    through the window system, against the same cells and the visible
//    rows drawn straight into a screen DC.
// Each figure is the best of several runs (wall time, one thread).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/commctrl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/wstr.h"

namespace {

// Times a list view and its parent window by sending them messages on one thread, with each
// measurement a lambda that returns milliseconds from Now() and is rerun by Best. List items carry
// the address of an Entry as their parameter, and the sort comparators cast it back, so the vector
// behind the items must stay in place while the list holds them. The phases share one list and
// depend on their order: the sort works on the rows left by the last ticked fill, and the repaint
// phase then empties the list and refills it. Fill reaches ScreenProc only through the window's
// notifications, and the two meet in queueCount.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Seconds and nanoseconds both become milliseconds: 2 s and 500000000 ns give 2500.0.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

struct Entry {
  std::u16string name;
  unsigned size;
};

std::vector<Entry> MakeEntries(int n) {
  const char* words[] = {"Amber", "bridge", "Cold", "dawn", "Echo", "field", "Glass", "harbour",
                         "Iron", "june", "Kite", "lantern", "Moss", "night", "Ocean", "paper"};
  std::vector<Entry> out;
  unsigned seed = 12345;
  // The comma operator advances the seed first and then yields its bits 16 to 30, a value from 0
  // to 32767. The seed is unsigned, so the multiplication may wrap, and its fixed start gives the
  // same entries on every run.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < n; ++i) {
    std::string name = std::string(words[next() % 16]) + " " + words[next() % 16] + " - " +
                       words[next() % 16] + " " + std::to_string(next() % 100);
    // Sizes run from 500000 to 500000 + 32767 * 300 = 10330100 bytes.
    out.push_back(Entry{Utf8ToUtf16(name), 500000u + next() * 300u});
  }
  return out;
}

// Cuts to one decimal instead of rounding: 5000000 is 4 units of 1048576 with 805696 left over,
// and 8056960 / 1048576 gives 7, so the text is " 4.7 ". The remainder times ten stays below
// 10485760 and cannot overflow.
std::u16string SizeText(unsigned size) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2u.%u ", size / 1048576, (size % 1048576) * 10 / 1048576);
  return Utf8ToUtf16(buf);
}

int CompareNames(LPARAM a, LPARAM b, LPARAM) {
  return _wcsicmp(reinterpret_cast<const Entry*>(a)->name.c_str(), reinterpret_cast<const Entry*>(b)->name.c_str());
}

// Compares instead of subtracting, because an unsigned difference would wrap when the first size
// is the smaller one.
int CompareSizes(LPARAM a, LPARAM b, LPARAM) {
  auto sa = reinterpret_cast<const Entry*>(a)->size, sb = reinterpret_cast<const Entry*>(b)->size;
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

// Returns as soon as the queue is empty and does not wait. Pending WM_PAINT messages are delivered
// here, so invalidated windows get painted inside this call.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void AddColumns(HWND lv) {
  const char16_t* titles[] = {u"Q L", u" Quillmoor Tarvo Brio Net Full", u" MB"};
  int widths[] = {41, 208, 50};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<LPWSTR>(titles[c]);
    col.cx = widths[c];
    SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
}

HWND MakeListView(HWND parent) {
  // For a child window the menu argument carries the control's identifier, here 5201.
  HWND lv = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_BORDER | WS_VISIBLE | LVS_REPORT, 1, 97, 236, 190,
                            parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(5201)), nullptr, nullptr);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  SendMessageW(lv, LVM_SETBKCOLOR, 0, RGB(255, 255, 240));
  SendMessageW(lv, LVM_SETTEXTBKCOLOR, 0, RGB(255, 255, 240));
  AddColumns(lv);
  return lv;
}

void Fill(HWND lv, const std::vector<Entry>& entries) {
  // Announces how many items will come so that the control can reserve room; it adds no rows.
  SendMessageW(lv, LVM_SETITEMCOUNT, entries.size(), 0);
  // The list stays hidden while rows go in, so that no insertion has to update the screen; it is
  // shown again once the columns are fitted.
  ShowWindow(lv, SW_HIDE);
  for (size_t i = 0; i < entries.size(); ++i) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = static_cast<int>(i);
    // Keeps a pointer into the caller's vector, which must neither grow nor go away before the
    // items are deleted.
    it.lParam = reinterpret_cast<LPARAM>(&entries[i]);
    // The control returns the index the item really got, and the three texts are set by that
    // index.
    int item = static_cast<int>(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    ListView_SetItemText(lv, item, 0, u" ");
    ListView_SetItemText(lv, item, 1, entries[i].name.c_str());
    std::u16string size = SizeText(entries[i].size);
    ListView_SetItemText(lv, item, 2, size.c_str());
  }
  // Fitting measures the texts present at that moment, so it has to follow the loop. Column 1
  // keeps its fixed width.
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(LVSCW_AUTOSIZE, 0));
  ShowWindow(lv, SW_SHOW);
}

struct PlainItem {
  LPARAM param;
  std::u16string texts[3];
};

// The 65 cells and the lines of the player's screen, roughly where they are.
void PaintCells(HDC dc, HFONT font) {
  HGDIOBJ old = SelectObject(dc, font);
  HBRUSH back = CreateSolidBrush(RGB(224, 224, 224));
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < 65; ++i) {
    // Five columns 48 apart and thirteen rows 7 apart: cell 64 lands at x = 192, y = 84 and ends
    // at y = 96, just above the list view's top at 97. Cells are 12 high, so neighbouring rows
    // overlap.
    int x = (i % 5) * 48, y = (i / 5) * 7;
    if (y >= 97) y = 290 + (i % 4) * 7;
    RECT cell{x, y, x + 46, y + 12};
    FillRect(dc, &cell, back);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextW(dc, u" STATUS ", -1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  for (int k = 0; k < 8; ++k) {
    MoveToEx(dc, 0, 20 + k * 10, nullptr);
    LineTo(dc, 240, 20 + k * 10);
  }
  DeleteObject(back);
  SelectObject(dc, old);
}

// Ticks numbered so far; the ticked fill sets it back to 0 before each run, so every run numbers
// from 1.
unsigned queueCount = 0;

LRESULT ScreenProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    // The queue numbering of a tick, as the track list does it.
    auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
    // State image 1 is an empty box and 2 a ticked one, so only the change from unticked to ticked
    // takes a number. The code is tested first because the other fields belong to NMLISTVIEW and
    // are not there in every notification.
    if (nm->hdr.code == LVN_ITEMCHANGED && (nm->uOldState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(1) &&
        (nm->uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2)) {
      std::u16string number = u" " + Utf8ToUtf16(std::to_string(++queueCount));
      ListView_SetItemText(nm->hdr.hwndFrom, nm->iItem, 0, number.c_str());
    }
    return 0;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps{};
    // BeginPaint also validates the update region; without it WM_PAINT would keep coming and the
    // loop in Pump would not end.
    HDC dc = BeginPaint(w, &ps);
    RECT all{0, 0, 240, 320};
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    PaintCells(dc, reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    EndPaint(w, &ps);
    return 0;
  }
  // Reports the background as erased, since WM_PAINT fills the whole area itself and a second fill
  // would only add to the time.
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(w, msg, wp, lp);
}

// The visible rows of the list view drawn straight: background, box,
// three texts per row.
void PaintRowsStraight(HDC dc, const std::vector<PlainItem>& items, int rows) {
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  int widths[] = {41, 208, 50};
  for (int r = 0; r < rows; ++r) {
    int y = 116 + r * 16;
    HBRUSH back = CreateSolidBrush(RGB(255, 255, 240));
    RECT row{2, y, 224, y + 16};
    FillRect(dc, &row, back);
    DeleteObject(back);
    RECT box{4, y + 2, 15, y + 13};
    FillRect(dc, &box, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    int x = 2;
    for (int c = 0; c < 3; ++c) {
      // The text starts 6 pixels into its column and is clipped at 224. Column 0 spans 8 to 43 and
      // column 1 spans 49 to 224; column 2 would run from 257 to 224, so the width test below
      // skips it.
      RECT cell{x + 6, y, std::min(x + widths[c], 224), y + 16};
      x += widths[c];
      const std::u16string& t = items[static_cast<size_t>(r)].texts[c];
      if (!t.empty() && cell.right > cell.left) {
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &cell,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      }
    }
  }
  SelectObject(dc, old);
}

// Takes the minimum because other load on the machine can only lengthen a run. With runs below 1
// it would return the 1e30 start value; main keeps runs at 1 or more.
template <typename F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) best = std::min(best, f());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      // Text that is not a number reads as 0 and becomes 1 run.
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::printf("usage: bench_commctrl [--runs N]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  InitCommonControls();
  WNDCLASSW wc{};
  wc.lpfnWndProc = ScreenProc;
  wc.lpszClassName = u"BenchScreen";
  RegisterClassW(&wc);
  HWND screen = CreateWindowExW(0, u"BenchScreen", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  HWND lv = MakeListView(screen);
  Pump();
  const std::vector<Entry> entries = MakeEntries(4094);

  // 1. Fill.
  double fill = Best(runs, [&] {
    // Emptying the list comes before the clock starts, so only the filling is timed.
    SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
    double t0 = Now();
    Fill(lv, entries);
    return Now() - t0;
  });
  double plain = Best(runs, [&] {
    std::vector<PlainItem> items;
    double t0 = Now();
    items.reserve(entries.size());
    for (const Entry& e : entries) items.push_back(PlainItem{reinterpret_cast<LPARAM>(&e), {u" ", e.name, SizeText(e.size)}});
    // The time is taken before items is destroyed, so freeing the strings is not counted.
    return Now() - t0;
  });
  std::printf("fill 4094 items:   %7.2f ms (goal < 50 ms)   plain vectors %6.2f ms   ratio %5.1f\n", fill, plain,
              fill / plain);
  double ticked = Best(runs, [&] {
    SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
    queueCount = 0;
    double t0 = Now();
    Fill(lv, entries);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) ListView_SetCheckState(lv, i, TRUE);
    return Now() - t0;
  });
  // The count printed is that of the last run alone.
  std::printf("  and tick all:    %7.2f ms (goal < 50 ms)   %u numbered\n", ticked, queueCount);

  // 2. Sort by name from size order.
  double sort = Best(runs, [&] {
    // Puts the rows back into size order, untimed; without it every run after the first would sort
    // a list already in name order.
    SendMessageW(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(CompareSizes));
    double t0 = Now();
    SendMessageW(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(CompareNames));
    return Now() - t0;
  });
  double bare = Best(runs, [&] {
    std::vector<LPARAM> params;
    for (const Entry& e : entries) params.push_back(reinterpret_cast<LPARAM>(&e));
    // The same untimed start from size order as for the list. The lambda turns the three-way
    // result into the "less than" that std::stable_sort expects.
    std::stable_sort(params.begin(), params.end(), [](LPARAM a, LPARAM b) { return CompareSizes(a, b, 0) < 0; });
    double t0 = Now();
    std::stable_sort(params.begin(), params.end(), [](LPARAM a, LPARAM b) { return CompareNames(a, b, 0) < 0; });
    return Now() - t0;
  });
  std::printf("sort 4094 items:   %7.2f ms (goal < 20 ms)   std::stable_sort %6.2f ms   ratio %5.1f\n", sort, bare,
              sort / bare);

  // 3. Full repaint with a 300-row list.
  SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
  // A copy, so the items' parameters now point into this vector, which lives until main returns.
  std::vector<Entry> three(entries.begin(), entries.begin() + 300);
  Fill(lv, three);
  ListView_SetItemState(lv, 3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // Clears the paints left over from the fill so that they do not fall into the first timed run.
  Pump();
  const int repaints = 200;
  double repaint = Best(runs, [&] {
    double t0 = Now();
    for (int k = 0; k < repaints; ++k) {
      InvalidateRect(screen, nullptr, FALSE);
      // Invalidating the parent does not invalidate its child, so the list needs its own call to
      // be repainted.
      InvalidateRect(lv, nullptr, FALSE);
      Pump();
    }
    return (Now() - t0) / repaints;
  });
  int rows = static_cast<int>(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  std::vector<PlainItem> plainRows;
  // The per-page count covers only fully visible rows; one more stands for the row cut off at the
  // bottom.
  for (int r = 0; r < rows + 1; ++r) {
    plainRows.push_back(PlainItem{0, {u" ", three[static_cast<size_t>(r)].name, SizeText(three[static_cast<size_t>(r)].size)}});
  }
  HDC dc = GetDC(nullptr);
  double straight = Best(runs, [&] {
    double t0 = Now();
    for (int k = 0; k < repaints; ++k) {
      RECT all{0, 0, 240, 320};
      FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      PaintCells(dc, reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
      PaintRowsStraight(dc, plainRows, rows + 1);
    }
    return (Now() - t0) / repaints;
  });
  ReleaseDC(nullptr, dc);
  std::printf("repaint 240x320:   %7.3f ms (goal <= 1 ms)   drawn straight %6.3f ms   ratio %5.1f   (%d rows shown)\n",
              repaint, straight, repaint / straight, rows);
  // Destroys the list view along with its parent.
  DestroyWindow(screen);
  return 0;
}
