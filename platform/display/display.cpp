// The presentation's common part: choosing the driver, the device picture
// (framebuffer, task bar, display power) and screenshots.
#include "platform/display/display.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/display/driver.h"
#include "platform/gdi/screen.h"

namespace display {

namespace {

// Height in rows, counted from the top of the screen: the bar covers rows 0 to 25.
constexpr int kTaskBarHeight = 26;

// Held by Open, SetTextInput and InhibitScreenSaver. Without it, a setting stored after Open has
// read the flag but before the driver is published would reach neither.
std::mutex g_openLock;
// The driver lives until the process ends (threads may still draw and wake
// it while the process exits).
std::atomic<Driver*> g_live{nullptr};

std::atomic<bool> g_taskBar{true};
std::atomic<bool> g_sipButton{true};
std::atomic<bool> g_startIcon{true};
std::atomic<bool> g_covered{false};
std::atomic<bool> g_power{true};
std::atomic<bool> g_deviceOff{false};
// Asked for before the driver opened: applied when it does.
std::atomic<bool> g_textInput{false};
std::atomic<bool> g_inhibit{false};

std::mutex g_titleLock;
// Starts true so that the first TakeHostTitle hands out the initial title even when nobody has set
// one.
bool g_titleDue = true;

// The window title. The play control thread sets it and never ends, so it
// may do so while the process runs its exit handlers: the string is made
// once and never destroyed.
std::string& hostTitle() {
  static std::string* title = new std::string("Tarvo");
  return *title;
}

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// A non-empty QMTARVO_VIDEO decides alone, and any value but "sdl" means offscreen. Otherwise a
// window needs an X11 or Wayland display named in the environment.
bool WantSdl() {
  const char* v = std::getenv("QMTARVO_VIDEO");
  if (v && *v) return std::strcmp(v, "sdl") == 0;
  // SDL's own headless drivers mean that nobody looks.
  if (EnvIs("SDL_VIDEODRIVER", "offscreen") || EnvIs("SDL_VIDEODRIVER", "dummy")) return false;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Unset, non-numeric (atoi gives 0) and out-of-range values all become 2.
int Scale() {
  const char* v = std::getenv("QMTARVO_SCALE");
  int s = v ? std::atoi(v) : 2;
  return s >= 1 && s <= 8 ? s : 2;
}

void Changed() {
  if (Driver* d = g_live.load()) d->stateChanged();
}

// The shell's task bar, drawn over the top rows: a blue bar with the start
// flag at the left and the input-panel button at the right.
uint32_t TaskBarPixel(int x, int y, bool startIcon, bool sipButton) {
  if (y == kTaskBarHeight - 1) return 0x101010;
  if (startIcon && x >= 5 && x < 21 && y >= 5 && y < 21) {
    // The flag is 16 by 16 pixels in four cells of 8, where offset 7 of each cell is a gap showing
    // the bar. For example x = 14, y = 6 gives cx = 1, cy = 0, so flag[1].
    int cx = (x - 5) / 8, cy = (y - 5) / 8;
    if ((x - 5) % 8 == 7 || (y - 5) % 8 == 7) return 0x0A246A + static_cast<uint32_t>(y) * 0x010203;
    static const uint32_t flag[4] = {0xF25022, 0x7FBA00, 0x00A4EF, 0xFFB900};
    return flag[cy * 2 + cx];
  }
  if (sipButton && x >= 211 && x < 235 && y >= 7 && y < 19) {
    bool edge = x == 211 || x == 234 || y == 7 || y == 18;
    // Keys are two pixels on, two off. The x >= 213 test matters: at x = 212 the remainder is -1,
    // which would pass as a key.
    bool key = !edge && ((x - 213) % 4 < 2) && (y == 10 || y == 13) && x >= 213 && x < 233;
    bool space = y == 16 && x >= 217 && x < 229;
    return edge || key || space ? 0xFFFFFF : 0x1E4A8C;
  }
  // A vertical gradient from dark to lighter blue.
  uint32_t r = 0x0A + static_cast<uint32_t>(y) * 2;
  uint32_t g = 0x24 + static_cast<uint32_t>(y) * 3;
  uint32_t b = 0x6A + static_cast<uint32_t>(y) * 2;
  // No channel spills into its neighbour: y is at most 24 here, so green peaks at 36 + 72 = 108
  // and blue at 106 + 48 = 154.
  return (r << 16) | (g << 8) | b;
}

}  // namespace

// The pitch counts pixels, not bytes. dst[0] is the top-left of the clipped area: with area.left =
// -10, screen column 0 lands there. An area wholly off the screen leaves dst untouched.
void ComposeArea(const RECT& area, uint32_t* dst, size_t pitch) {
  RECT a{area.left < 0 ? 0 : area.left, area.top < 0 ? 0 : area.top,
         area.right > gdi::kScreenWidth ? gdi::kScreenWidth : area.right,
         area.bottom > gdi::kScreenHeight ? gdi::kScreenHeight : area.bottom};
  if (a.right <= a.left || a.bottom <= a.top) return;
  if (!g_power.load() || g_deviceOff.load()) {
    for (LONG y = a.top; y < a.bottom; ++y)
      std::memset(dst + static_cast<size_t>(y - a.top) * pitch, 0, static_cast<size_t>(a.right - a.left) * 4);
    return;
  }
  gdi::ReadScreen(a, dst, pitch);
  if (!g_taskBar.load() || g_covered.load()) return;
  bool start = g_startIcon.load(), sip = g_sipButton.load();
  // TaskBarPixel gets screen coordinates, so a partial area shows the matching piece of the bar:
  // one starting at row 20 draws rows 20 to 25.
  for (LONG y = a.top; y < a.bottom && y < kTaskBarHeight; ++y)
    for (LONG x = a.left; x < a.right; ++x)
      dst[static_cast<size_t>(y - a.top) * pitch + static_cast<size_t>(x - a.left)] =
          TaskBarPixel(static_cast<int>(x), static_cast<int>(y), start, sip);
}

// Only the first call has an effect; a later one returns at once and its events are ignored.
void Open(const Events& events) {
  std::lock_guard<std::mutex> g(g_openLock);
  if (g_live.load()) return;
  std::unique_ptr<Driver> driver;
  if (WantSdl()) {
    std::string error;
    driver = MakeSdlDriver(events, Scale(), error);
    if (!driver) std::fprintf(stderr, "qmtarvo: no SDL window (%s); running offscreen\n", error.c_str());
  }
  if (!driver) driver = MakeOffscreenDriver();
  driver->textInput(g_textInput.load());
  driver->screenSaver(g_inhibit.load());
  // Published last, once the stored settings are applied. Ownership is dropped for good, which is
  // why the other functions can use the loaded pointer without a lock.
  g_live.store(driver.release());
}

bool WaitsForEvents() {
  Driver* d = g_live.load();
  return d && d->waitsForEvents();
}

void WaitEvents(int timeoutMs) {
  if (Driver* d = g_live.load()) d->waitEvents(timeoutMs);
}

void Wake() {
  if (Driver* d = g_live.load()) d->wake();
}

void Present() {
  if (Driver* d = g_live.load()) d->present();
}

void SetTaskBar(bool shown, bool sipButton, bool startIcon) {
  g_taskBar.store(shown);
  g_sipButton.store(sipButton);
  g_startIcon.store(startIcon);
  Changed();
}

void SetDisplayPower(bool on) {
  g_power.store(on);
  Changed();
}

void SetTaskBarCovered(bool covered) {
  // Tells the driver only when the value really changes, unlike the other setters here.
  if (g_covered.exchange(covered) != covered) Changed();
}

bool DisplayPower() { return g_power.load(); }

void SetDeviceOff(bool off) {
  g_deviceOff.store(off);
  Changed();
}

bool DeviceOff() { return g_deviceOff.load(); }

void SetTextInput(bool on) {
  std::lock_guard<std::mutex> g(g_openLock);
  g_textInput.store(on);
  if (Driver* d = g_live.load()) d->textInput(on);
}

void InhibitScreenSaver(bool inhibit) {
  std::lock_guard<std::mutex> g(g_openLock);
  g_inhibit.store(inhibit);
  if (Driver* d = g_live.load()) d->screenSaver(inhibit);
}

void SetHostTitle(const std::string& title) {
  {
    std::lock_guard<std::mutex> g(g_titleLock);
    if (title == hostTitle()) return;
    hostTitle() = title;
    g_titleDue = true;
  }
  // Called after the title lock is released, so a thread woken to take the title need not wait for
  // this one.
  Wake();
}

// Gives each change once; several changes between two calls collapse into the latest. On false,
// title is left as it was.
bool TakeHostTitle(std::string& title) {
  std::lock_guard<std::mutex> g(g_titleLock);
  if (!g_titleDue) return false;
  g_titleDue = false;
  title = hostTitle();
  return true;
}

void Compose(uint32_t* pixels) {
  ComposeArea(RECT{0, 0, gdi::kScreenWidth, gdi::kScreenHeight}, pixels, gdi::kScreenWidth);
}

bool SaveScreenshot(const std::string& path, std::string& error) {
  std::vector<uint32_t> pixels(static_cast<size_t>(gdi::kScreenWidth) * gdi::kScreenHeight);
  Compose(pixels.data());
  // The surface borrows the vector's memory, so pixels must outlive it. SDL wants the pitch in
  // bytes, hence the factor 4 that ComposeArea does not use.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), gdi::kScreenWidth, gdi::kScreenHeight, 32,
                                                      gdi::kScreenWidth * 4, SDL_PIXELFORMAT_RGB888);
  if (!s) {
    error = SDL_GetError();
    return false;
  }
  int rc = IMG_SavePNG(s, path.c_str());
  SDL_FreeSurface(s);
  if (rc != 0) {
    error = IMG_GetError();
    return false;
  }
  return true;
}

}  // namespace display
