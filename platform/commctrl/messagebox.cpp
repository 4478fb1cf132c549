// MessageBoxW: a modal box with an OK button and its own
// message loop; recorded and answered at once under automation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/commctrl/control_common.h"
#include "platform/window/automation.h"
#include "platform/kernel/wstr.h"

namespace cc {
namespace {

// Shows a message and waits until it is answered. MessageBoxW first picks a route: a recorded
// answer, a line on standard error, or RunBox, which wraps the text, sizes a popup around it and
// pumps messages itself. The window procedure and that loop share one Box on RunBox's stack: input
// handlers set its done flag, and the loop checks the flag before fetching each message. The
// window must therefore be destroyed before RunBox returns.
constexpr int kBoxWidth = 224;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 56;
constexpr char16_t kClassName[] = u"QmtarvoMessageBox";

struct Box {
  std::u16string caption;
  std::vector<std::u16string> lines;
  // Comes from DefaultFont and is not deleted here, while bold is deleted by RunBox unless it fell
  // back to this same handle.
  HFONT font = nullptr;
  HFONT bold = nullptr;
  int lineHeight = 13;
  // In client coordinates, so it can be compared directly with mouse positions.
  RECT button{};
  bool pressed = false;  // the stylus went down on OK
  bool inside = false;   // and is still on it
  bool done = false;
};

// Breaks the text into lines of at most `width` pixels: at "\n", then
// between words, and inside a word that is wider than a line.
std::vector<std::u16string> Wrap(HDC dc, const std::u16string& text, int width) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  // The <= gives empty text one empty line, and text ending in "\n" a last empty line.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string para = text.substr(start, end - start);
    if (!para.empty() && para.back() == u'\r') para.pop_back();
    while (true) {
      int fit = 0;
      SIZE size{};
      GetTextExtentExPointW(dc, para.data(), static_cast<int>(para.size()), width, &fit, nullptr, &size);
      // An empty paragraph passes at once with 0 >= 0, so blank lines in the message are kept.
      if (static_cast<size_t>(fit) >= para.size()) {
        lines.push_back(para);
        break;
      }
      // The search includes the character just past the fitting part, so a word that exactly fills
      // the line stays whole: "hello world" with fit 5 finds the space at 5 and gives "hello",
      // then "world".
      size_t cut = para.rfind(u' ', static_cast<size_t>(fit));
      // With no usable space the word is cut where it stops fitting. At least one character is
      // taken even when none fits, otherwise the loop would never end.
      if (cut == std::u16string::npos || cut == 0) cut = static_cast<size_t>(std::max(fit, 1));
      lines.push_back(para.substr(0, cut));
      size_t next = cut;
      while (next < para.size() && para[next] == u' ') ++next;
      para.erase(0, next);
    }
    start = end + 1;
  }
  return lines;
}

void Paint(HWND hwnd, Box* box) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  int captionHeight = box->lineHeight + 6;
  FillSolid(dc, client, kWindowColor);
  FrameSolid(dc, client, kTextColor);
  FillSolid(dc, RECT{1, 1, client.right - 1, captionHeight}, kHighlightColor);
  HGDIOBJ oldFont = SelectObject(dc, box->bold);
  SetTextColor(dc, kHighlightTextColor);
  DrawCellText(dc, box->caption, RECT{kMargin / 2 + 1, 1, client.right - kMargin / 2, captionHeight}, DT_LEFT);
  SelectObject(dc, box->font);
  SetTextColor(dc, kTextColor);
  int y = captionHeight + kMargin;
  for (const std::u16string& line : box->lines) {
    // RunBox may have limited the height to the screen, so lines that would run into the button
    // are left out.
    if (y + box->lineHeight > box->button.top - kMargin / 2) break;
    DrawCellText(dc, line, RECT{kMargin, y, client.right - kMargin, y + box->lineHeight}, DT_LEFT);
    y += box->lineHeight;
  }
  bool down = box->pressed && box->inside;
  DrawButtonFace(dc, box->button, down);
  FrameSolid(dc, box->button, kTextColor);
  RECT label = box->button;
  if (down) {
    ++label.top;
    ++label.bottom;
  }
  DrawCellText(dc, u"OK", label, DT_CENTER);
  // The old font goes back before EndPaint, so that bold is not still selected when RunBox deletes
  // it.
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

LRESULT BoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    AttachRecord(hwnd, static_cast<Box*>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams));
    return 0;
  }
  Box* box = RecordOf<Box>(hwnd);
  // Messages sent before WM_CREATE or after WM_DESTROY find no record and get default handling.
  if (!box) return DefWindowProcW(hwnd, msg, wp, lp);
  int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  switch (msg) {
    case WM_DESTROY:
      box->done = true;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);  // the record belongs to MessageBoxW
      return 0;
    case WM_ERASEBKGND:
      // Paint fills the whole client area, so erasing first would only add flicker.
      return 1;
    case WM_PAINT:
      Paint(hwnd, box);
      return 0;
    case WM_LBUTTONDOWN:
      box->pressed = box->inside = Contains(box->button, x, y);
      InvalidateRect(hwnd, &box->button, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      // The press survives sliding off the button and back; a repaint is requested only when the
      // edge is crossed.
      if (box->pressed && Contains(box->button, x, y) != box->inside) {
        box->inside = !box->inside;
        InvalidateRect(hwnd, &box->button, FALSE);
      }
      return 0;
    case WM_LBUTTONUP:
      // OK counts only if the stylus both went down and came up on the button.
      if (box->pressed && Contains(box->button, x, y)) box->done = true;
      box->pressed = box->inside = false;
      InvalidateRect(hwnd, &box->button, FALSE);
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_RETURN || wp == VK_ESCAPE || wp == VK_SPACE || wp == VK_ACTION) box->done = true;
      return 0;
    case WM_CLOSE:
      box->done = true;
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

