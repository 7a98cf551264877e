// xmsdrv.h - controls of the emulated machine's XMS side (this host only):
// its settings and the test seams. The services themselves are declared in
// dosint.h (interrupt 2Fh, far calls) and dosmem.h (far addresses). The
// controls live in the library pelk_emu_controls, which the tests, the fuzz
// targets and the benchmarks link; the installed libraries don't hold them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dosint.h"
#include "dosmem.h"

// Settings of the emulated machine. Programs read them from the
// environment (PELK_XMS_KB, 0 for no driver; PELK_XMS_HANDLES) on first use.
struct XmsSettings {
    bool installed;
    uint16_t kb;      // extended memory in KB
    uint16_t handles; // extended memory block handles
    bool vdisk;       // answer error 81h (VDISK detected) to query A20
};
// Replaces the settings and resets the driver: every block is released.
void xms_emu_configure(const XmsSettings &s);
XmsSettings xms_emu_settings();

// Scripted stand-in for tests: while set, the installation check answers
// AL = `al` and every far call to the entry point goes to `fn`. Null restores
// the emulated driver.
typedef void (*xms_script_fn)(DosRegs *r);
void xms_emu_script(xms_script_fn fn, uint8_t al);

// Reads the settings from the environment as on first use, and applies them
// as xms_emu_configure does (for tests of the environment variables).
void xms_emu_configure_from_env();

// Test seam: while set, consulted before the emulated driver carries out a
// move that passed its checks; a nonzero answer fails the move with that
// error code and touches no memory. Null restores normal moves.
typedef uint8_t (*xms_move_fault_fn)(uint16_t source_handle, uint16_t dest_handle);
void xms_emu_move_fault(xms_move_fault_fn fn);

// While on, every new or grown extended memory block is filled with the
// byte 0xE5, so that a test sees any read of memory nobody wrote. Off by
// default: the blocks hold what their memory held before.
void xms_emu_fill_new_blocks(bool on);

// Extended memory blocks currently allocated in the emulated driver.
unsigned xms_emu_blocks_in_use();
