// GDI over the device screen: device contexts, bitmaps, brushes, pens,
// regions, fonts and text, with Win32/CE names, constants and pixel rules.
//
// Surfaces. Everything is drawn into memory: the 240 x 320 device screen
// (what the display shows; platform/gdi/screen.h gives it to the display
// drivers) or a memory bitmap. Pixels are held as the display shows them:
// every colour is reduced to the display's format when it is drawn (5-6-5
// on the default 16-bit display, 2^n grey levels on an n-bit grey display,
// see screen.h), so a screenshot, GetDeviceCaps and the look of a blit all
// agree with a real device of that format. Memory bitmaps use the same
// format; there are no monochrome bitmaps.
//
// Device contexts. Window DCs come from the window service (GetDC,
// BeginPaint) through screen.h: their origin is the client area's top-left
// and their drawing is clipped to what is visible of the window. The screen
// DC (GetDC(nullptr), CreateDCW(L"DISPLAY")) covers the whole screen. A
// memory DC draws into the bitmap selected into it (a 1 x 1 bitmap until one
// is selected). A DC starts with BLACK_PEN, WHITE_BRUSH, the system font,
// text colour black, background colour white, OPAQUE, R2_COPYPEN and no
// clip region.
//
// Pixel rules are GDI's: a rectangle's right and bottom edges are
// exclusive; Rectangle, RoundRect and Ellipse draw their outline with the
// pen inside the box (left, top)..(right - 1, bottom - 1) and fill the
// inside with the brush; a line includes its first point and excludes its
// last; nothing is antialiased. R2_XORPEN lines drawn twice restore the
// pixels exactly (XOR of the display-format values).
//
// Objects. Pens, brushes, fonts, bitmaps and regions live in one table of
// GDI handles and DCs in another; a handle that is not in its table (made
// up, deleted, of the wrong kind) makes the call fail (FALSE, null, or
// HGDI_ERROR for SelectObject) and never touches memory. Deleting an object
// that is still selected into a DC removes its handle at once; the DC goes
// on drawing with it until something else is selected. Stock objects are
// never deleted (DeleteObject answers TRUE).
//
// Threads. Every call takes one lock of the drawing service, so two threads
// may draw on the same DC (the player's window DC is drawn on by the window
// thread and the play control thread): the calls do not interleave, but
// the DC's selected objects and colours are shared state, as on the device.
#pragma once

#include "platform/gui_types.h"

// ---- Stock objects, pens, brushes -------------------------------------

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

// The stock object (WHITE_BRUSH ... DEFAULT_GUI_FONT above); null for
// other numbers. The fonts are Tahoma 8 points, normal weight.
HGDIOBJ GetStockObject(int object);

#define PS_SOLID 0
#define PS_NULL 5

// A pen of `style` PS_SOLID or PS_NULL. Every width draws one pixel wide
// (the device's pens are all width 1); a negative width fails.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);

// Selects a pen, brush, font or bitmap (bitmaps only into memory DCs, and
// a bitmap selected into another DC fails) and answers the object it
// replaces. A region is copied as the clip region (as SelectClipRgn) and the
// answer is the region type (NULLREGION, SIMPLEREGION). HGDI_ERROR (for a
// bitmap or region) or null on a bad handle.
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// FALSE for unknown handles; TRUE for stock objects, which stay.
BOOL DeleteObject(HGDIOBJ object);

// The typed handles are GDI objects too: these take them as they come.
inline HGDIOBJ SelectObject(HDC dc, HPEN o) { return SelectObject(dc, reinterpret_cast<HGDIOBJ>(o)); }
inline HGDIOBJ SelectObject(HDC dc, HBRUSH o) { return SelectObject(dc, reinterpret_cast<HGDIOBJ>(o)); }
inline HGDIOBJ SelectObject(HDC dc, HFONT o) { return SelectObject(dc, reinterpret_cast<HGDIOBJ>(o)); }
inline HGDIOBJ SelectObject(HDC dc, HBITMAP o) { return SelectObject(dc, reinterpret_cast<HGDIOBJ>(o)); }
inline HGDIOBJ SelectObject(HDC dc, HRGN o) { return SelectObject(dc, reinterpret_cast<HGDIOBJ>(o)); }
inline BOOL DeleteObject(HPEN o) { return DeleteObject(reinterpret_cast<HGDIOBJ>(o)); }
inline BOOL DeleteObject(HBRUSH o) { return DeleteObject(reinterpret_cast<HGDIOBJ>(o)); }
inline BOOL DeleteObject(HFONT o) { return DeleteObject(reinterpret_cast<HGDIOBJ>(o)); }
inline BOOL DeleteObject(HBITMAP o) { return DeleteObject(reinterpret_cast<HGDIOBJ>(o)); }
inline BOOL DeleteObject(HRGN o) { return DeleteObject(reinterpret_cast<HGDIOBJ>(o)); }

