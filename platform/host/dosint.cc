// dosint.cc - this host's multiplex interrupt and far calls: the emulated
// machine's, whose XMS driver (xmsdrv.cc) answers at its entry point, or a
// test's scripted stand-in (xmsdrv.h) while one is set.
#include "dosint.h"
#include "xmsemu.h"

void dos_int2f(DosRegs *r) {
    const bool installed = xmsemu::Installed(); // reads the settings on first use
    bool present = xmsemu::script ? true : installed;
    if (r->ax == 0x4300) {
        if (xmsemu::script)
            r->ax = static_cast<uint16_t>((r->ax & 0xff00) | xmsemu::script_al);
        else if (present)
            r->ax = static_cast<uint16_t>((r->ax & 0xff00) | 0x80);
    } else if (r->ax == 0x4310 && present) {
        r->es = static_cast<uint16_t>(xmsemu::kEntry >> 16);
        r->bx = static_cast<uint16_t>(xmsemu::kEntry);
    }
}

void dos_call_far(uint32_t entry, DosRegs *r) {
    const bool installed = xmsemu::Installed();
    if (entry == xmsemu::kEntry && xmsemu::script)
        return xmsemu::script(r);
    if (entry == xmsemu::kEntry && installed)
        return xmsemu::Driver(r);
    r->ax = 0;
    r->bx = static_cast<uint16_t>((r->bx & 0xff00) | 0x80);
}
