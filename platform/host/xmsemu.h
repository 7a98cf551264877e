// xmsemu.h - what the emulated XMS driver (xmsdrv.cc) shares with the
// machine's interrupt and far calls (dosint.cc) and with its test controls
// (xmsemu_controls.cc, built apart so that the installed libraries carry no
// test seam): its entry point, the hooks it consults and its settings.
#pragma once

#include "xmsdrv.h"

namespace xmsemu {

// The driver's entry point, C800:0004, as interrupt 2Fh gives it.
constexpr uint32_t kEntry = 0xc8000004u;
// Carries out one driver call (AH the function), as a far call to kEntry.
void Driver(DosRegs *r);
// Whether a driver is installed (the settings are read on first use).
bool Installed();

// The scripted stand-in and the move fault (see xmsdrv.h); null when unset.
extern xms_script_fn script;
extern uint8_t script_al;
extern xms_move_fault_fn move_fault;
// New and grown blocks are filled with a pattern (the tests' choice; else
// they hold what the memory held before, as on a real machine).
extern bool fill_new;

// Replaces the settings and resets the driver.
void Apply(const XmsSettings &s);
// The settings the environment gives, as on first use.
XmsSettings FromEnvironment();
// The settings in force (read from the environment on first use).
XmsSettings Current();
unsigned BlocksInUse();

} // namespace xmsemu
