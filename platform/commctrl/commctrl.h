// Common controls: the report-mode list view with its header, the track bar,
// the single-line edit box and the message box, with the Win32/CE names,
// constants, records and notifications the player uses. Each control is a
// window class of the window service (platform/window/window.h) and draws
// itself through the drawing service (platform/gdi/gdi.h).
//
// Classes. InitCommonControlsEx registers "SysListView32", "SysHeader32",
// "msctls_trackbar32" and "EDIT" (on the device EDIT is always there; here
// the same call registers it, so call it once before creating any of them;
// MessageBoxW needs no registration). Registering twice is harmless.
//
// Notifications. A control tells its parent through WM_NOTIFY (wParam the
// control id, lParam a record that starts with NMHDR: the control, its id
// and the code) or, for the track bar, WM_HSCROLL / WM_VSCROLL. Notifications
// are sent (SendMessageW), so the parent's answer counts where it says so.
// A parent may change the control from inside a notification (delete its
// items, sort, set states); the control re-checks its items afterwards and
// never uses an index that has gone.
//
// Threads. A control is used from the thread that created it; other threads
// send or post to it (PostMessageW(TBM_SETPOS) is the player's way to move a
// slider from a worker thread).
#pragma once

#include "platform/gui_types.h"
#include "platform/types.h"
#include "platform/window/window.h"

// ================================================================ common

#define ICC_LISTVIEW_CLASSES 0x0001u  // list view and header
#define ICC_TREEVIEW_CLASSES 0x0002u
#define ICC_BAR_CLASSES 0x0004u       // track bar (and, on the device, tool/status bars)
#define ICC_TAB_CLASSES 0x0008u
#define ICC_UPDOWN_CLASS 0x0010u
#define ICC_PROGRESS_CLASS 0x0020u

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;  // sizeof(INITCOMMONCONTROLSEX)
  DWORD dwICC;   // ICC_* classes wanted
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

// Registers the classes of this service (all of them, whatever dwICC asks:
// they are small). FALSE with ERROR_INVALID_PARAMETER for a null record or
// a wrong dwSize.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
void InitCommonControls();

#define WC_LISTVIEWW u"SysListView32"
#define WC_HEADERW u"SysHeader32"
#define TRACKBAR_CLASSW u"msctls_trackbar32"
#define WC_EDITW u"EDIT"

// Custom draw (NM_CUSTOMDRAW), sent by the list view while it paints.
#define NM_CUSTOMDRAW (NM_FIRST - 12)

#define CDDS_PREPAINT 0x00000001u
#define CDDS_POSTPAINT 0x00000002u
#define CDDS_ITEM 0x00010000u
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
#define CDDS_SUBITEM 0x00020000u

// Answers. At CDDS_PREPAINT: CDRF_NOTIFYITEMDRAW asks for the item stages.
// At CDDS_ITEMPREPAINT: CDRF_NOTIFYSUBITEMDRAW (the same bit) asks for the
// sub-item stages of that item; CDRF_NEWFONT takes the record's clrText and
// clrTextBk (and a font the parent selected into the DC). Any stage:
// CDRF_SKIPDEFAULT draws nothing of it, CDRF_NOTIFYPOSTPAINT asks for its
// post-paint stage. CDRF_DODEFAULT (0) draws as usual. The record comes with
// the colours the control would use; whatever the parent leaves in
// clrText / clrTextBk is drawn.
#define CDRF_DODEFAULT 0x00000000
#define CDRF_NEWFONT 0x00000002
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020

// uItemState of the item stages. An item drawn with CDIS_SELECTED is drawn
// highlighted (the record's colours then give way to the highlight); a
// parent that clears the bit in the record gets its own colours.
#define CDIS_SELECTED 0x0001u
#define CDIS_FOCUS 0x0010u

typedef struct tagNMCUSTOMDRAWINFO {
  NMHDR hdr;
  DWORD dwDrawStage;     // CDDS_*
  HDC hdc;               // the control's paint DC
  RECT rc;               // the control (pre/post-paint), the row or the cell
  DWORD_PTR dwItemSpec;  // item index
  UINT uItemState;       // CDIS_*
  LPARAM lItemlParam;    // the item's parameter
} NMCUSTOMDRAW, *LPNMCUSTOMDRAW;

