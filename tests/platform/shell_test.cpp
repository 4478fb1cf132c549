// Shell and device services: the system modules and QMTARVO_MISSING,
// system parameters, the power status from a power-supply folder, display
// power, the task bar and the Programs folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/display/display.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imgdecmp.h"
#include "platform/gdi/screen.h"
#include "platform/shell/modules.h"
#include "platform/shell/shell.h"
#include "platform/window/window.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

// Calls the platform layer in-process and compares its answers with fixed values. Module,
// parameter, power and folder tests steer it through QMTARVO_ environment variables, which belong
// to the whole process, so each is set before the call it should affect. The picture tests draw or
// change window state, then have display::Compose fill a 240 by 320 buffer and look at single
// pixels. Display power, the idle timeout and the task bar state also outlive a call, which is why
// the order of steps inside a test matters.
typedef FARPROC (*GetProcAddressFn)(HMODULE, LPCWSTR);

TEST(SystemModules, EntryPointsAreFoundThroughCoredllsOwnGetProcAddress) {
  unsetenv("QMTARVO_MISSING");
  HMODULE core = GetModuleHandleW(u"coredll.dll");
  ASSERT_NE(core, nullptr);
  // GetProcAddressW is asked for its own name, and later lookups in this test go through the
  // pointer it returned.
  auto gpa = reinterpret_cast<GetProcAddressFn>(GetProcAddressW(core, u"GetProcAddressW"));
  ASSERT_NE(gpa, nullptr);
  // Both sides are cast to void* because their function types differ; equality means the lookup
  // yields the very function linked into this test.
  EXPECT_EQ(reinterpret_cast<void*>(gpa(core, u"UnregisterFunc1")), reinterpret_cast<void*>(&UnregisterFunc1));
  // The upper-case spelling checks that module names are matched without regard to case.
  HMODULE ayg = GetModuleHandleW(u"AYGSHELL.DLL");
  ASSERT_NE(ayg, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(gpa(ayg, u"SHFullScreen")), reinterpret_cast<void*>(&SHFullScreen));
  // A full device path must reach the built-in module just as a bare name does.
  HMODULE img = LoadLibraryW(u"\\Windows\\imgdecmp.dll");
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(gpa(img, u"DecompressImageIndirect")),
            reinterpret_cast<void*>(&DecompressImageIndirect));
  EXPECT_TRUE(FreeLibrary(img));
  EXPECT_EQ(gpa(core, u"NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(u"other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // A handle value that no lookup returned is refused.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x1234)));
}

TEST(SystemModules, MissingModulesAndEntryPointsAreAbsent) {
  // Items are separated by commas, and the space, the missing ".dll" and the upper case are
  // deliberate variations that must still match. The "module!entry" form hides one entry point and
  // leaves its module present.
  setenv("QMTARVO_MISSING", "aygshell, IMGDECMP.dll,coredll.dll!UnregisterFunc1", 1);
  EXPECT_EQ(GetModuleHandleW(u"aygshell.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(u"aygshell.dll"), nullptr);
  EXPECT_EQ(LoadLibraryW(u"imgdecmp.dll"), nullptr);
  HMODULE core = GetModuleHandleW(u"coredll.dll");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(GetProcAddressW(core, u"UnregisterFunc1"), nullptr);
  EXPECT_NE(GetProcAddressW(core, u"GetProcAddressW"), nullptr);
  // A bare entry name hides it without naming a module. The new value replaces the whole list, so
  // aygshell.dll is back, and the handle obtained earlier already follows the change.
  setenv("QMTARVO_MISSING", "UnregisterFunc1", 1);
  EXPECT_EQ(GetProcAddressW(core, u"UnregisterFunc1"), nullptr);
  EXPECT_NE(GetModuleHandleW(u"aygshell.dll"), nullptr);
  unsetenv("QMTARVO_MISSING");
  EXPECT_NE(GetProcAddressW(core, u"UnregisterFunc1"), nullptr);
}

TEST(SystemParameters, IdleTimeoutAndOemInformation) {
  DWORD timeout = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETBATTERYIDLETIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 180u);
  // The new value travels in the second argument, while reading it back needs the pointer.
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, 7200, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETBATTERYIDLETIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 7200u);
  // Puts the starting value back, because the setting outlives the call and the first check
  // expects 180.
  SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, 180, nullptr, 0);

  WCHAR oem[64];
  unsetenv("QMTARVO_OEMINFO");
  // The size is given in bytes, not characters: 64 WCHARs make 128.
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0));
  EXPECT_EQ(std::u16string(oem), u"Tarvo Linux");
  setenv("QMTARVO_OEMINFO", "Maker da 56 board", 1);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0));
  EXPECT_EQ(std::u16string(oem), u"Maker da 56 board");
  // Eight bytes hold four characters, but the 17 characters and their terminator need 36 bytes, so
  // the call must fail.
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETOEMINFO, 8, oem, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  unsetenv("QMTARVO_OEMINFO");
  EXPECT_FALSE(SystemParametersInfoW(9999, 0, oem, 0));
}

