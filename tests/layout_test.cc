// layout_test.cc - the packed records that reach files or the driver, and
// the packing rules of virtual addresses and handles.
#include <string.h>

#include <gtest/gtest.h>

#include "pelk.h"

// Fixes the records' sizes and offsets at compile time, so a moved or padded field stops the
// build, and checks the bits of handles at run time. Pack sets the fields through the VHandle
// union and returns the whole number, which is compared with constants and, through memcpy, with
// its bytes in memory.
static_assert(sizeof(Vaddress) == 4);
static_assert(sizeof(VHandle) == 4);
static_assert(sizeof(HandleList) == 10);
static_assert(offsetof(HandleList, length) == 4 && offsetof(HandleList, free) == 6);
// An odd size leaves no room for padding: plist takes the four bytes from 22, and bank_id the last
// one at 26.
static_assert(sizeof(VLArray) == 27);
static_assert(offsetof(VLArray, nitems) == 2 && offsetof(VLArray, max) == 6 &&
              offsetof(VLArray, current) == 10 && offsetof(VLArray, size) == 14 &&
              offsetof(VLArray, recl) == 16 && offsetof(VLArray, hplist) == 18 &&
              offsetof(VLArray, plist) == 22 && offsetof(VLArray, bank_id) == 26);
static_assert(sizeof(save_pelk) == 35);
static_assert(sizeof(XMM_Move) == 16);
static_assert(offsetof(XMM_Move, SourceHandle) == 4 && offsetof(XMM_Move, SourceOffset) == 6 &&
              offsetof(XMM_Move, DestHandle) == 10 && offsetof(XMM_Move, DestOffset) == 12);

static uint32_t Pack(unsigned offset, unsigned lock, unsigned index, unsigned vl, unsigned id) {
    VHandle v;
    v.h = 0;
    // The masks match field widths of 15, 1, 12, 1 and 3 bits, 32 in all, so an oversized argument
    // loses its high bits.
    v.a.offset = offset & 0x7fff;
    v.a.lock = lock & 1;
    v.a.index = index & 0xfff;
    v.a.vl = vl & 1;
    v.a.id = id & 7;
    return v.h;
}

TEST(Layout, VaddressFieldsSitAtTheirBits) {
    // In the mixed row, offset 100 gives 0x64, index 5 gives 5 << 16 and id 1 gives 1 << 29:
    // together 0x20050064.
    struct Case {
        unsigned offset, lock, index, vl, id;
        uint32_t value;
    } cases[] = {
        {0x7fff, 0, 0, 0, 0, 0x00007fffu}, {0, 1, 0, 0, 0, 0x00008000u}, {0, 0, 0xfff, 0, 0, 0x0fff0000u},
        {0, 0, 0, 1, 0, 0x10000000u},      {0, 0, 0, 0, 7, 0xe0000000u}, {100, 0, 5, 0, 1, 0x20050064u},
        {0, 0, 0, 0, 2, 0x40000000u},
    };
    for (const Case &c : cases) {
        uint32_t v = Pack(c.offset, c.lock, c.index, c.vl, c.id);
        EXPECT_EQ(v, c.value) << std::hex << c.value;
        uint8_t bytes[4];
        memcpy(bytes, &v, 4);
        // Stored low word first, each word little-endian.
        EXPECT_EQ(bytes[0] | bytes[1] << 8, c.value & 0xffff);
        EXPECT_EQ(bytes[2] | bytes[3] << 8, c.value >> 16);
    }
}

TEST(Layout, BankOfAHandleIsItsTopThreeBits) {
    for (uint32_t id = 0; id < 8; id++) {
        EXPECT_EQ(GetHandleID(id << 29), id);
        EXPECT_EQ(GetHandleID((id << 29) | 0x1fffffffu), id);
    }
    EXPECT_EQ(GetHandleID(0xe0000000u), 7);
}

TEST(Layout, HandleListBytes) {
    HandleList e;
    memset(&e, 0, sizeof e);
    VHandle a;
    // The value is 0x20038010, so its bytes in memory run 10 80 03 20.
    a.h = 0x20030010u | 0x8000u; // bank 1, page 3, offset 16, locked
    e.address = a.a;
    e.length = 0x1234;
    e.free = 0x0fffffffu;
    uint8_t b[10];
    memcpy(b, &e, 10);
    const uint8_t want[10] = {0x10, 0x80, 0x03, 0x20, 0x34, 0x12, 0xff, 0xff, 0xff, 0x0f};
    EXPECT_EQ(0, memcmp(b, want, 10));
}