// ================================================================ header

// A row of column titles; the list view makes one as its child (its id is
// 0) and keeps it in step with its columns. A tap released on the item it
// went down on sends HDN_ITEMCLICKW to the header's parent; the list view
// passes it on to its own parent unchanged (hwndFrom is the header).
#define HDM_FIRST 0x1200u
#define HDM_GETITEMCOUNT (HDM_FIRST + 0)
#define HDM_DELETEITEM (HDM_FIRST + 2)
#define HDM_INSERTITEMW (HDM_FIRST + 10)
#define HDM_GETITEMW (HDM_FIRST + 11)
#define HDM_SETITEMW (HDM_FIRST + 12)

#define HDI_WIDTH 0x0001u
#define HDI_TEXT 0x0002u
#define HDI_FORMAT 0x0004u
#define HDI_LPARAM 0x0008u

#define HDF_LEFT 0
#define HDF_RIGHT 1
#define HDF_CENTER 2

typedef struct tagHDITEMW {
  UINT mask;       // HDI_*
  int cxy;         // width
  LPWSTR pszText;  // HDM_GETITEMW copies at most cchTextMax - 1 units
  HBITMAP hbm;     // not drawn
  int cchTextMax;
  int fmt;  // HDF_LEFT / HDF_RIGHT / HDF_CENTER
  LPARAM lParam;
  int iImage;  // not drawn
  int iOrder;  // not used
} HDITEMW, *LPHDITEMW;

#define HDN_FIRST (0u - 300u)
#define HDN_ITEMCLICKW (HDN_FIRST - 22)

typedef struct tagNMHEADERW {
  NMHDR hdr;
  int iItem;    // the column
  int iButton;  // 0: the left button (the stylus)
  HDITEMW* pitem;
} NMHEADERW, *LPNMHEADERW;

// ================================================================ list view

// Styles. Only report mode is built (every list view is drawn as one).
// LVS_SHOWSELALWAYS keeps the selection shown (grey) while the control does
// not have the focus; LVS_NOCOLUMNHEADER makes no header.
#define LVS_REPORT 0x0001u
#define LVS_SHOWSELALWAYS 0x0008u
#define LVS_NOCOLUMNHEADER 0x4000u

// Extended styles (LVM_SETEXTENDEDLISTVIEWSTYLE). LVS_EX_CHECKBOXES gives
// every item a check box: state image 1 (not ticked) or 2 (ticked), bits
// 12..15 of the item state; a tap on the box or the Space key toggles it
// through the usual LVN_ITEMCHANGING / LVN_ITEMCHANGED pair.
// LVS_EX_FULLROWSELECT makes the whole row tappable and highlighted.
#define LVS_EX_CHECKBOXES 0x00000004u
#define LVS_EX_FULLROWSELECT 0x00000020u

#define LVM_FIRST 0x1000u
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)   // lParam colour; TRUE
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)  // wParam start (-1: from the first), lParam LVNI_*
#define LVM_GETITEMRECT (LVM_FIRST + 14)  // wParam item, lParam RECT* (left = LVIR_*)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)  // wParam item, lParam partial-ok
#define LVM_SCROLL (LVM_FIRST + 20)        // wParam dx pixels, lParam dy pixels (whole rows)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)  // wParam column, lParam MAKELPARAM(width, 0)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETTEXTCOLOR (LVM_FIRST + 35)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_GETTEXTBKCOLOR (LVM_FIRST + 37)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)  // wParam item (-1: every item), lParam LVITEMW*
#define LVM_GETITEMSTATE (LVM_FIRST + 44)  // wParam item, lParam mask
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)  // wParam expected count (room is made)
#define LVM_SORTITEMS (LVM_FIRST + 48)     // wParam caller's value, lParam PFNLVCOMPARE
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)  // wParam mask (0: all), lParam styles
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_FINDITEMW (LVM_FIRST + 83)  // wParam start (-1: from the first), lParam LVFINDINFOW*
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)  // wParam item, lParam LVITEMW* (iSubItem, pszText, cchTextMax)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)  // wParam item, lParam LVITEMW* (iSubItem, pszText)