// Replaces the file's content, creating its folders first. The temporary stream closes at the end
// of the statement, so the text is on disk before the next status query reads it.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

TEST(PowerStatus, ReadsBatteryAndMainsFromThePowerSupplyFolder) {
  fs::path root = testsupport::scratchDir();
  setenv("QMTARVO_POWER_SUPPLY", root.c_str(), 1);
  SYSTEM_POWER_STATUS_EX2 s;
  // No supplies at all: a desktop on mains, no battery.
  ASSERT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, FALSE), sizeof s);
  EXPECT_EQ(s.ACLineStatus, AC_LINE_ONLINE);
  EXPECT_EQ(s.BatteryFlag, BATTERY_FLAG_NO_BATTERY);
  EXPECT_EQ(s.BatteryLifePercent, BATTERY_PERCENTAGE_UNKNOWN);
  EXPECT_EQ(s.BatteryLifeTime, BATTERY_LIFE_UNKNOWN);

  // Each supply is a folder of its own, and its "type" file tells mains from battery.
  Write(root / "AC" / "type", "Mains");
  Write(root / "AC" / "online", "0");
  Write(root / "BAT0" / "type", "Battery");
  Write(root / "BAT0" / "status", "Discharging");
  Write(root / "BAT0" / "capacity", "57");
  Write(root / "BAT0" / "energy_now", "20000000");
  Write(root / "BAT0" / "energy_full", "40000000");
  Write(root / "BAT0" / "power_now", "10000000");
  ASSERT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, FALSE), sizeof s);
  EXPECT_EQ(s.ACLineStatus, AC_LINE_OFFLINE);
  // The percentage comes from the capacity file and not from the energy values, which would give
  // 20000000 / 40000000 = 50.
  EXPECT_EQ(s.BatteryLifePercent, 57);
  // 57 percent counts as low and the 90 percent below as high, so the boundary lies between them.
  EXPECT_EQ(s.BatteryFlag, BATTERY_FLAG_LOW);
  // Energy over power gives hours: 20000000 / 10000000 = 2 h = 7200 s left, and 40000000 /
  // 10000000 = 4 h = 14400 s when full.
  EXPECT_EQ(s.BatteryLifeTime, 7200u);
  EXPECT_EQ(s.BatteryFullLifeTime, 14400u);

  Write(root / "AC" / "online", "1");
  Write(root / "BAT0" / "status", "Charging");
  Write(root / "BAT0" / "capacity", "90");
  ASSERT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, FALSE), sizeof s);
  EXPECT_EQ(s.ACLineStatus, AC_LINE_ONLINE);
  EXPECT_EQ(s.BatteryFlag, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING);
  // The energy and power files are still there, but no remaining time is given while the battery
  // charges.
  EXPECT_EQ(s.BatteryLifeTime, BATTERY_LIFE_UNKNOWN);
  // The record is the device's 56 bytes; a shorter length fills less.
  EXPECT_EQ(sizeof s, 56u);
  // The result is the number of bytes filled, so a length of 4 answers 4 and a null record answers
  // 0.
  EXPECT_EQ(GetSystemPowerStatusEx2(&s, 4, FALSE), 4u);
  EXPECT_EQ(GetSystemPowerStatusEx2(nullptr, sizeof s, FALSE), 0u);
  unsetenv("QMTARVO_POWER_SUPPLY");
}

