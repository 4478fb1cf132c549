// The device screen and the window DCs: the seam between the drawing
// service and the window manager and display drivers.
//
// The screen is one 240 x 320 framebuffer holding what the device shows.
// Its format is read once, at the first drawing call, from the environment:
//   QMTARVO_DISPLAY_BPP  bits per pixel: 16 (default) a 5-6-5 colour display;
//                        24 or 32 full colour; 8 a 3-3-2 colour display;
//                        1, 2 or 4 a grey display of 2, 4 or 16 levels, on
//                        which every colour is drawn as its grey level
//                        (luma 0.299 R + 0.587 G + 0.114 B, rounded to the
//                        nearest level). Other values are taken as 16.
//   QMTARVO_DPI          the display's dots per inch (GetDeviceCaps
//                        LOGPIXELSX/LOGPIXELSY), 96 by default, 48..480.
// Pixels are kept as 0x00RRGGBB words whose values are those the display
// shows (on the 5-6-5 display a red of 0x80 shows as 0x84: the 5 bits
// widened back to 8 by repeating their top bits).
//
// Window DCs: the window service makes one for every GetDC/BeginPaint of a
// window, from the window's client origin and the part of the screen where
// the window can be seen (its client rectangle minus the windows above it,
// minus the invalid region outside it for BeginPaint), and keeps it up to
// date when windows move or change order. Drawing through such a DC is
// clipped to those rectangles and to the DC's own clip region
// (IntersectClipRect, SelectClipRgn), which is kept in client coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui_types.h"

namespace gdi {

constexpr LONG kScreenWidth = 240;
constexpr LONG kScreenHeight = 320;

// The display's format (read from the environment on first use, as told
// above).
int DisplayBitsPerPixel();
// Sets the format for the rest of the process, as the environment would
// (tests and the start-up of programs that choose it themselves); clears the
// screen to black. Bitmaps made before keep their pixels as they were
// reduced then. Answers false, changing nothing, for unsupported values.
bool SetDisplayFormat(int bitsPerPixel, int dpi);

// The colour as the display shows it (reduced to its format), 0x00RRGGBB.
uint32_t DisplayPixel(COLORREF color);

// Copies `area` of the screen (clipped to it) as 0x00RRGGBB words into rows
// of `pitch` words starting at `dst`, row `area.top` first.
void ReadScreen(const RECT& area, uint32_t* dst, size_t pitch);
// The bounds of everything drawn on the screen since the last call (an
// empty rectangle when nothing was), then starts collecting anew. Drivers
// upload just that area.
RECT TakeScreenDamage();
// Called (with the drawing lock held: it must not draw) whenever drawing
// damages the screen after the damage was last taken, so that a driver can
// wake up to present it; null removes it.
void SetScreenDamageListener(void (*listener)(void* context), void* context);

// A window DC: `origin` is the screen position of the client's (0, 0);
// `visible` lists `count` rectangles in screen coordinates (overlap allowed)
// outside which nothing is drawn. The DC has the default state of gdi.h.
HDC CreateWindowDC(POINT origin, const RECT* visible, size_t count);
// Moves a window DC and replaces its visible rectangles; its state (objects,
// colours, clip region in client coordinates) stays. FALSE for other DCs.
BOOL UpdateWindowDC(HDC dc, POINT origin, const RECT* visible, size_t count);
// Deletes a window DC (ReleaseDC, EndPaint). FALSE for other DCs.
BOOL DeleteWindowDC(HDC dc);

// The text trace, for automation: once started, every DrawTextW on a window
// or screen DC is recorded in screen coordinates: the rectangle it was given
// (`cell`), where its lines were laid out (`laidOut`: the union of each
// line's extent by the line height, before any clipping) and the text
// (without "&" prefixes). The newest 4096 records are kept; taking them
// empties the trace.
struct DrawnText {
  RECT cell;
  RECT laidOut;
  std::u16string text;
};
void StartTextTrace();
std::vector<DrawnText> TakeDrawnTexts();

}  // namespace gdi
