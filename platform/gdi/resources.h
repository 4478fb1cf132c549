// The program's resources: icons and bitmaps by number.
//
// A program registers its resources at start-up (the player makes its
// icon and gradient bitmaps by code); LoadIconW and LoadBitmapW then find
// them by number, as they would in the program's resource section.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui_types.h"

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)

namespace gdi {

// Registers bitmap `id`: width x height pixels, 0x00RRGGBB, row by row
// from the top. A second registration of the same number replaces it for
// later loads. False for sizes outside 1..4096.
bool RegisterBitmapResource(WORD id, int width, int height, const uint32_t* pixels);
// Adds one image to icon group `id`: 0xAARRGGBB pixels, row by row from the
// top; alpha 0 is transparent, any other value opaque (icons have a mask,
// not blending). A group holds one image per size.
bool RegisterIconResource(WORD id, int width, int height, const uint32_t* pixels);
// The program's icon as a desktop shows it (an executable's first icon
// group): the largest image of the lowest-numbered group, 0xAARRGGBB with
// alpha 0 or 0xFF. False when the program registered no icon.
bool ProgramIcon(int& width, int& height, std::vector<uint32_t>& pixels);

}  // namespace gdi

// The icon of group `name` (MAKEINTRESOURCEW(number)) in its 32 x 32 image,
// else its largest; null with ERROR_RESOURCE_NAME_NOT_FOUND (1814) when the
// program registered none. Names that are strings are not supported.
// `instance` is ignored: there is one program.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
// A new bitmap (the display's format) of resource `name`; the caller owns
// it (DeleteObject). Null with ERROR_RESOURCE_NAME_NOT_FOUND as above.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
