// MessageBoxA, in a file of its own: a program that has the desktop's box
// (platform/msgbox/) and links this service too takes one of them whole.
#include <string>

#include "platform/commctrl/commctrl.h"

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  auto widen = [](LPCSTR s) {
    std::u16string out;
    for (; s && *s; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
  };
  std::u16string body = widen(text);
  std::u16string title = widen(caption);
  return MessageBoxW(owner, body.c_str(), caption ? title.c_str() : nullptr, type);
}
