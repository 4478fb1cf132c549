// qmtarvo-make-icon SIZE OUT.png: the program's icon as a PNG file of
// SIZE x SIZE pixels with a transparent background (run by the build for
// the installed icon theme files).

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "player/ui/app_icon.h"

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "usage: qmtarvo-make-icon SIZE OUT.png (SIZE 16..1024)\n");
    return 2;
  }
  std::vector<uint32_t> pixels = AppIconImage(size);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), size, size, 32, size * 4,
                                                      SDL_PIXELFORMAT_ARGB8888);
  if (s == nullptr || IMG_SavePNG(s, argv[2]) != 0) {
    std::fprintf(stderr, "qmtarvo-make-icon: %s: %s\n", argv[2], SDL_GetError());
    return 1;
  }
  SDL_FreeSurface(s);
  return 0;
}
