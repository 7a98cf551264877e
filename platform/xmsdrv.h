// xmsdrv.h - the emulated machine's XMS side: the multiplex interrupt 2Fh,
// far calls into the driver's entry point, and 32-bit far addresses for
// conventional-memory buffers.
//
// The driver behind the entry point follows the XMS standard, version 3.0:
// AH the function, arguments in DX, BX and DS:SI, AX = 1 on success or
// AX = 0 with an error code in BL.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The 8086 registers that pass between a program and the driver.
struct DosRegs {
    uint16_t ax, bx, cx, dx, si, di, ds, es;
};

// The multiplex interrupt: AX = 4300h answers AL = 80h when a driver is
// installed; AX = 4310h returns the entry point in ES:BX.
void dos_int2f(DosRegs *r);
// A far call through `entry` (segment in the high word) with registers r.
// An entry point that names no driver answers like an unknown function.
void dos_call_far(uint32_t entry, DosRegs *r);

// Far addresses of conventional memory. A registered region of at most
// 65535 bytes gets a segment of its own at offset 0.
uint32_t dos_far_register(void *p, uint32_t len);
void dos_far_unregister(void *p);
// Far address of a byte inside a registered region, or 0.
uint32_t dos_far_address(const void *p);
// Native pointer for [far, far + len) when it lies inside one registered
// region, or null.
void *dos_far_pointer(uint32_t far, uint32_t len);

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

// Extended memory blocks currently allocated in the emulated driver.
unsigned xms_emu_blocks_in_use();