// ---- Device contexts and bitmaps --------------------------------------

// A DC on the whole screen for driver "DISPLAY" (the other arguments are
// ignored); null with ERROR_INVALID_PARAMETER for any other driver.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* initData);
// A memory DC with the display's format; dc may be null or any DC (an
// unknown handle fails).
HDC CreateCompatibleDC(HDC dc);
// Deletes a DC made by CreateDCW or CreateCompatibleDC (window DCs are given
// back to the window service with ReleaseDC/EndPaint). The bitmap selected
// into a memory DC is released, not deleted.
BOOL DeleteDC(HDC dc);
// A bitmap of width x height pixels in the display's format, filled black.
// Sizes up to 4096 x 4096; zero sizes give a 1 x 1 bitmap, as GDI does.
// dc may be null or any DC (an unknown handle fails).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *LPBITMAP;
// Fills a BITMAP (bmBits null, bmBitsPixel the display's depth) for a
// bitmap handle; answers the bytes written, 0 for other objects or a
// buffer smaller than BITMAP.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
inline int GetObjectW(HBITMAP b, int size, LPVOID buffer) {
  return GetObjectW(reinterpret_cast<HGDIOBJ>(b), size, buffer);
}

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define LOGPIXELSX 88
#define LOGPIXELSY 90
// HORZRES/VERTRES: 240 and 320 (for every DC, as GDI answers the
// display's size for memory DCs too);
// BITSPIXEL: the display's depth (screen.h); PLANES: 1; NUMCOLORS: 2^depth
// for depths of 8 bits and less, -1 above (as CE answers for true-colour
// displays); LOGPIXELSX/Y: the display's dots per inch. 0 for other
// indexes or a bad DC.
int GetDeviceCaps(HDC dc, int index);

// ---- Colours and modes ------------------------------------------------

#define TRANSPARENT 1
#define OPAQUE 2
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_COPYPEN 13

// Each answers the previous value (CLR_INVALID or 0 on a bad DC).
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
// TRANSPARENT or OPAQUE: whether text cells are filled with the background
// colour first.
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
// How pens draw: R2_COPYPEN (the pen colour), R2_XORPEN (destination XOR
// pen colour, undone by drawing again), R2_NOT (destination inverted).
// Brushes fill with the same mode. Other modes fail with 0.
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);

// ---- Shapes -----------------------------------------------------------

// Fills left..right-1 x top..bottom-1 with the brush (not the DC's, and
// always R2_COPYPEN). Answers 0 for a bad DC or brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Outline with the selected pen on the box's outermost pixels, inside
// filled with the selected brush. A box narrower or lower than 2 pixels
// draws as far as it reaches; an empty box draws nothing.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// The same with quarter-ellipse corners of width x height (clamped to the
// box); 0 or 1 gives square corners.
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
// The ellipse inscribed in the box.
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
// Lines from point to point with the selected pen; the last point itself is
// not drawn. The current position does not change. At least 2 points.
BOOL Polyline(HDC dc, const POINT* points, int count);
// Moves the current position; the old one goes to `previous` when given.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// Line from the current position to (x, y), excluding (x, y), which
// becomes the current position.
BOOL LineTo(HDC dc, int x, int y);

// ---- Regions and clipping ---------------------------------------------

#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_COPY 5

