// Shell and device services: task bar, input panel, special folders,
// system parameters, power status and display power.
#include "platform/shell/shell.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"

namespace {

// Keeps the shell's settings in process-wide atomics and passes their effects on to the display
// layer. SHFullScreen changes the three task-bar flags and then sends them together through
// ShowTaskBar, while SystemParametersInfoW keeps the idle time-out and derives from it whether the
// screen saver is held off. The power status is not cached: each query reads the supply folder's
// small text files again through ReadText and ReadNumber. Display power and text input are held by
// the display layer, and the functions here only translate flags and records for it.
constexpr DWORD kStartIdleTimeout = 180;
constexpr const char16_t* kProgramsFolder = u"\\Windows\\Start Menu\\Programs";
constexpr const char* kDefaultOemInfo = "Tarvo Linux";

std::atomic<bool> g_taskBar{true}, g_sipButton{true}, g_startIcon{true};
std::atomic<DWORD> g_idleTimeout{kStartIdleTimeout};

void ShowTaskBar() { display::SetTaskBar(g_taskBar.load(), g_sipButton.load(), g_startIcon.load()); }

// Takes the first line only. A file that can't be opened leaves `out` as it was; an empty file
// succeeds with an empty text.
bool ReadText(const std::filesystem::path& p, std::string& out) {
  std::ifstream in(p);
  if (!in) return false;
  std::getline(in, out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return true;
}

// The whole text must be a decimal number: "85" succeeds, "85%" fails. A missing or empty file
// leaves `out` untouched, so a caller's default survives, but a malformed one may have changed it.
bool ReadNumber(const std::filesystem::path& p, long long& out) {
  std::string s;
  if (!ReadText(p, s) || s.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return end && *end == 0;
}

std::filesystem::path SupplyFolder() {
  const char* v = std::getenv("QMTARVO_POWER_SUPPLY");
  return v && *v ? std::filesystem::path(v) : std::filesystem::path("/sys/class/power_supply");
}

void ReadPower(SYSTEM_POWER_STATUS_EX2& s) {
  s.ACLineStatus = AC_LINE_UNKNOWN;
  s.BatteryFlag = BATTERY_FLAG_NO_BATTERY;
  s.BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  s.BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BackupBatteryFlag = BATTERY_FLAG_UNKNOWN;
  s.BackupBatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  s.BackupBatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BackupBatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BatteryChemistry = BATTERY_CHEMISTRY_UNKNOWN;
  bool mainsSeen = false, mainsOnline = false, battery = false;
  std::error_code ec;
  std::vector<std::filesystem::path> supplies;
  // With `ec`, a folder that can't be opened yields no entries, and the machine then counts as one
  // without a battery.
  for (const auto& e : std::filesystem::directory_iterator(SupplyFolder(), ec)) supplies.push_back(e.path());
  // Directory order is unspecified; sorting makes the choice of the first battery repeatable, BAT0
  // before BAT1.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& p : supplies) {
    std::string type;
    if (!ReadText(p / "type", type)) continue;
    long long v = 0;
    if (type == "Mains" || type == "USB") {
      mainsSeen = true;
      if (ReadNumber(p / "online", v) && v) mainsOnline = true;
    } else if (type == "Battery" && !battery) {
      long long present = 1;
      // Without a "present" file the default of 1 stands and the battery is used. Skipping an
      // absent one before `battery` is set lets a later one take its place.
      if (ReadNumber(p / "present", present) && !present) continue;
      battery = true;
      std::string status;
      ReadText(p / "status", status);
      long long capacity;
      if (ReadNumber(p / "capacity", capacity) && capacity >= 0) {
        s.BatteryLifePercent = static_cast<BYTE>(capacity > 100 ? 100 : capacity);
        // 67 and above is high, 11 to 66 low, 0 to 10 critical. The charging bit is added to this
        // level below.
        s.BatteryFlag = capacity > 66 ? BATTERY_FLAG_HIGH : capacity > 10 ? BATTERY_FLAG_LOW : BATTERY_FLAG_CRITICAL;
      } else {
        s.BatteryFlag = BATTERY_FLAG_UNKNOWN;
      }
      if (status == "Charging") s.BatteryFlag = static_cast<BYTE>(s.BatteryFlag | BATTERY_FLAG_CHARGING);
      if (ReadNumber(p / "voltage_now", v)) s.BatteryVoltage = static_cast<DWORD>(v / 1000);
      if (ReadNumber(p / "current_now", v)) {
        long long ma = v / 1000;
        // A negative current is stored as its 32-bit two's complement: -450 mA becomes 4294966846,
        // which reads as -450 again once cast to LONG.
        s.BatteryCurrent = static_cast<DWORD>(status == "Discharging" ? -ma : ma);
      }
      if (ReadNumber(p / "temp", v)) s.BatteryTemperature = static_cast<DWORD>(v);
      // Time left while discharging: energy over power (µWh / µW), or
      // charge over current (µAh / µA).
      long long now = 0, rate = 0, full = 0;
      // Amount and rate must come from the same pair, or the units would not cancel; if either
      // energy file fails, both values are read again from the charge files.
      bool energy = ReadNumber(p / "energy_now", now) && ReadNumber(p / "power_now", rate);
      if (!energy) energy = ReadNumber(p / "charge_now", now) && ReadNumber(p / "current_now", rate);
      if (energy && rate > 0 && status == "Discharging") {
        // 30000000 µWh at 10000000 µW gives 10800 seconds, three hours. The product needs the
        // 64-bit type, and the test for rate > 0 keeps the division from dividing by zero.
        s.BatteryLifeTime = static_cast<DWORD>(now * 3600 / rate);
        if (ReadNumber(p / "energy_full", full) || ReadNumber(p / "charge_full", full))
          s.BatteryFullLifeTime = static_cast<DWORD>(full * 3600 / rate);
      }
      std::string tech;
      if (ReadText(p / "technology", tech) && (tech == "Li-ion" || tech == "Li-poly")) s.BatteryChemistry = BATTERY_CHEMISTRY_LION;
    }
  }
  // When no mains supply is listed at all, a charging battery is taken as proof of outside power.
  if (battery)
    s.ACLineStatus = mainsOnline || (!mainsSeen && (s.BatteryFlag & BATTERY_FLAG_CHARGING)) ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
  else
    s.ACLineStatus = AC_LINE_ONLINE;  // a machine without battery runs on mains
}

}  // namespace

BOOL SHFullScreen(HWND window, DWORD state) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Each hide bit is tested after its show bit, so hiding wins when both are given. A part with
  // neither bit keeps its state.
  if (state & SHFS_SHOWTASKBAR) g_taskBar.store(true);
  if (state & SHFS_HIDETASKBAR) g_taskBar.store(false);
  if (state & SHFS_SHOWSIPBUTTON) g_sipButton.store(true);
  if (state & SHFS_HIDESIPBUTTON) g_sipButton.store(false);
  if (state & SHFS_SHOWSTARTICON) g_startIcon.store(true);
  if (state & SHFS_HIDESTARTICON) g_startIcon.store(false);
  ShowTaskBar();
  return TRUE;
}

