// address.h - far addresses, handles and page indexes of a bank, shared by
// the modules (and tools) that read or carve pages: the masks of a 32-bit
// address, the one way to make and take apart addresses and handles, the
// values of a page slot that holds no page, unaligned 16-bit access, the
// switch of the current bank, and whether a page index names a page the bank
// has.
#pragma once

#include <string.h>

#include "pelkint.h"

enum : uint32_t {
    kOffsetMask = 0x7fff,
    kLockBit = 0x8000,
    kIndexShift = 16,
    kIndexMask = 0xfff,
    kVlBit = 0x10000000,
    kBankShift = 29,
    kHandleNumberMask = 0x1fffffff, // a handle or address without its bank
};
// What 0x7fff means where a 16-bit page slot holds no page: a buffer's
// mem_index when the buffer holds none; an entry of an array's page list
// (and the arrays' shortcut page) when it names no page. A page entry of
// file_page_list never used is PELK_PAGE_UNUSED.
static const uint16_t kFreeBuffer = PELK_PAGE_UNUSED;
static const uint16_t kNoArrayPage = PELK_PAGE_UNUSED;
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

// ---- Making and taking apart addresses and handles ----------------------------
// A direct handle is an address; a table handle is a handle number with the
// bank in the same top three bits. Both carry the bank at kBankShift.

// The bank bits of bank id, to be ORed into an address or a handle number.
static inline uint32_t BankBits(uint32_t id) {
    return id << kBankShift;
}

// The address of byte offset of page index in bank id (lock and vl clear).
static inline uint32_t MakeAddress(uint32_t index, uint32_t offset, uint32_t id) {
    return (offset & kOffsetMask) | ((index & kIndexMask) << kIndexShift) | BankBits(id);
}

// The table handle of number n in bank id.
static inline uint32_t TableHandle(uint32_t n, uint32_t id) {
    return (n & kHandleNumberMask) | BankBits(id);
}

// The bank of an address or a handle.
static inline uint8_t BankOf(uint32_t h) {
    return static_cast<uint8_t>((h >> kBankShift) & 7);
}

// The handle number of a table handle.
static inline uint32_t NumberOf(uint32_t h) {
    return h & kHandleNumberMask;
}

static inline uint32_t PageOf(uint32_t a) {
    return (a >> kIndexShift) & kIndexMask;
}

static inline uint32_t OffsetOf(uint32_t a) {
    return a & kOffsetMask;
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
    return bank->n_file_pages > 0xfff && bank->file_page_list[0xfff] != PELK_PAGE_UNUSED;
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
