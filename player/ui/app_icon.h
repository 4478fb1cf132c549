// The program's icon, drawn by code at any size: the window's icon
// resource, the desktop window icon and the installed icon files all come
// from this one picture.
#pragma once

#include <cstdint>
#include <vector>

// A white note on a blue disc, `size` x `size` pixels (16 or more), row by
// row from the top, 0xAARRGGBB with alpha 0 (transparent) or 0xFF.
std::vector<uint32_t> AppIconImage(int size);