// The answers, message by message:
// - LVM_INSERTITEMW: the new item's index (iItem is clamped to the end), -1
//   when iSubItem is not 0. New items of a check-box list start with state
//   image 1 unless the record gives one.
// - LVM_INSERTCOLUMNW: the new column's index; LVM_SETCOLUMNW,
//   LVM_GETCOLUMNW, LVM_SETCOLUMNWIDTH, LVM_SETITEMTEXTW, LVM_SETITEMW,
//   LVM_GETITEMW, LVM_ENSUREVISIBLE, LVM_SCROLL, LVM_DELETEALLITEMS,
//   LVM_SETITEMCOUNT, LVM_SORTITEMS, LVM_GETITEMRECT: TRUE, or FALSE for an
//   item or column that does not exist.
// - LVM_SETITEMSTATE: TRUE when the state was applied (or already held),
//   FALSE when the parent refused it (LVN_ITEMCHANGING answered non-zero)
//   or the item does not exist; for item -1, FALSE when any item refused.
// - LVM_GETITEMTEXTW: the units copied (without the terminator).
// - LVM_FINDITEMW / LVM_GETNEXTITEM / LVM_GETSELECTIONMARK: an index or -1.
// - LVM_SET*COLOR: TRUE; LVM_GET*COLOR the colour. The text background
//   CLR_NONE draws the text on the control's background colour.
// - LVM_SETEXTENDEDLISTVIEWSTYLE: the previous extended styles.
// - LVM_SETCOLUMNWIDTH with LVSCW_AUTOSIZE fits the column to the widest
//   item text (with the check box in column 0); LVSCW_AUTOSIZE_USEHEADER
//   fits the header text too, and the last column fills the width left.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define CLR_NONE 0xFFFFFFFFu

// LVITEMW.mask
#define LVIF_TEXT 0x0001u
#define LVIF_IMAGE 0x0002u  // no images are drawn
#define LVIF_PARAM 0x0004u
#define LVIF_STATE 0x0008u

// Item states.
#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u
#define LVIS_STATEIMAGEMASK 0xF000u
#define INDEXTOSTATEIMAGEMASK(i) (static_cast<UINT>(i) << 12)

// LVM_GETNEXTITEM flags: the next item after the start with these states.
#define LVNI_ALL 0x0000u
#define LVNI_FOCUSED 0x0001u
#define LVNI_SELECTED 0x0002u

// LVM_GETITEMRECT: rect.left chooses the part.
#define LVIR_BOUNDS 0
#define LVIR_LABEL 2

typedef struct tagLVITEMW {
  UINT mask;  // LVIF_*
  int iItem;
  int iSubItem;
  UINT state;      // LVIF_STATE: the bits of stateMask to set / read
  UINT stateMask;
  LPWSTR pszText;  // setting: null is an empty text; reading: the buffer
  int cchTextMax;
  int iImage;
  LPARAM lParam;  // the item parameter (LVIF_PARAM)
  int iIndent;
} LVITEMW, *LPLVITEMW;

// LVCOLUMNW.mask
#define LVCF_FMT 0x0001u
#define LVCF_WIDTH 0x0002u
#define LVCF_TEXT 0x0004u
#define LVCF_SUBITEM 0x0008u

// Alignment of a column's texts; column 0 is always left-aligned.
#define LVCFMT_LEFT 0
#define LVCFMT_RIGHT 1
#define LVCFMT_CENTER 2

// Column i shows sub-item i (iSubItem is answered, not used to remap).
typedef struct tagLVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
} LVCOLUMNW, *LPLVCOLUMNW;

// LVM_FINDITEMW. The search starts with the item after `start` (-1: the
// first) and runs to the end; with LVFI_WRAP it goes on from the first item
// up to the start. LVFI_PARAM matches the item parameter; LVFI_STRING the
// item's text (column 0) ignoring case, LVFI_PARTIAL as a prefix.
#define LVFI_PARAM 0x0001u
#define LVFI_STRING 0x0002u
#define LVFI_PARTIAL 0x0008u
#define LVFI_WRAP 0x0020u

typedef struct tagLVFINDINFOW {
  UINT flags;
  LPCWSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
} LVFINDINFOW, *LPLVFINDINFOW;

