// The SDL driver: a host window with the device screen scaled by a whole
// factor inside a simple device frame. Below the screen sit the five
// application buttons and, in the middle, the action button; the left
// mouse button is the stylus on the screen and presses the frame's buttons.
// Keys: F1..F5 the application buttons (VK_APP1..VK_APP5), the arrows,
// Enter the action button, the editing keys and the media keys (play/pause,
// stop, next, previous); typed text arrives while the input panel is up.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/display/driver.h"
#include "platform/gdi/resources.h"
#include "platform/gdi/screen.h"
#include "platform/kernel/program.h"
#include "platform/sdl/sdl.h"
#include "platform/window/window.h"

namespace display {

namespace {

// Frame layout in device pixels (multiplied by the scale).
constexpr int kMargin = 12;
constexpr int kButtonRow = 44;
constexpr int kFrameWidth = gdi::kScreenWidth + 2 * kMargin;
constexpr int kFrameHeight = gdi::kScreenHeight + 2 * kMargin + kButtonRow;
constexpr int kButtonTop = kMargin + gdi::kScreenHeight + 10;
constexpr int kButtonSize = 28;

struct FrameButton {
  int x;  // left edge, device pixels
  UINT vk;
  int digit;  // label 1..5, 0 for the action button
};
// 1 2 (action) 3 4 5, evenly over the frame's width.
constexpr FrameButton kButtons[] = {
    {14, VK_APP1, 1}, {56, VK_APP2, 2}, {98, VK_ACTION, 0}, {140, VK_APP3, 3}, {182, VK_APP4, 4}, {224, VK_APP5, 5},
};
// The fifth button's key: 201 on the devices whose OEM text holds "da 56",
// as the player expects of them, else VK_APP5.
constexpr UINT kOtherFifthKey = 201;
UINT FifthKey() {
  const char* oem = std::getenv("QMTARVO_OEMINFO");
  return oem && std::strstr(oem, "da 56") ? kOtherFifthKey : VK_APP5;
}
UINT ButtonKey(UINT vk) { return vk == VK_APP5 ? FifthKey() : vk; }

// Where the window was last put, kept between runs:
// $XDG_STATE_HOME/qmtarvo/window-position, "X Y" in desktop pixels.
std::string positionFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string folder;
  if (state != nullptr && state[0] == '/') {
    folder = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    folder = std::string(home) + "/.local/state";
  } else {
    return "";
  }
  return folder + "/qmtarvo/window-position";
}

// The kept position when the window's top-left corner would lie on one of
// the displays (they may have changed since).
bool keptPosition(int& x, int& y) {
  const std::string path = positionFile();
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  const bool read = std::fscanf(f, "%d %d", &x, &y) == 2;
  std::fclose(f);
  if (!read) return false;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) == 0 && x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return true;
  }
  return false;
}

// Replaces the kept position (a temporary file renamed over it, so that a
// crash leaves the old or the new one).
void keepPosition(int x, int y) {
  const std::string path = positionFile();
  if (path.empty()) return;
  const std::string folder = path.substr(0, path.rfind('/'));
  mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  const std::string temporary = path + ".new";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) return;
  const bool written = std::fprintf(f, "%d %d\n", x, y) > 0;
  if (std::fclose(f) == 0 && written) {
    std::rename(temporary.c_str(), path.c_str());
  } else {
    std::remove(temporary.c_str());
  }
}

// The largest scale up to `wanted` at which the framed window fits the
// usable part of the first display; says so on stderr when it is smaller.
int fittingScale(int wanted) {
  SDL_Rect r;
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0) return wanted;
  int scale = wanted;
  while (scale > 1 && (kFrameWidth * scale > r.w || kFrameHeight * scale > r.h)) --scale;
  if (scale != wanted)
    std::fprintf(stderr, "%s: the window at scale %d (%dx%d) is larger than the display (%dx%d); scale %d is used\n",
                 ProgramName(), wanted, kFrameWidth * wanted, kFrameHeight * wanted, r.w, r.h, scale);
  return scale;
}

// 3 x 5 digit glyphs for the button labels.
constexpr uint16_t kDigits[6] = {0, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF};

