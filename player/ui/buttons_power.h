// The device's application buttons as hot keys, the display's power and
// the battery state.
#pragma once

#include <cstdint>

// Registers (on) or releases the hot keys 193..196 and the fifth key. 0, or
// 87 when "UnregisterFunc1" is missing (then no hot keys exist).
uint32_t grabButtons(bool on);

enum DisplayPowerMode : int { kDisplayOff = 0, kDisplayOn = 1, kDisplayRead = 4 };
// setDisplayPower's answer when it switched a dark display on.
constexpr uint32_t kDisplaySwitchedOn = 99;
// Switches the display off (0) or on (1), or only reads its state (4);
// displayOff follows the state read back. kDisplaySwitchedOn when it
// switched the display on, else 0.
uint32_t setDisplayPower(int mode);

// Battery: acOut 1 on external power, percentOut BatteryLifePercent (255
// unknown), thirdOut 240. 0, or the system error.
uint32_t readPowerStatus(uint32_t* acOut, uint32_t* percentOut, uint32_t* thirdOut);
