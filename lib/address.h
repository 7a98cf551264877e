// address.h - far addresses and page indexes of a bank, shared by the
// modules that read or carve pages: the masks of a 32-bit address, its
// conversions, unaligned 16-bit access, the switch of the current bank, and
// whether a page index names a page the bank has.
#pragma once

#include <string.h>

#include "pelkint.h"

static_assert(sizeof(Vaddress) == 4, "Vaddress is 32 bits");

enum : uint32_t {
    kOffsetMask = 0x7fff,
    kLockBit = 0x8000,
    kIndexShift = 16,
    kIndexMask = 0xfff,
    kVlBit = 0x10000000,
    kNoBank = 0x1fffffff,
};
static const uint16_t kNoPage = 0x7fff;
[[maybe_unused]] static const uint16_t kEntrySize = 10;
static_assert(kEntrySize == 8 + (1 << 1),
              "a handle-table entry is 8 + 2 to the power hdl_offset_shift bytes");
[[maybe_unused]] static const uint32_t kMaxHandle = kPelkMaxPages * 256u - 1; // the system bank's 4096 pages
static const uint16_t kFreshWeight = 10;
static const int16_t kFewestBuffers = 3;

[[maybe_unused]] static inline uint32_t VaBits(Vaddress a) {
    uint32_t v;
    memcpy(&v, &a, sizeof v);
    return v;
}

static inline Vaddress VaOf(uint32_t v) {
    Vaddress a;
    memcpy(&a, &v, sizeof a);
    return a;
}

static inline uint32_t PageOf(uint32_t a) {
    return (a >> kIndexShift) & kIndexMask;
}

static inline uint16_t Rd16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline void Wr16(uint8_t *p, uint16_t v) {
    memcpy(p, &v, sizeof v);
}

// Runs body with cp switched to bank id and puts the caller's cp back on
// body's one way back, whatever return it takes. A jump to alloc_fail or
// the exit of PELK_Error leaves cp switched; neither comes back to the
// caller, so that does not matter. (No guard object: those jumps would skip
// its destructor.)
template <class Body> static inline auto InBank(int8_t id, Body body) -> decltype(body()) {
    const int8_t save = cp;
    cp = id;
    if constexpr (__is_same(decltype(body()), void)) {
        body();
        cp = save;
    } else {
        auto r = body();
        cp = save;
        return r;
    }
}

// Whether the bank holds page 4095, the only page whose index equals the
// next.index of a bank without pages.
static bool HoldsLastPage(const memory_pelk *bank) {
    return bank->n_file_pages > 0xfff && bank->file_page_list[0xfff] != kNoPage;
}

// The page index names an entry of the page table, in a bank that has pages.
static inline bool PageInTable(const memory_pelk *bank, uint32_t idx) {
    if (idx >= static_cast<uint16_t>(bank->n_file_pages)) [[unlikely]]
        return false;
    if (bank->next.index == 0xfff) [[unlikely]]
        return HoldsLastPage(bank);
    return true;
}

// The page index names a page the bank has added.
static inline bool PageExists(const memory_pelk *bank, uint32_t idx) {
    return idx <= bank->next.index && PageInTable(bank, idx);
}