class SdlWindow final : public Driver {
 public:
  SdlWindow(const Events& e, int scale) : events_(e), scale_(scale) {}
  ~SdlWindow() override {
    gdi::SetScreenDamageListener(nullptr, nullptr);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (started_) sdl::Stop(SDL_INIT_VIDEO);
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  bool open(std::string& error) {
    if (!sdl::Start(SDL_INIT_VIDEO, &error)) return false;
    started_ = true;
    wakeEvent_ = SDL_RegisterEvents(1);
    scale_ = fittingScale(scale_);
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (keptPosition(x, y)) keptX_ = x, keptY_ = y;
    window_ = SDL_CreateWindow("Tarvo", x, y, kFrameWidth * scale_, kFrameHeight * scale_, 0);
    if (!window_) return fail(error);
    showIcon();
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return fail(error);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, gdi::kScreenWidth,
                                 gdi::kScreenHeight);
    if (!texture_) return fail(error);
    full_ = true;
    // On X11 the loop waits on the display connection itself: SDL's own
    // wait pumps the connection on every timer tick, which costs more than
    // the tick.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      xFd_ = ConnectionNumber(info.info.x11.display);
      wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wakeFd_ < 0) xFd_ = -1;
    }
#endif
    // Drawing from any thread wakes the loop to show it.
    gdi::SetScreenDamageListener([](void* self) { static_cast<SdlWindow*>(self)->wake(); }, this);
    return true;
  }

  bool waitsForEvents() const override { return true; }

  void waitEvents(int timeoutMs) override {
    if (xFd_ >= 0) return waitOnConnection(timeoutMs);
    SDL_Event ev;
    int got = timeoutMs < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, timeoutMs);
    while (got) {
      handle(ev);
      got = SDL_PollEvent(&ev);
    }
    woken_.store(false);
  }

  void wake() override {
    if (woken_.exchange(true)) return;
    if (wakeFd_ >= 0) {
      uint64_t one = 1;
      (void)!write(wakeFd_, &one, sizeof one);
      return;
    }
    SDL_Event ev{};
    ev.type = wakeEvent_;
    SDL_PushEvent(&ev);
  }

  void present() override {
    if (std::string title; TakeHostTitle(title)) SDL_SetWindowTitle(window_, title.c_str());
    if (settingsDue_.exchange(false)) {
      textInput_.load() ? SDL_StartTextInput() : SDL_StopTextInput();
      // SDL holds the screen saver off from its start; the device lets it
      // run unless a program raised the idle time-out.
      inhibit_.load() ? SDL_DisableScreenSaver() : SDL_EnableScreenSaver();
    }
    RECT d = gdi::TakeScreenDamage();
    if (full_.exchange(false)) d = RECT{0, 0, gdi::kScreenWidth, gdi::kScreenHeight};
    if (d.right > d.left && d.bottom > d.top) {
      size_t w = static_cast<size_t>(d.right - d.left);
      pixels_.resize(w * static_cast<size_t>(d.bottom - d.top));
      ComposeArea(d, pixels_.data(), w);
      SDL_Rect r{d.left, d.top, d.right - d.left, d.bottom - d.top};
      SDL_UpdateTexture(texture_, &r, pixels_.data(), static_cast<int>(w * 4));
      dirty_ = true;
    }
    if (!dirty_) return;
    dirty_ = false;
    drawFrame();
    SDL_Rect screen{kMargin * scale_, kMargin * scale_, gdi::kScreenWidth * scale_, gdi::kScreenHeight * scale_};
    SDL_RenderCopy(renderer_, texture_, nullptr, &screen);
    SDL_RenderPresent(renderer_);
    pumpDue_ = true;  // talking to the display may have queued its events
  }

  void stateChanged() override {
    full_.store(true);
    wake();
  }

  // Any thread may ask (the play control thread raises the idle time-out);
  // SDL is told on the presentation's thread, in present().
  void textInput(bool on) override {
    textInput_.store(on);
    settingsDue_.store(true);
    wake();
  }
  void screenSaver(bool inhibit) override {
    inhibit_.store(inhibit);
    settingsDue_.store(true);
    wake();
  }

 private:
  // Handles whatever SDL has, then sleeps until the display connection has
  // data, a wake or the timeout. Pumping reads the connection dry, so
  // nothing can wait unseen in its buffers while we sleep.
  void waitOnConnection(int timeoutMs) {
    if (pumpDue_) drain();
    pollfd fds[2] = {{xFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = poll(fds, 2, timeoutMs);
    if (n > 0 && (fds[1].revents & POLLIN)) {
      uint64_t count;
      (void)!read(wakeFd_, &count, sizeof count);
    }
    woken_.store(false);
    if (n > 0 && (fds[0].revents & POLLIN)) drain();
  }

  void drain() {
    pumpDue_ = false;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle(ev);
  }

  bool fail(std::string& error) {
    error = SDL_GetError();
    return false;
  }

  // The program's icon, registered by the program before its first window.
  void showIcon() {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!gdi::ProgramIcon(w, h, pixels)) return;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (icon == nullptr) return;
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }

  // The user moved the window: the next start opens it there.
  void moved(int x, int y) {
    if (x == keptX_ && y == keptY_) return;
    keptX_ = x;
    keptY_ = y;
    keepPosition(x, y);
  }

  void fill(int x, int y, int w, int h, uint32_t rgb) {
    SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                           static_cast<Uint8>(rgb), 255);
    SDL_Rect r{x * scale_, y * scale_, w * scale_, h * scale_};
    SDL_RenderFillRect(renderer_, &r);
  }

  void drawButton(const FrameButton& b) {
    bool down = pressed_ == static_cast<int>(b.vk);
    fill(b.x, kButtonTop, kButtonSize, kButtonSize, down ? 0x202020 : 0x585858);
    fill(b.x + 2, kButtonTop + 2, kButtonSize - 4, kButtonSize - 4, down ? 0x383838 : 0x8A8A8A);
    uint32_t ink = 0xF0F0F0;
    if (b.digit == 0) {  // the action button: a round knob
      fill(b.x + 10, kButtonTop + 8, 8, 12, ink);
      fill(b.x + 8, kButtonTop + 10, 12, 8, ink);
      return;
    }
    uint16_t glyph = kDigits[b.digit];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (glyph & (1u << (14 - row * 3 - col))) fill(b.x + 9 + col * 3, kButtonTop + 6 + row * 3, 3, 3, ink);
  }

  void drawFrame() {
    bool off = DeviceOff();
    fill(0, 0, kFrameWidth, kFrameHeight, off ? 0x1A1A1A : 0x2E3440);
    fill(kMargin - 2, kMargin - 2, gdi::kScreenWidth + 4, gdi::kScreenHeight + 4, 0x000000);
    for (const FrameButton& b : kButtons) drawButton(b);
    // The power light: green while the device is on, red when it is off.
    fill(kFrameWidth - 10, 4, 5, 5, off ? 0xD02020 : (DisplayPower() ? 0x20C040 : 0xC0A020));
  }

  const FrameButton* buttonAt(int x, int y) const {
    x /= scale_, y /= scale_;
    auto inside = [&](const FrameButton& b) {
      return x >= b.x && x < b.x + kButtonSize && y >= kButtonTop && y < kButtonTop + kButtonSize;
    };
    for (const FrameButton& b : kButtons)
      if (inside(b)) return &b;
    return nullptr;
  }

  bool toScreen(int wx, int wy, int& x, int& y) const {
    x = wx / scale_ - kMargin;
    y = wy / scale_ - kMargin;
    bool in = x >= 0 && y >= 0 && x < gdi::kScreenWidth && y < gdi::kScreenHeight;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x >= gdi::kScreenWidth) x = gdi::kScreenWidth - 1;
    if (y >= gdi::kScreenHeight) y = gdi::kScreenHeight - 1;
    return in;
  }

  static UINT KeyToVk(SDL_Keycode k) {
    switch (k) {
      case SDLK_F1: return VK_APP1;
      case SDLK_F2: return VK_APP2;
      case SDLK_F3: return VK_APP3;
      case SDLK_F4: return VK_APP4;
      case SDLK_F5: return FifthKey();
      case SDLK_LEFT: return VK_LEFT;
      case SDLK_RIGHT: return VK_RIGHT;
      case SDLK_UP: return VK_UP;
      case SDLK_DOWN: return VK_DOWN;
      case SDLK_RETURN:
      case SDLK_KP_ENTER: return VK_ACTION;
      case SDLK_BACKSPACE: return VK_BACK;
      case SDLK_DELETE: return VK_DELETE;
      case SDLK_HOME: return VK_HOME;
      case SDLK_END: return VK_END;
      case SDLK_ESCAPE: return VK_ESCAPE;
      case SDLK_TAB: return VK_TAB;
      case SDLK_PAGEUP: return VK_PRIOR;
      case SDLK_PAGEDOWN: return VK_NEXT;
      case SDLK_AUDIOPLAY: return VK_MEDIA_PLAY_PAUSE;
      case SDLK_AUDIOSTOP: return VK_MEDIA_STOP;
      case SDLK_AUDIONEXT: return VK_MEDIA_NEXT_TRACK;
      case SDLK_AUDIOPREV: return VK_MEDIA_PREV_TRACK;
    }
    return 0;
  }

  void handle(const SDL_Event& ev) {
    switch (ev.type) {
      case SDL_QUIT: events_.close(); break;
      case SDL_WINDOWEVENT:
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_CLOSE: events_.close(); break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: events_.activate(true); break;
          case SDL_WINDOWEVENT_FOCUS_LOST: events_.activate(false); break;
          case SDL_WINDOWEVENT_MOVED: moved(ev.window.data1, ev.window.data2); break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED: dirty_ = true; break;
        }
        break;
      case SDL_MOUSEBUTTONDOWN: {
        if (ev.button.button != SDL_BUTTON_LEFT) break;
        int x, y;
        if (toScreen(ev.button.x, ev.button.y, x, y)) {
          stylus_ = true;
          events_.stylus(0, x, y);
        } else if (const FrameButton* b = buttonAt(ev.button.x, ev.button.y)) {
          pressed_ = static_cast<int>(b->vk);
          dirty_ = true;
          events_.key(ButtonKey(b->vk), true);
        }
        break;
      }
      case SDL_MOUSEMOTION: {
        int x, y;
        if (!stylus_) break;
        toScreen(ev.motion.x, ev.motion.y, x, y);
        events_.stylus(1, x, y);
        break;
      }
      case SDL_MOUSEBUTTONUP: {
        if (ev.button.button != SDL_BUTTON_LEFT) break;
        if (stylus_) {
          int x, y;
          toScreen(ev.button.x, ev.button.y, x, y);
          stylus_ = false;
          events_.stylus(2, x, y);
        } else if (pressed_) {
          events_.key(ButtonKey(static_cast<UINT>(pressed_)), false);
          pressed_ = 0;
          dirty_ = true;
        }
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (UINT vk = KeyToVk(ev.key.keysym.sym)) events_.key(vk, ev.type == SDL_KEYDOWN);
        break;
      case SDL_TEXTINPUT: events_.text(ev.text.text); break;
    }
  }

  Events events_;
  int scale_;
  bool started_ = false;
  Uint32 wakeEvent_ = 0;
  int xFd_ = -1;
  bool pumpDue_ = true;
  int wakeFd_ = -1;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<uint32_t> pixels_;
  std::atomic<bool> full_{true};
  std::atomic<bool> woken_{false};
  std::atomic<bool> settingsDue_{true};
  std::atomic<bool> textInput_{false};
  std::atomic<bool> inhibit_{false};
  bool dirty_ = true;
  int keptX_ = INT_MIN, keptY_ = INT_MIN;
  bool stylus_ = false;
  int pressed_ = 0;
};

}  // namespace

std::unique_ptr<Driver> MakeSdlDriver(const Events& events, int scale, std::string& error) {
  auto d = std::make_unique<SdlWindow>(events, scale);
  if (!d->open(error)) return nullptr;
  return d;
}

}  // namespace display
