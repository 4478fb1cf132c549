// The presentation: shows the device screen to the user and brings the
// user's stylus, keys and text in. One driver a process, chosen by
// QMTARVO_VIDEO:
//   sdl        a host window (SDL2) showing the screen scaled by
//              QMTARVO_SCALE (a whole factor, default 2; lowered, with a
//              line on stderr, until the window fits the display) in a device frame
//              with the five application buttons (F1..F5, VK_APP1..VK_APP5;
//              the fifth is key 201 when QMTARVO_OEMINFO holds "da 56") and
//              the action button (Enter, VK_ACTION); closing it is WM_CLOSE,
//              focus in and out WM_ACTIVATE; the default when a display is
//              there ($DISPLAY or $WAYLAND_DISPLAY). The window's icon is the
//              program's icon (gdi::ProgramIcon), its title SetHostTitle's;
//              where the user puts it is kept in
//              $XDG_STATE_HOME/qmtarvo/window-position (~/.local/state) and
//              taken again by the next start while it lies on a display
//   offscreen  no host window (the default without a display, and in
//              every test); input comes only from the automation channel
// Both show the same picture: the screen framebuffer of the drawing service
// with the shell's task bar over its top 26 rows while it is shown (see
// SetTaskBar), and black while the display is switched off. A failing SDL start falls back
// to offscreen with a message on stderr.
#pragma once

#include <string>

#include "platform/gui_types.h"

namespace display {

// What the driver reports; set before Open, called on the presentation's
// thread.
struct Events {
  void (*stylus)(int action, int x, int y);  // 0 down, 1 move, 2 up; screen coordinates
  void (*key)(unsigned vk, bool down);
  void (*text)(const char* utf8);
  void (*activate)(bool active);
  void (*close)();
};

// Opens the driver on the calling thread (once); later calls do nothing.
void Open(const Events& events);
// Whether the driver waits for host events itself (then the thread's
// message loop waits through WaitEvents, and Wake interrupts it).
bool WaitsForEvents();
// Waits up to timeoutMs (-1: no limit) for host events and reports them;
// answers early on Wake. Only on the presentation's thread.
void WaitEvents(int timeoutMs);
// Interrupts WaitEvents from any thread.
void Wake();
// Shows what changed on the screen since the last call (only the changed
// area is uploaded). Only on the presentation's thread; a no-op offscreen.
void Present();

// The device picture's state, from any thread.
// The task bar is drawn while the shell shows it and no topmost window
// (WS_EX_TOPMOST, as a full-screen window is) covers its rows: it is itself
// a topmost window of the shell, below the topmost windows of programs.
void SetTaskBar(bool shown, bool sipButton, bool startIcon);
void SetTaskBarCovered(bool covered);
void SetDisplayPower(bool on);
bool DisplayPower();
// The device itself switched off (VK_OFF): black, and the host window shows
// that it is off, until it is woken.
void SetDeviceOff(bool off);
bool DeviceOff();
void SetTextInput(bool on);
void InhibitScreenSaver(bool inhibit);
// The host window's title (UTF-8), from any thread; "Tarvo" until set.
void SetHostTitle(const std::string& title);

// The screen as the user sees it: 240 x 320 pixels 0x00RRGGBB.
void Compose(uint32_t* pixels);
// Writes that picture as a PNG file; false with the reason in `error`.
bool SaveScreenshot(const std::string& path, std::string& error);

}  // namespace display