bool IsStylus(UINT msg) { return msg >= WM_MOUSEMOVE && msg <= WM_LBUTTONDBLCLK; }
// This range also takes in WM_CHAR, which TranslateMessage posts after a key press.
bool IsKey(UINT msg) { return msg >= WM_KEYDOWN && msg <= WM_SYSKEYUP; }

// Without a screen anyone looks at (the offscreen presentation) and without
// automation nobody could ever press OK: the box then goes to standard
// error instead of waiting for ever.
bool NobodyToAnswer() {
  const char* video = std::getenv("QMTARVO_VIDEO");
  // A non-empty setting decides alone, whatever the display variables say; an empty one counts as
  // unset.
  if (video && *video) return std::strcmp(video, "offscreen") == 0;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x11 && *x11) && !(wayland && *wayland);
}

int RunBox(const std::u16string& text, const std::u16string& caption) {
  Box box;
  box.caption = caption;
  box.font = DefaultFont();
  LOGFONTW lf{};
  HDC screen = GetDC(nullptr);
  // Eight points in pixels, rounded to nearest: at 96 dpi, 804 / 72 gives 11. The negative sign
  // asks for character height rather than cell height.
  lf.lfHeight = -(8 * GetDeviceCaps(screen, LOGPIXELSY) + 36) / 72;
  lf.lfWeight = FW_BOLD;
  const char16_t face[] = u"Tahoma";
  std::memcpy(lf.lfFaceName, face, sizeof face);
  box.bold = CreateFontIndirectW(&lf);
  if (!box.bold) box.bold = box.font;
  box.lineHeight = FontLineHeight(box.font);
  // Wrap must measure with the font Paint uses for the body, or the line breaks would not match
  // the drawn widths.
  HGDIOBJ old = SelectObject(screen, box.font);
  box.lines = Wrap(screen, text, kBoxWidth - 2 * kMargin);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);

  int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  int captionHeight = box.lineHeight + 6;
  int buttonHeight = box.lineHeight + 8;
  // With a line height of 13 and two lines this is 19 + 8 + 26 + 8 + 21 + 8 = 90; the button then
  // spans 61 to 82 and the text ends at 53.
  int height = captionHeight + kMargin + static_cast<int>(box.lines.size()) * box.lineHeight + kMargin +
               buttonHeight + kMargin;
  height = std::min(height, screenH - 8);
  int width = std::min(kBoxWidth, screenW);
  int bx = (width - kButtonWidth) / 2;
  box.button = RECT{bx, height - kMargin - buttonHeight, bx + kButtonWidth, height - kMargin};

  RegisterControlClass(kClassName, BoxProc);  // already there after the first box
  HWND previousFocus = GetFocus();
  // The address of box reaches BoxProc through lpCreateParams in WM_CREATE, so box must be
  // complete, button included, before this call.
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kClassName, caption.c_str(), WS_POPUP | WS_VISIBLE,
                              (screenW - width) / 2, (screenH - height) / 2, width, height, nullptr,
                              nullptr, nullptr, &box);
  if (!hwnd) {
    if (box.bold != box.font) DeleteObject(box.bold);
    return 0;
  }
  SetFocus(hwnd);
  bool quit = false;
  WPARAM quitCode = 0;
  MSG msg{};
  // IsWindow also ends the wait if the window is destroyed by something else.
  while (!box.done && IsWindow(hwnd)) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // WM_QUIT is meant for an outer loop but has been consumed here, so its code is kept and
    // posted again after cleanup.
    if (got == 0) {
      quit = true;
      quitCode = msg.wParam;
      break;
    }
    if (got < 0) break;
    // The box is modal: keys go to it, taps elsewhere are dropped.
    if (msg.hwnd != hwnd && IsKey(msg.message)) msg.hwnd = hwnd;
    if (msg.hwnd != hwnd && IsStylus(msg.message)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // This runs WM_DESTROY, which still writes to box.
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  if (previousFocus && IsWindow(previousFocus)) SetFocus(previousFocus);
  if (box.bold != box.font) DeleteObject(box.bold);
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return IDOK;
}

}  // namespace
}  // namespace cc

// The owner and the type are ignored. The result is IDOK, even after Escape or a close, or 0 if
// the window could not be created. A null caption becomes "Error", while an empty one stays empty.
int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
  std::u16string body = cc::TextOf(text);
  std::u16string title = caption ? std::u16string(caption) : std::u16string(u"Error");
  if (AutomationActive()) {
    RecordMessageBox(title, body);
    return IDOK;
  }
  if (cc::NobodyToAnswer()) {
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(title).c_str(), Utf16ToUtf8(body).c_str());
    return IDOK;
  }
  return cc::RunBox(body, title);
}
