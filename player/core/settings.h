// The persistent settings: SettingsArea's values under HKEY_CURRENT_USER
// (see settings.cpp for each value's rule).
#pragma once

#include "platform/types.h"
#include "player/core/core_state.h"

// The registry key of the settings, under HKEY_CURRENT_USER.
extern const WCHAR kSettingsKey[];

// Moves the persistent settings from the registry into `s`. The first run's
// defaults also switch the sleep timer off (`control.sleepSeconds`); a grey
// display (`colorDisplay` false) draws the list black on white and keeps the
// stored colours for saving. Called once by start-up after the command line
// was applied.
void LoadSettings(SettingsArea& s, PlayControlArea& control, bool colorDisplay);

// Writes the settings of `s` to the registry. Returns 0 or the registry
// error: that of creating the key, else of the last write, else of closing
// the key (the close writes the file).
LONG SaveSettings(SettingsArea& s);

// Settings saved while the player runs, so that a crash or a kill loses at
// most the last seconds of changes. MarkSettingsSaved takes the settings as
// they are as saved (after start-up: the registry needs no write for them).
// CheckpointSettings, called on the main tick at `now` (milliseconds),
// writes the values SaveSettings would write (the resume position and list
// order as it would correct them, `s` left unchanged) once they have
// differed from those last saved for `delayMs`; true when it wrote them.
// Both on the window thread.
void MarkSettingsSaved(SettingsArea& s);
bool CheckpointSettings(SettingsArea& s, DWORD now, DWORD delayMs);
