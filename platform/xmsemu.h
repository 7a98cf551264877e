// xmsemu.h - what the emulated XMS driver shares with its test controls
// (xmsemu_controls.cc, built apart so that the installed libraries carry no
// test seam): the hooks the driver consults and its settings.
#pragma once

#include "xmsdrv.h"

namespace xmsemu {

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
