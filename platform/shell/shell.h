// Shell and device services of the handheld: the task bar and input panel,
// the soft keyboard, special folders, system parameters (battery idle
// time-out, OEM text), the power status, the display's power escapes and
// the device's power key.
//
// The presentation (platform/display/) shows the results: a 26-pixel task
// bar over the top of the screen while the shell shows it, a dark screen
// while the display is off, text input while the input panel is up.
#pragma once

#include "platform/gui_types.h"
#include "platform/types.h"

// ---------------------------------------------------------------- task bar
#define SHFS_SHOWTASKBAR 0x0001u
#define SHFS_HIDETASKBAR 0x0002u
#define SHFS_SHOWSIPBUTTON 0x0004u
#define SHFS_HIDESIPBUTTON 0x0008u
#define SHFS_SHOWSTARTICON 0x0010u
#define SHFS_HIDESTARTICON 0x0020u
// Shows or hides the task bar (screen rows 0..25, drawn above every window),
// its input-panel button and its start icon; `window` must be a window of
// this process. Found at run time in "aygshell.dll". The task bar starts
// shown.
BOOL SHFullScreen(HWND window, DWORD state);
// The shell's current task-bar state: whether the bar, its input-panel
// button and its start icon are shown.
struct ShellTaskBar {
  bool shown;
  bool sipButton;
  bool startIcon;
};
ShellTaskBar GetShellTaskBar();

// ---------------------------------------------------------------- input panel
#define SIPF_OFF 0x00000000u
#define SIPF_ON 0x00000001u
// Raises (SIPF_ON) or lowers the input panel: the presentation takes text
// from the host keyboard (and may show an on-screen keyboard) while it is
// up; typed text reaches the focus window as WM_CHAR.
BOOL SipShowIM(DWORD flags);

// ---------------------------------------------------------------- folders
#define CSIDL_PROGRAMS 0x0002
// Device path of a special folder (CSIDL_PROGRAMS: the device root's
// "\Windows\Start Menu\Programs") into `path` (MAX_PATH units); with create
// the host folder is made when missing. FALSE for other folders.
BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int folder, BOOL create);

// ---------------------------------------------------------------- parameters
#define SPI_SETBATTERYIDLETIMEOUT 251
#define SPI_GETBATTERYIDLETIMEOUT 252
#define SPI_GETOEMINFO 258
// SPI_GETBATTERYIDLETIMEOUT: the seconds before the device sleeps on
// battery into *(DWORD*)param (180 at start). SPI_SETBATTERYIDLETIMEOUT:
// sets it to uiParam; while it is above its start value (or 0, never), the
// host's screen saver and idle sleep are held off. SPI_GETOEMINFO: the
// device's OEM text, QMTARVO_OEMINFO or "Tarvo Linux", into the WCHAR buffer
// param of uiParam bytes (ERROR_INSUFFICIENT_BUFFER when it does not fit).
// Other actions: FALSE with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID param, UINT winIni);

// ---------------------------------------------------------------- power
#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define AC_LINE_UNKNOWN 0xFF
#define BATTERY_FLAG_HIGH 0x01
#define BATTERY_FLAG_LOW 0x02
#define BATTERY_FLAG_CRITICAL 0x04
#define BATTERY_FLAG_CHARGING 0x08
#define BATTERY_FLAG_NO_BATTERY 0x80
#define BATTERY_FLAG_UNKNOWN 0xFF
#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFFu
#define BATTERY_CHEMISTRY_LION 0x04
#define BATTERY_CHEMISTRY_UNKNOWN 0xFF

typedef struct _SYSTEM_POWER_STATUS_EX2 {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE Reserved1;
  DWORD BatteryLifeTime;      // seconds left, BATTERY_LIFE_UNKNOWN
  DWORD BatteryFullLifeTime;  // seconds on a full charge, BATTERY_LIFE_UNKNOWN
  BYTE Reserved2;
  BYTE BackupBatteryFlag;
  BYTE BackupBatteryLifePercent;
  BYTE Reserved3;
  DWORD BackupBatteryLifeTime;
  DWORD BackupBatteryFullLifeTime;
  DWORD BatteryVoltage;         // mV
  DWORD BatteryCurrent;         // mA, negative while discharging
  DWORD BatteryAverageCurrent;  // mA
  DWORD BatteryAverageInterval;
  DWORD BatterymAHourConsumed;
  DWORD BatteryTemperature;  // 0.1 degrees C
  DWORD BackupBatteryVoltage;
  BYTE BatteryChemistry;
} SYSTEM_POWER_STATUS_EX2, *PSYSTEM_POWER_STATUS_EX2;

// The host's battery and mains state, read from /sys/class/power_supply
// (QMTARVO_POWER_SUPPLY names another folder of the same layout): mains
// online from the "Mains" supplies, percentage, charging and time from the
// first "Battery". Without a battery: AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY,
// life unknown. No backup battery (BATTERY_FLAG_UNKNOWN). Answers the bytes
// filled (at most `length`), 0 with ERROR_INVALID_PARAMETER for a null record.
DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD length, BOOL update);

// ---------------------------------------------------------------- display power
#define QUERYESCSUPPORT 8
#define SETPOWERMANAGEMENT 6147
#define GETPOWERMANAGEMENT 6148
#define VideoPowerOn 1
#define VideoPowerStandBy 2
#define VideoPowerSuspend 3
#define VideoPowerOff 4
typedef struct _VIDEO_POWER_MANAGEMENT {
  ULONG Length;  // 12
  ULONG DPMSVersion;
  ULONG PowerState;
} VIDEO_POWER_MANAGEMENT, *PVIDEO_POWER_MANAGEMENT;
// The display driver's escapes on a screen or window DC:
// SETPOWERMANAGEMENT takes a VIDEO_POWER_MANAGEMENT (VideoPowerOn, anything
// else switches the display off: it presents black while drawing goes on
// underneath); GETPOWERMANAGEMENT fills one with the state; QUERYESCSUPPORT
// answers 1 for these two. Answers 1, 0 for an unsupported escape, -1 for a
// record that is missing or too short.
int ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize, LPSTR output);
// Whether the display is on (VK_OFF and SETPOWERMANAGEMENT switch it off).
bool DisplayPowerOn();
