// dosint.h - the machine services behind the XMS driver calls: the
// multiplex interrupt 2Fh and far calls into the driver's entry point, with
// the 8086 registers that pass between a program and the driver. Both are
// required of each platform (its dosint.cc): on DOS the machine's own, on
// this host the emulated machine's (platform/host/xmsdrv.cc). A platform
// without extended memory answers the installation check with no driver.
//
// The driver behind the entry point follows the XMS standard, version 3.0:
// AH the function, arguments in DX, BX and DS:SI, AX = 1 on success or
// AX = 0 with an error code in BL.
#pragma once

#include <stdint.h>

struct DosRegs {
    uint16_t ax, bx, cx, dx, si, di, ds, es;
};

// The multiplex interrupt: AX = 4300h answers AL = 80h when a driver is
// installed; AX = 4310h returns the entry point in ES:BX.
void dos_int2f(DosRegs *r);
// A far call through `entry` (segment in the high word) with registers r.
// An entry point that names no driver answers like an unknown function.
void dos_call_far(uint32_t entry, DosRegs *r);
