// What start-up hands to the parts below it: the user interface's table of
// operations (play control, track list), the network client's file and cell operations, the install log,
// the network configuration, the play control thread and the buffers
// released at exit.
#pragma once

// Fills the user interface's operations and the status-field painter.
void InstallPlayerOperations();
// The install log; with `installedLine` it carries the "Installed" line.
void WritePlayerInstallLog(bool installedLine);
// Creates the play control thread.
void StartPlayControl();
// Frees the track list and the playlist lines.
void ReleasePlayerBuffers();
