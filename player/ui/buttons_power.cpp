// Hot keys for the application buttons, display power through the display
// driver's escapes, and the power status.

#include "player/ui/buttons_power.h"

#include "platform/shell/modules.h"
#include "platform/shell/shell.h"
#include "platform/kernel/wstr.h"
#include "player/ui/ui_internal.h"

using namespace ui_detail;

namespace {

constexpr UINT kFirstButton = 193;
constexpr UINT kFifthKeyDa56 = 201;

// The OEM text names the device; one model reports its fifth button as 201.
void readFifthKey() {
  WCHAR oem[64] = {};
  // On failure fifthKey keeps the value it had.
  if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0)) return;
  oem[63] = 0;
  if (wcsstr(oem, u"da 56") != nullptr) ui().fifthKey = kFifthKeyDa56;
}

ULONG readDisplayState(HDC dc) {
  // The first field is the structure's length, three 4-byte ULONGs. PowerState starts at 0, which
  // is not VideoPowerOff, so a driver that ignores the escape reads as "not off".
  VIDEO_POWER_MANAGEMENT state{12, 0, 0};
  ExtEscape(dc, GETPOWERMANAGEMENT, 0, nullptr, sizeof state, reinterpret_cast<LPSTR>(&state));
  return state.PowerState;
}

}  // namespace

uint32_t grabButtons(bool on) {
  UiArea& u = ui();
  // The function pointer is kept in the shared UI state, so the lookup and the device check are
  // done once it is found and not repeated.
  if (u.unregisterFunc == nullptr) {
    HMODULE core = u.coreDll != nullptr ? u.coreDll : GetModuleHandleW(u"coredll.dll");
    u.unregisterFunc =
        reinterpret_cast<UnregisterFunc1Proc>(reinterpret_cast<void*>(GetProcAddressW(core, u"UnregisterFunc1")));
    readFifthKey();
    if (u.unregisterFunc == nullptr) return ERROR_INVALID_PARAMETER;
  }
  const UINT keys[5] = {kFirstButton, kFirstButton + 1, kFirstButton + 2, kFirstButton + 3,
                        static_cast<UINT>(u.fifthKey)};
  for (UINT vk : keys) {
    if (on) {
      // The shell may already own the Win+button combination; it has to be released before
      // RegisterHotKey can claim it. The key code also serves as the hot key's id, which the
      // release branch relies on.
      u.unregisterFunc(MOD_WIN, vk);
      RegisterHotKey(u.mainWindow, static_cast<int>(vk), MOD_WIN, vk);
    } else {
      UnregisterHotKey(u.mainWindow, static_cast<int>(vk));
    }
  }
  return 0;
}

uint32_t setDisplayPower(int mode) {
  UiArea& u = ui();
  HDC dc = GetDC(nullptr);
  uint32_t result = 0;
  const bool wasOff = readDisplayState(dc) == VideoPowerOff;
  if (wasOff || mode != kDisplayOn) {
    if (mode != kDisplayRead) {
      VIDEO_POWER_MANAGEMENT request{12, 0, mode == kDisplayOn ? static_cast<ULONG>(VideoPowerOn)
                                                              : static_cast<ULONG>(VideoPowerOff)};
      u.displayOff = mode == kDisplayOn ? 0 : 1;
      ExtEscape(dc, SETPOWERMANAGEMENT, sizeof request, reinterpret_cast<LPCSTR>(&request), 0, nullptr);
      if (mode == kDisplayOn && wasOff) result = kDisplaySwitchedOn;
      // Not while the window is being deactivated: taking the focus would
      // activate it again, windowed, and the next activation would find it
      // already active and never return it to full screen.
      if (u.windowActive != 0) SetFocus(u.mainWindow);
    }
  }
  u.displayOff = readDisplayState(dc) == VideoPowerOff ? 1 : 0;
  ReleaseDC(nullptr, dc);
  return result;
}

uint32_t readPowerStatus(uint32_t* acOut, uint32_t* percentOut, uint32_t* thirdOut) {
  *acOut = *percentOut = *thirdOut = 240;
  SYSTEM_POWER_STATUS_EX2 status{};
  // FALSE accepts the system's cached battery data instead of querying the driver. On failure the
  // three outputs stay at 240.
  if (GetSystemPowerStatusEx2(&status, sizeof status, FALSE) == 0) return GetLastError();
  *acOut = status.ACLineStatus == AC_LINE_ONLINE ? 1 : 0;
  *percentOut = status.BatteryLifePercent;
  return 0;
}
