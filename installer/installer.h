// qmtarvoinst: installs the player onto a connected device (or removes it
// with -u) through the remote API, starts it there once with "INSTALL" and
// fetches the install log it writes.
//
// Desktop files are named relative to the current folder: "qmtarvo.exe"
// (copied), "qmtarvon.txt" (copied when present), "qminstall_log.txt"
// (written). On the device: "\Quillmoor\tarvo\" holds the program and its
// network file; "qm_excpt.txt" in the root is the log.
//
// Results (the exit code): 0 success; 1 the remote API did not start, or on
// uninstall an item was not removed; 38 a short local read; 39 a short
// device write; 80 the program is already on the device; 98 the program
// could not be started and the device gave no reason; 101 not the ARM
// processor; 103 a system older than version 3; 258 no answer within
// 1250 ms; otherwise a host or device error code or a failing HRESULT. The
// host keeps only the low 8 bits of an exit code; the console line
// "[rc=...]" always shows the whole code.
#pragma once

#include <cstdint>

// Runs the installer with the program's arguments (argv[0] excluded).
int32_t RunInstaller(int argc, char** argv);