// LVM_SORTITEMS: the comparator gets the two items' parameters and the
// caller's value and answers negative, 0 or positive. The sort is stable;
// the items keep their states; the comparator may send messages to the
// control (LVM_FINDITEMW, LVM_GETITEMTEXTW), which see the order from before
// the sort until it has finished.
typedef int (*PFNLVCOMPARE)(LPARAM first, LPARAM second, LPARAM sortValue);

// Notifications (WM_NOTIFY to the parent).
#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)  // NMLISTVIEW; answer non-zero refuses the change
#define LVN_ITEMCHANGED (LVN_FIRST - 1)   // NMLISTVIEW
#define LVN_ITEMACTIVATE (LVN_FIRST - 14) // NMITEMACTIVATE: double tap or Enter
#define LVN_KEYDOWN (LVN_FIRST - 55)      // NMLVKEYDOWN: before the control acts on the key

// A state change: uChanged LVIF_STATE, the item's states before and after.
// Each item's change is notified on its own (item -1 of LVM_SETITEMSTATE
// gives one pair per item whose state changes); a change that leaves the
// state as it was is not notified.
typedef struct tagNMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;  // the tap that caused it (client coordinates), else (0, 0)
  LPARAM lParam;   // the item parameter
} NMLISTVIEW, *LPNMLISTVIEW;

typedef struct tagNMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

typedef struct tagNMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
} NMLVKEYDOWN, *LPNMLVKEYDOWN;

// Custom draw of the list view: CDDS_PREPAINT for the control, then, when
// asked, CDDS_ITEMPREPAINT per visible row (rc the row) and
// CDDS_ITEMPREPAINT | CDDS_SUBITEM per cell (rc the cell, iSubItem the
// column); clrText / clrTextBk come filled with the colours the control
// would use.
typedef struct tagNMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;
  COLORREF clrTextBk;
  int iSubItem;
} NMLVCUSTOMDRAW, *LPNMLVCUSTOMDRAW;

// Input. Stylus: a tap on a row focuses and selects it (a tap on its check
// box, or anywhere in the box's 16-pixel cell of the row, toggles the box
// instead); two taps on one item within
// GetDoubleClickTime activate it; a drag on the rows scrolls them; the
// vertical and horizontal scroll bars (shown when the rows or columns do
// not fit) scroll by row / page / thumb. Keys: up, down, page up/down,
// home, end move the focus and selection; left and right scroll sideways;
// Space toggles the focused item's box; Enter activates the focused item.

// Shorthands of the usual macros.
inline BOOL ListView_SetCheckState(HWND listView, int item, BOOL checked) {
  LVITEMW it{};
  it.stateMask = LVIS_STATEIMAGEMASK;
  it.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  return static_cast<BOOL>(SendMessageW(listView, LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                                        reinterpret_cast<LPARAM>(&it)));
}
inline BOOL ListView_GetCheckState(HWND listView, int item) {
  return ((static_cast<UINT>(SendMessageW(listView, LVM_GETITEMSTATE, static_cast<WPARAM>(item),
                                          LVIS_STATEIMAGEMASK)) >>
           12) -
          1) == 1;
}
inline BOOL ListView_SetItemState(HWND listView, int item, UINT state, UINT mask) {
  LVITEMW it{};
  it.state = state;
  it.stateMask = mask;
  return static_cast<BOOL>(SendMessageW(listView, LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                                        reinterpret_cast<LPARAM>(&it)));
}
inline int ListView_GetItemText(HWND listView, int item, int subItem, LPWSTR text, int count) {
  LVITEMW it{};
  it.iSubItem = subItem;
  it.pszText = text;
  it.cchTextMax = count;
  return static_cast<int>(SendMessageW(listView, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                                       reinterpret_cast<LPARAM>(&it)));
}
inline BOOL ListView_SetItemText(HWND listView, int item, int subItem, LPCWSTR text) {
  LVITEMW it{};
  it.iSubItem = subItem;
  it.pszText = const_cast<LPWSTR>(text);
  return static_cast<BOOL>(SendMessageW(listView, LVM_SETITEMTEXTW, static_cast<WPARAM>(item),
                                        reinterpret_cast<LPARAM>(&it)));
}

// ================================================================ track bar