TEST(DisplayPower, EscapesSwitchThePictureOffWhileDrawingGoesOn) {
  ASSERT_TRUE(gdi::SetDisplayFormat(32, 96));
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  // The first field carries the structure's own size; reading passes the structure as the output
  // buffer, setting passes it as the input buffer.
  VIDEO_POWER_MANAGEMENT get{sizeof get, 0, 0}, set{sizeof set, 0, VideoPowerOff};
  ASSERT_EQ(ExtEscape(screen, GETPOWERMANAGEMENT, 0, nullptr, sizeof get, reinterpret_cast<LPSTR>(&get)), 1);
  EXPECT_EQ(get.PowerState, static_cast<ULONG>(VideoPowerOn));
  ASSERT_EQ(ExtEscape(screen, SETPOWERMANAGEMENT, sizeof set, reinterpret_cast<LPCSTR>(&set), 0, nullptr), 1);
  ASSERT_EQ(ExtEscape(screen, GETPOWERMANAGEMENT, 0, nullptr, sizeof get, reinterpret_cast<LPSTR>(&get)), 1);
  EXPECT_EQ(get.PowerState, static_cast<ULONG>(VideoPowerOff));
  EXPECT_FALSE(DisplayPowerOn());

  // Drawing goes on underneath; the picture is black until the display
  // is switched on again.
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{0, 100, 240, 120};
  FillRect(screen, &r, red);
  std::vector<uint32_t> picture(240 * 320);
  display::Compose(picture.data());
  // Row 110, column 5 lies inside the red rectangle, which covers rows 100 to 119.
  EXPECT_EQ(picture[110 * 240 + 5], 0u);
  set.PowerState = VideoPowerOn;
  ExtEscape(screen, SETPOWERMANAGEMENT, sizeof set, reinterpret_cast<LPCSTR>(&set), 0, nullptr);
  display::Compose(picture.data());
  // Composed pixels are 0x00RRGGBB, so red sits in the high colour byte, unlike in the COLORREF
  // that RGB() builds.
  EXPECT_EQ(picture[110 * 240 + 5], 0xFF0000u);
  // VK_OFF switches the whole device off.
  keybd_event(VK_OFF, 0, KEYEVENTF_SILENT, 0);
  // The last escape had switched the display on, so the device's off state must override it.
  EXPECT_FALSE(DisplayPowerOn());
  display::Compose(picture.data());
  EXPECT_EQ(picture[110 * 240 + 5], 0u);
  // Clears the state the key left behind, which would otherwise keep later pictures black.
  display::SetDeviceOff(false);

  // An input shorter than the structure answers -1, whereas an unknown escape answers 0.
  EXPECT_EQ(ExtEscape(screen, SETPOWERMANAGEMENT, 4, reinterpret_cast<LPCSTR>(&set), 0, nullptr), -1);
  EXPECT_EQ(ExtEscape(screen, 12345, 0, nullptr, 0, nullptr), 0);
  DWORD asked = GETPOWERMANAGEMENT;
  EXPECT_EQ(ExtEscape(screen, QUERYESCSUPPORT, sizeof asked, reinterpret_cast<LPCSTR>(&asked), 0, nullptr), 1);
  DeleteObject(red);
  ReleaseDC(nullptr, screen);
}

// Leaves everything to the default handling, so the class's white background brush alone colours
// the window; the pixel checks below look for that white.
LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

TEST(TaskBar, CoversTheTopRowsOfAWindowThatIsNotFullScreen) {
  ASSERT_TRUE(gdi::SetDisplayFormat(32, 96));
  WNDCLASSW wc{};
  wc.lpfnWndProc = PlainProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = u"TaskBarTest";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"TaskBarTest", nullptr, WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  std::vector<uint32_t> picture(240 * 320);
  // Captures the buffer by reference, so it reads whatever the latest Compose call wrote.
  auto at = [&](int x, int y) { return picture[static_cast<size_t>(y) * 240 + static_cast<size_t>(x)]; };
  // Full screen: topmost and the task bar hidden.
  ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, 0, 0, 240, 320, SWP_SHOWWINDOW));
  ASSERT_TRUE(SHFullScreen(w, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON));
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  display::Compose(picture.data());
  EXPECT_EQ(at(100, 10), 0xFFFFFFu);
  // Windowed below the task bar, which the shell shows again.
  ASSERT_TRUE(SetWindowPos(w, HWND_NOTOPMOST, 0, 26, 240, 294, SWP_SHOWWINDOW | SWP_NOACTIVATE));
  ASSERT_TRUE(SHFullScreen(w, SHFS_SHOWTASKBAR));
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  display::Compose(picture.data());
  // The window now starts at row 26, so row 10 belongs to the task bar and row 30 to the window.
  EXPECT_NE(at(100, 10), 0xFFFFFFu);
  EXPECT_EQ(at(100, 30), 0xFFFFFFu);
  EXPECT_TRUE(GetShellTaskBar().shown);
  // Showing the task bar does not bring back the button hidden earlier.
  EXPECT_FALSE(GetShellTaskBar().sipButton);
  EXPECT_FALSE(SHFullScreen(reinterpret_cast<HWND>(0x99), SHFS_SHOWTASKBAR));
  DestroyWindow(w);
}

TEST(SpecialFolders, ProgramsIsTheStartMenuOfTheDeviceRoot) {
  fs::path root = testsupport::scratchDir();
  setenv("QMTARVO_ROOT", root.c_str(), 1);
  // Must follow the setenv, so that the new root is in force for the folder call.
  ReloadDeviceRoot();
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAMS, TRUE));
  // The caller gets a device path with backslashes, while the folder itself is created below the
  // host's scratch folder.
  EXPECT_EQ(std::u16string(path), u"\\Windows\\Start Menu\\Programs");
  EXPECT_TRUE(fs::is_directory(root / "Windows" / "Start Menu" / "Programs"));
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, 0x0005, FALSE));
}

}  // namespace
