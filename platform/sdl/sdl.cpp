/*
 * Runs SDL subsystem starts and stops one at a time behind a single mutex, which is never
 * destroyed, so a Stop during static destruction can still lock it.
 */
#include "platform/sdl/sdl.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace sdl {

namespace {
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}
}  // namespace

bool Start(uint32_t flags, std::string* error) {
  std::lock_guard<std::mutex> g(Lock());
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