// A rectangular region; the corners are put in order.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
// Sets the DC's clip region to a copy of `region` (logical coordinates of
// the DC), or removes it when region is null. Drawing is always limited
// to the DC's visible area besides. Answers the resulting region type.
int SelectClipRgn(HDC dc, HRGN region);
// Narrows the clip region to its intersection with the rectangle (the
// whole surface when there was none). Answers the region type.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
// The bounds of what can be drawn (clip region and visible area) in the
// DC's coordinates; answers the region type.
int GetClipBox(HDC dc, RECT* rect);

// ---- Blits ------------------------------------------------------------

#define SRCCOPY 0x00CC0020u
#define SRCINVERT 0x00660046u
#define PATCOPY 0x00F00021u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Copies width x height pixels from (srcX, srcY) of src to (x, y) of dc
// with SRCCOPY or SRCINVERT (XOR); PATCOPY fills with the selected brush,
// DSTINVERT inverts, BLACKNESS and WHITENESS fill (src may be null for
// these four). Parts of the source outside its surface are not copied.
// Source and destination may be the same surface and overlap. Coordinates
// and extents beyond +-2^28 fail (FALSE), here and in StretchBlt,
// DrawIconEx and DrawTextW; shapes and lines take any value and clip.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
// Scales the source rectangle onto the destination rectangle, each
// destination pixel taking the source pixel under its centre (no
// smoothing, as on the device); a negative width or height mirrors.
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop);

// ---- Icons ------------------------------------------------------------

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003

// Draws an icon (resources.h) at (x, y), scaled to width x height, or in
// its own size when both are 0. DI_NORMAL draws the opaque pixels only,
// DI_IMAGE the whole image, DI_MASK the mask (black where opaque, white
// elsewhere). step and flickerFreeBrush are ignored (as on CE).
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                HBRUSH flickerFreeBrush, UINT flags);

// ---- Fonts and text ---------------------------------------------------

#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;

// A font from the record's height, weight, pitch and underline (the other
// fields are accepted and not used). Height < 0: the character (em) height
// in pixels; > 0: the cell height (ascent + descent); 0: 8 points. Sizes
// are limited to an em of 400 pixels.
// Faces: FIXED_PITCH takes the monospaced face; otherwise "Tahoma" (or any
// other name) takes the proportional face. FW_SEMIBOLD and heavier take the
// bold face. Which files they are is told in fonts.h. Fails with
// ERROR_FILE_NOT_FOUND when the face has no file, ERROR_INVALID_PARAMETER
// for a null record.
HFONT CreateFontIndirectW(const LOGFONTW* font);

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *LPTEXTMETRICW;
// The selected font's metrics (height = ascent + descent, the line height
// DrawTextW uses).
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);

// Extent of `count` characters in the selected font: the sum of the
// characters' advances (no kerning, as GDI) by the font's height. With
// `fit`, the number of leading characters whose extent is at most
// maxExtent goes there; with `dx`, the extent after each character (as many
// entries as fit, or all when `fit` is null).
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx,
                           SIZE* size);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_END_ELLIPSIS 0x00008000

// Draws `count` characters (-1: up to the terminator) into the rectangle
// with the selected font, the text colour and, in OPAQUE mode, cells filled
// with the background colour. Returns the height of the text drawn (for a
// single line placed with DT_VCENTER or DT_BOTTOM: from the rectangle's top
// to the text's bottom), 0 on failure.
//  - Horizontal: DT_LEFT, DT_CENTER (the text's middle at the rectangle's,
//    rounded down: left + (width - extent) / 2), DT_RIGHT.
//  - DT_SINGLELINE: one line, even with line breaks in it; DT_VCENTER and
//    DT_BOTTOM then place it vertically (DT_VCENTER: top + (height - line
//    height) / 2). Without DT_SINGLELINE, "\n" and "\r\n" break lines and
//    DT_WORDBREAK also breaks between words to fit the width.
//  - DT_NOCLIP draws outside the rectangle too; otherwise the text is
//    clipped to it.
//  - Without DT_NOPREFIX "&x" draws x underlined and "&&" draws "&".
//  - DT_END_ELLIPSIS: a single line too wide for the rectangle ends in
//    "..." (as much of the text as fits before it).
//  - DT_CALCRECT draws nothing: it sets rect's right and bottom to the
//    extent of the text (the widest line, or the wrapped width).
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
