#include "platform/sdl/sdl.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <mutex>

namespace sdl {

namespace {
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}

// What the desktop shows of the program: its name in a sound server's
// mixer and its stream's role, and the window class the desktop entry
// names (StartupWMClass; SDL would take the executable's file name, which
// is "qmtarvo.exe" on a device). A value the user set in the environment
// stays. SDL leaves SIGINT and SIGTERM to the program (SetConsoleCtrlHandler).
void setHints() {
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_APP_NAME, "Tarvo");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
  setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", kWindowClass, 0);
}
}  // namespace

bool Start(uint32_t flags, std::string* error) {
  std::lock_guard<std::mutex> g(Lock());
  setHints();
  if (SDL_InitSubSystem(flags) != 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  return true;
}

void Stop(uint32_t flags) {
  std::lock_guard<std::mutex> g(Lock());
  SDL_QuitSubSystem(flags);
}

}  // namespace sdl