ShellTaskBar GetShellTaskBar() { return ShellTaskBar{g_taskBar.load(), g_sipButton.load(), g_startIcon.load()}; }

BOOL SipShowIM(DWORD flags) {
  bool on = (flags & SIPF_ON) != 0;
  display::SetTextInput(on);
  return TRUE;
}

BOOL SHGetSpecialFolderPath(HWND, LPWSTR path, int folder, BOOL create) {
  if (!path || folder != CSIDL_PROGRAMS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string device = kProgramsFolder;
  if (create) {
    // Folder by folder through the file layer, which keeps them on the
    // device whatever links lie on the way.
    for (size_t at = device.find(u'\\', 1); ; at = device.find(u'\\', at + 1)) {
      // Makes "\Windows", then "\Windows\Start Menu", then the full path, on the pass where no
      // further backslash is found. Folders that already exist are fine; any other failure returns
      // before `path` is written.
      const std::u16string step = device.substr(0, at);
      if (!CreateDirectoryW(step.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
      if (at == std::u16string::npos) break;
    }
  }
  // Writes 29 units with the terminator and has no length to check against, so the caller must
  // provide the room.
  std::copy(device.begin(), device.end(), path);
  path[device.size()] = 0;
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID param, UINT) {
  switch (action) {
    case SPI_GETBATTERYIDLETIMEOUT:
      if (!param) break;
      *static_cast<DWORD*>(param) = g_idleTimeout.load();
      return TRUE;
    case SPI_SETBATTERYIDLETIMEOUT:
      g_idleTimeout.store(uiParam);
      // Decided anew on every set, so putting back 180 releases the hold that 0 or 181 placed.
      display::InhibitScreenSaver(uiParam == 0 || uiParam > kStartIdleTimeout);
      return TRUE;
    case SPI_GETOEMINFO: {
      if (!param) break;
      const char* v = std::getenv("QMTARVO_OEMINFO");
      std::u16string text = Utf8ToUtf16(v ? v : kDefaultOemInfo);
      // uiParam counts bytes and must cover the terminator: "Tarvo Linux" has 11 units and needs
      // 24 bytes. When it doesn't fit, nothing is written.
      if ((text.size() + 1) * sizeof(WCHAR) > uiParam) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      auto* out = static_cast<WCHAR*>(param);
      std::copy(text.begin(), text.end(), out);
      out[text.size()] = 0;
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD length, BOOL) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Zeroed first, so fields that ReadPower doesn't set, such as BatteryAverageCurrent, read as 0.
  SYSTEM_POWER_STATUS_EX2 s{};
  ReadPower(s);
  // A shorter record receives just the leading fields that fit; with a longer one, the bytes past
  // the structure stay untouched.
  DWORD n = length < sizeof s ? length : static_cast<DWORD>(sizeof s);
  std::memcpy(status, &s, n);
  return n;
}

int ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize, LPSTR output) {
  if (!dc) return -1;
  switch (escape) {
    case QUERYESCSUPPORT: {
      if (!input || inputSize < static_cast<int>(sizeof(DWORD))) return -1;
      DWORD asked;
      std::memcpy(&asked, input, sizeof asked);
      return asked == SETPOWERMANAGEMENT || asked == GETPOWERMANAGEMENT ? 1 : 0;
    }
    case SETPOWERMANAGEMENT: {
      VIDEO_POWER_MANAGEMENT p;
      if (!input || inputSize < static_cast<int>(sizeof p)) return -1;
      std::memcpy(&p, input, sizeof p);
      // Standby and suspend count as off, so a later GETPOWERMANAGEMENT reports VideoPowerOff for
      // them.
      display::SetDisplayPower(p.PowerState == VideoPowerOn);
      return 1;
    }
    case GETPOWERMANAGEMENT: {
      VIDEO_POWER_MANAGEMENT p{sizeof p, 0, display::DisplayPower() ? ULONG{VideoPowerOn} : ULONG{VideoPowerOff}};
      if (!output || outputSize < static_cast<int>(sizeof p)) return -1;
      std::memcpy(output, &p, sizeof p);
      return 1;
    }
  }
  return 0;
}

// Needs both conditions, whereas GETPOWERMANAGEMENT looks at DisplayPower() alone; the two can
// therefore differ while DeviceOff() is true.
bool DisplayPowerOn() { return display::DisplayPower() && !display::DeviceOff(); }
