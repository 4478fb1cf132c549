// Window classes: registration and look-up by name.
#include <algorithm>

#include "platform/kernel/errors.h"
#include "platform/window/wm.h"

namespace wm {

namespace {

// Registered classes, found by name without regard to case.
std::vector<std::shared_ptr<WindowClass>>& Classes() {
  static auto* classes = new std::vector<std::shared_ptr<WindowClass>>;  // never destroyed, as the window table
  return *classes;
}

// Folds ASCII A to Z only, so "Button" and "BUTTON" meet while accented letters keep their case.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

}  // namespace

// Takes no lock: RegisterClassW calls it with Lock() held, and a std::mutex cannot be taken twice
// by one thread.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
  if (!name) return nullptr;
  std::u16string key = Lower(Str(name));
  for (auto& c : Classes())
    if (Lower(c->name) == key) return c;
  return nullptr;
}

}  // namespace wm

using namespace wm;

// ---------------------------------------------------------------- classes

WORD RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || !wc->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held from the look-up to the push_back, so two threads cannot both register one name.
  std::lock_guard<std::mutex> g(Lock());
  if (FindClass(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->wc = *wc;
  // These point into the caller's memory, which may go after the call; the name lives on in
  // c->name.
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  Classes().push_back(c);
  // Counted after the push: the first class gets 0xC001, the second 0xC002.
  return static_cast<WORD>(0xC000 + Classes().size());
}

int GetClassNameW(HWND window, LPWSTR name, int count) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || !name || count <= 0) return 0;
  std::u16string n = w->cls ? w->cls->name : u"";
  // One place is kept for the terminator: "Button" with count 4 gives "But" and returns 3.
  int len = std::min<int>(static_cast<int>(n.size()), count - 1);
  std::copy(n.begin(), n.begin() + len, name);
  name[len] = 0;
  return len;
}
