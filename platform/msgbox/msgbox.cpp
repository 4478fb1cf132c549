/*
 * Chooses between an SDL box and a framed block on standard output. The frame is as wide as the
 * longest text line or the caption, and the other rows are padded to it.
 */
#include "platform/msgbox/msgbox.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x && *x) || (w && *w);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    // The piece after the last newline is kept too: "a\n" gives "a" and "", and empty text gives
    // one empty line.
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string FramedMessageBoxText(LPCSTR text, LPCSTR caption) {
  std::vector<std::string> body = linesOf(text ? text : "");
  std::string title = caption ? caption : "";
  size_t width = title.size();
  for (const std::string& l : body) width = std::max(width, l.size());
  // The two extra dashes match the spaces beside the text: width 5 makes rule and row both 9
  // characters.
  const std::string rule = std::string("+").append(width + 2, '-').append("+\n");
  auto row = [&](const std::string& l) {
    std::string r("| ");
    r.append(l).append(width - l.size(), ' ').append(" |\n");
    return r;
  };
  std::string out = rule + row(title) + rule;
  for (const std::string& l : body) out += row(l);
  return out + rule;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  if (haveDisplay()) {
    // The icon is one value in bits 4 to 7, not separate flags: 0x30 includes the 0x10 bit, so the
    // field is compared whole.
    Uint32 flags = (type & 0xF0) == MB_ICONERROR         ? SDL_MESSAGEBOX_ERROR
                   : (type & 0xF0) == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING
                                                         : SDL_MESSAGEBOX_INFORMATION;
    if (SDL_ShowSimpleMessageBox(flags, caption ? caption : "", text ? text : "", nullptr) == 0) return IDOK;
  }
  std::fputs(FramedMessageBoxText(text, caption).c_str(), stdout);
  std::fflush(stdout);
  return IDOK;
}