// A slider: a channel and a thumb between the range's minimum and maximum
// (TBS_VERT: minimum at the top; horizontal: at the left).
#define TBS_AUTOTICKS 0x0001u
#define TBS_VERT 0x0002u
#define TBS_HORZ 0x0000u
#define TBS_TOP 0x0004u
#define TBS_BOTTOM 0x0000u
#define TBS_LEFT 0x0004u     // vertical: the thumb points left
#define TBS_RIGHT 0x0000u
#define TBS_BOTH 0x0008u     // a square thumb, pointing neither way
#define TBS_NOTICKS 0x0010u
#define TBS_FIXEDLENGTH 0x0040u  // TBM_SETTHUMBLENGTH takes effect

#define TBM_GETPOS (WM_USER + 0)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)       // wParam redraw, lParam position (clamped to the range)
#define TBM_SETRANGE (WM_USER + 6)     // wParam redraw, lParam MAKELONG(min, max)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETPAGESIZE (WM_USER + 21)  // lParam; answers the previous page size
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
#define TBM_SETTHUMBLENGTH (WM_USER + 27)  // wParam length across the channel, in pixels
#define TBM_GETTHUMBLENGTH (WM_USER + 28)

// WM_HSCROLL / WM_VSCROLL to the parent: wParam MAKEWPARAM(code, position),
// the position only for TB_THUMBTRACK and TB_THUMBPOSITION; lParam the
// track bar. Dragging the thumb sends TB_THUMBTRACK for every new position,
// then TB_THUMBPOSITION with the final one and TB_ENDTRACK at the release.
// A press beside the thumb moves it one page towards the stylus
// (TB_PAGEUP / TB_PAGEDOWN; repeated while held) and ends with TB_ENDTRACK.
// Keys (once it has the focus from a tap): arrows one line (TB_LINEUP /
// TB_LINEDOWN), page up/down, home (TB_TOP), end (TB_BOTTOM). TBM_SETPOS
// notifies nothing. Before it draws, the track bar asks its parent for the
// background brush with WM_CTLCOLORSTATIC (wParam its DC, lParam the
// control); a null answer keeps the default grey.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// ================================================================ edit

// A single-line edit box: the window text (creation text, WM_SETTEXT,
// WM_GETTEXT, WM_GETTEXTLENGTH), a caret while it has the focus, typing
// through WM_CHAR (printable characters insert at the caret, 8 deletes the
// character before it), and WM_KEYDOWN for VK_DELETE, VK_LEFT, VK_RIGHT,
// VK_HOME and VK_END. A tap focuses it and puts the caret at the nearest
// character boundary. Typing stops at the limit (EM_LIMITTEXT; WM_SETTEXT
// is not limited) and, without ES_AUTOHSCROLL, where the text would leave
// the box; with it the text scrolls to keep the caret in view. Before it
// draws it asks its parent for colours with WM_CTLCOLOREDIT (wParam its DC,
// whose text and background colours the parent may set; the answer is the
// background brush, null for white).
#define ES_LEFT 0x0000u
#define ES_AUTOHSCROLL 0x0080u

#define EM_GETSEL 0x00B0u
#define EM_LIMITTEXT 0x00C5u  // wParam the most units (0: no limit worth the name)
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5u

// ================================================================ message box

// The device's message box (the desktop programs' 8-bit MessageBoxA is
// platform/msgbox/'s; the MB_ styles are in platform/gui_types.h). Shows a
// modal box with the caption (null: "Error"), the text (wrapped, "\n"
// breaks lines) and an OK button in the middle of the screen, above every window, and
// runs its own message loop until OK is tapped or Enter / Escape / the
// action key is pressed. Meanwhile keys go to the box and taps outside it
// are dropped (the owner, which may be null, is not used otherwise); other
// windows go on painting and getting their timers and hot keys. Answers IDOK. A
// WM_QUIT that arrives during the loop ends it and is posted again for the
// caller's loop. Under automation (QMTARVO_AUTOMATION set) the box is not
// shown: caption and text are recorded for the channel's `messagebox`
// command and IDOK is answered at once. Without automation on the offscreen
// presentation (QMTARVO_VIDEO=offscreen, or no $DISPLAY / $WAYLAND_DISPLAY
// without QMTARVO_VIDEO) nobody could answer it: caption and text are then
// written to standard error as "CAPTION: TEXT" and IDOK is answered. Only
// MB_OK is built; other button sets show OK as well; icons are not drawn.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
