// dosint.cc - the multiplex interrupt and far calls into the XMS driver, as
// real machine calls.
#include "dosint.h"

#include <stddef.h>

#include "crt/dossys.h"

static_assert(sizeof(DosRegs) == sizeof(dos_regs) && offsetof(DosRegs, es) == offsetof(dos_regs, es),
              "DosRegs and the runtime's register block share one layout");

void dos_int2f(DosRegs *r) {
    dos_int2f_regs(reinterpret_cast<dos_regs *>(r));
}

void dos_call_far(uint32_t entry, DosRegs *r) {
    if (entry == 0) { // no driver: answered like an unknown function
        r->ax = 0;
        r->bx = static_cast<uint16_t>((r->bx & 0xff00) | 0x80);
        return;
    }
    dos_far_entry = entry;
    dos_far_call_regs(reinterpret_cast<dos_regs *>(r));
}
