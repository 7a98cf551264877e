// xmsemu_controls.cc - the emulated machine's test controls (xmsdrv.h), in a
// library of their own that only the tests, the fuzz targets and the
// benchmarks link: the installed libraries keep none of these seams.
#include "xmsemu.h"

void xms_emu_configure(const XmsSettings &s) {
    xmsemu::Apply(s);
}

XmsSettings xms_emu_settings() {
    return xmsemu::Current();
}

void xms_emu_configure_from_env() {
    xmsemu::Apply(xmsemu::FromEnvironment());
}

void xms_emu_script(xms_script_fn fn, uint8_t al) {
    xmsemu::script = fn;
    xmsemu::script_al = al;
}

void xms_emu_move_fault(xms_move_fault_fn fn) {
    xmsemu::move_fault = fn;
}

void xms_emu_fill_new_blocks(bool on) {
    xmsemu::fill_new = on;
}

unsigned xms_emu_blocks_in_use() {
    return xmsemu::BlocksInUse();
}
