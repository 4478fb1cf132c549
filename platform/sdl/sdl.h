// Starting and stopping SDL's subsystems for the whole process: the audio
// (wave-out) and video (presentation) services share one SDL, whose start
// and stop are not thread-safe. Every start is counted per subsystem; the
// subsystem stops when its last user stops it.
#pragma once

#include <cstdint>
#include <string>

namespace sdl {

// The host window's class (X11 WM_CLASS, Wayland app id).
constexpr char kWindowClass[] = "qmtarvo";

// SDL_InitSubSystem(flags) under the process's SDL lock, with the
// program's hints set first (application name "Tarvo", audio stream role
// "music", window class kWindowClass, no signal handlers of SDL's); false
// with SDL's reason in `error` (when given).
bool Start(uint32_t flags, std::string* error = nullptr);
// SDL_QuitSubSystem(flags) for a matching Start.
void Stop(uint32_t flags);

}  // namespace sdl
