// The font files behind the drawing service's faces.
//
// Faces come from real fonts rasterised by FreeType, found through
// fontconfig (the user's and the system's fonts, and Wine's font folder,
// where Debian's fonts-wine installs Tahoma): the proportional face is
// Tahoma (its bold for FW_SEMIBOLD and heavier), or DejaVu Sans when Tahoma
// is absent; the fixed-pitch face is DejaVu Sans Mono (and its bold). A
// family fontconfig does not hold is never replaced by another one.
//
// Text is drawn as the device drew it: glyphs are rasterised in one bit
// per pixel with the fonts' own hinting (no antialiasing, so every pixel is
// the text colour or untouched, on colour and grey displays alike and on
// any background).
#pragma once

#include <string>

namespace gdi {

enum class FaceRole { Regular, Bold, Mono, MonoBold };

// The file a role uses: that of the first of its families fontconfig
// holds (looked up once), or the file pinned for it. Empty when none exists (text then draws and
// measures nothing, and CreateFontIndirectW fails).
std::string FaceFile(FaceRole role);
// Pins a role to a file (tests pin faces so that their pictures repeat);
// an empty path restores the search. Fonts created afterwards use it.
void PinFaceFile(FaceRole role, const std::string& path);

}  // namespace gdi
