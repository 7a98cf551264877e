// dosmem.cc - real-mode far addresses of the program's buffers: the linear
// address split into a segment and an offset below 16. Every byte below
// 1 MB has such an address, so nothing needs to be remembered per region;
// a far address maps back only into memory the program owns.
#include "dosmem.h"

#include "crt/dossys.h"

namespace {

const uint32_t kOneMegabyte = 0x100000;

uint32_t far_of(uint32_t linear) {
    return (linear >> 4) << 16 | (linear & 15);
}

} // namespace

uint32_t dos_far_register(void *p, uint32_t len) {
    if (!p || len > 0xffff)
        return 0;
    uint32_t linear = dos_linear(p);
    // The whole region must lie below 1 MB and within one segment's reach.
    if (linear >= kOneMegabyte || len > kOneMegabyte - linear || (linear & 15) + len > 0x10000)
        return 0;
    return far_of(linear);
}

void dos_far_unregister(void *) {}

uint32_t dos_far_address(const void *p) {
    if (!p)
        return 0;
    uint32_t linear = dos_linear(p);
    return linear < kOneMegabyte ? far_of(linear) : 0;
}

void *dos_far_pointer(uint32_t far, uint32_t len) {
    uint32_t off = far & 0xffff;
    if (len > 0x10000 - off)
        return nullptr;
    return dos_native((far >> 16) * 16 + off, len);
}
