// xmm.cc - the XMS driver calls: finding the driver through the multiplex
// interrupt and one small operation per XMS function 00h-11h.
//
// Each operation loads the driver's registers (AH the function; DX, BX or
// DS:SI the arguments), calls the entry point far and folds the answer into
// one 32-bit result. The driver fails with AX = 0 and its error code in BL;
// a failure comes back as
//
//   bits 31-24  bits 23-16  bits 15-0
//   error code  0           0
//
// which is negative, since every XMS error code has bit 7 set.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include "counters.h"
#include "dosint.h"
#include "dosmem.h"
#include "pelkint.h"

uint32_t xms_func;

namespace {

// Calls function `fn` with AL = 0 and the given DX and BX; the other
// registers start at 0.
DosRegs xmm_call(uint8_t fn, uint16_t dx = 0, uint16_t bx = 0) {
    DosRegs r{};
    r.ax = static_cast<uint16_t>(fn << 8);
    r.dx = dx;
    r.bx = bx;
    dos_call_far(xms_func, &r);
    return r;
}

int32_t xmm_error(const DosRegs &r) {
    return static_cast<int32_t>(static_cast<uint32_t>(r.bx & 0xff) << 24);
}

// Success as 0, failure by the convention.
int32_t xmm_zero(const DosRegs &r) {
    return r.ax ? 0 : xmm_error(r);
}

// Success as the driver's AX, failure by the convention.
int32_t xmm_ax(const DosRegs &r) {
    return r.ax ? r.ax : xmm_error(r);
}

int32_t xmm_pack(uint16_t high, uint16_t low) {
    return static_cast<int32_t>(static_cast<uint32_t>(high) << 16 | low);
}

} // namespace

uint16_t XMM_Installed(void) {
    DosRegs r{};
    r.ax = 0x4300;
    dos_int2f(&r);
    if (!(r.ax & 0x80))
        return 0;
    r = DosRegs{};
    r.ax = 0x4310;
    dos_int2f(&r);
    xms_func = static_cast<uint32_t>(r.es) << 16 | r.bx;
    return 1;
}

int32_t XMM_Version(void) {
    DosRegs r = xmm_call(0x00);
    return xmm_pack(r.bx, r.ax);
}

int32_t XMM_RequestHMA(uint16_t size_in_kb) {
    return xmm_zero(xmm_call(0x01, size_in_kb));
}
int32_t XMM_ReleaseHMA(void) {
    return xmm_zero(xmm_call(0x02));
}
int32_t XMM_GlobalEnableA20(void) {
    return xmm_zero(xmm_call(0x03));
}
int32_t XMM_GlobalDisableA20(void) {
    return xmm_zero(xmm_call(0x04));
}
int32_t XMM_EnableA20(void) {
    return xmm_zero(xmm_call(0x05));
}
int32_t XMM_DisableA20(void) {
    return xmm_zero(xmm_call(0x06));
}

int32_t XMM_QueryA20(void) {
    DosRegs r = xmm_call(0x07);
    return static_cast<int32_t>(static_cast<uint32_t>(r.bx & 0xff) << 24 | r.ax);
}

int32_t XMM_QueryLargestFree(void) {
    return xmm_ax(xmm_call(0x08));
}

int32_t XMM_AllocateExtended(uint16_t siz_in_kb) {
    DosRegs r = xmm_call(0x09, siz_in_kb);
    return r.ax ? r.dx : xmm_error(r);
}

int32_t XMM_FreeExtended(uint16_t handle) {
    return xmm_zero(xmm_call(0x0a, handle));
}

// The far address of the last move descriptor, kept while the registry of
// far addresses stays the same (where the platform has one; DOS computes
// far addresses directly).
static uint32_t DescriptorFar(const XMM_Move *d) {
#if PELK_HAS_FAR_GENERATION
    static const XMM_Move *memo;
    static uint32_t memo_far, memo_generation;
    const uint32_t g = dos_far_generation();
    if (d != memo || g != memo_generation || !memo_far) {
        memo = d;
        memo_far = dos_far_address(d);
        memo_generation = g;
    }
    return memo_far;
#else
    return dos_far_address(d);
#endif
}

int32_t XMM_MoveExtended(XMM_Move *pMoveDescription) {
    uint32_t far = DescriptorFar(pMoveDescription);
    PELK_COUNT(xms_moves, 1);
    PELK_COUNT(xms_bytes, pMoveDescription->Length);
    DosRegs r{};
    r.ax = 0x0b00;
    r.ds = static_cast<uint16_t>(far >> 16);
    r.si = static_cast<uint16_t>(far);
    dos_call_far(xms_func, &r);
    return xmm_ax(r);
}

int32_t XMM_LockExtended(uint16_t handle) {
    DosRegs r = xmm_call(0x0c, handle);
    return r.ax ? xmm_pack(r.dx, r.bx) : xmm_error(r);
}

int32_t XMM_UnlockExtended(uint16_t handle) {
    return xmm_ax(xmm_call(0x0d, handle));
}

int32_t XMM_GetHandleLength(uint16_t handle) {
    DosRegs r = xmm_call(0x0e, handle);
    return r.ax ? r.dx : xmm_error(r);
}

int32_t XMM_GetHandleInfo(uint16_t handle) {
    DosRegs r = xmm_call(0x0e, handle);
    return r.ax ? xmm_pack(r.dx, r.bx) : xmm_error(r);
}

int32_t XMM_ReallocateExtended(uint16_t handle, uint16_t nsiz_in_kb) {
    return xmm_ax(xmm_call(0x0f, handle, nsiz_in_kb));
}

int32_t XMM_RequestUMB(uint16_t siz_in_p) {
    DosRegs r = xmm_call(0x10, siz_in_p);
    if (r.ax)
        return xmm_pack(r.dx, r.bx);
    uint16_t code = static_cast<uint16_t>((r.bx & 0xff) << 8);
    return xmm_pack(code, code);
}

int32_t XMM_ReleaseUMB(uint16_t segment) {
    return xmm_ax(xmm_call(0x11, segment));
}

void PelkXmmReset(void) {
    xms_func = 0;
}
