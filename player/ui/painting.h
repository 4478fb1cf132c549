// Painting of the player's screen: the label cells, the panels (status with
// its memory view, equalizer, ID), the transport buttons, the two LEDs and
// panel switching.
//
// Every painter takes the device context to draw on; null means windowDC.
// Called from a thread other than the window thread, drawTransportButtons,
// setLeds and the status painter do not draw themselves: they post the
// request to the window, which draws it in turn (the drawing state belongs
// to the window thread).
#pragma once

#include <cstdint>

#include "platform/gui_types.h"

// Slots first .. first + count - 1; with count 1 the slot is pressed when
// pressedBits is non-zero, else slot s is pressed when bit s is set.
// 0, or 1 (nothing drawn) when first + count > 65.
int drawLabels(HDC dc, int first, int count, uint64_t pressedBits);
// Draws one slot normal or pressed.
inline int drawLabel(HDC dc, int slot, bool pressed = false) { return drawLabels(dc, slot, 1, pressed ? 1 : 0); }
// Draws a slot pressed, waits 100 ms and draws it normal.
void flashLabel(int slot);

// With a dc: full repaint into it. With null: incremental update on
// windowDC.
int paintStatusPanel(HWND window, HDC dc);
int paintIdPanel(HDC dc);
// Buttons first .. first + count - 1; bit k of pressedBits is button k.
// 0, or 1 when first + count > 7.
int drawTransportButtons(HDC dc, int first, int count, uint32_t pressedBits);
// which and onBits: bit 0 LED 1, bit 1 LED 2; code the blink period, which
// also picks the colour.
int setLeds(HDC dc, uint32_t which, uint32_t onBits, uint32_t code);
// Switches to panel 1 (status), 2 (equalizer) or 3 (ID).
int selectPanel(HWND window, HDC dc, int panel);
// WM_PAINT.
int onPaint(HWND window);

// The painter of the status field of list loading ("wait", "load", blanks),
// installed for the track list: the network
// panel's NET cell. Drawn at once when the cell can be seen.
void PaintStatusField(const WCHAR* text);

// The network panel in full: its caption, server cell and header, then
// every value cell through the network client.
void paintNetPanel(HDC dc);

// The network client's cell painter: points the slot at the text (null
// keeps the text it has) and draws it.
void ShowNetCell(int slot, const WCHAR* text);

// The rectangle filled with a brush (index into brushes) on windowDC.
void FillArea(HDC dc, const RECT& area, int brush);
// Fills the area with B1 and invalidates it on the main window.
void ClearAndInvalidate(const RECT& area);

// The memory view's file-name and header figure: the track list's entry
// area (rounded to 64 KB), the playlist lines and the MP3 work area.
uint32_t ListMemoryBytes();
