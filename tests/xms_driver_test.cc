// xms_driver_test.cc - the emulated XMS driver against the XMS standard,
// reached through the XMM_ calls as the library reaches it, and the
// far-address registry behind its conventional-memory moves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pelkint.h"
#include "xmsdrv.h"

namespace {

// The cast to unsigned comes before the shift so that the sign bit of a failure is not smeared
// downwards: 0xa2000000 gives a2h.
uint8_t err(int32_t r) {
    return static_cast<uint8_t>(static_cast<uint32_t>(r) >> 24);
}

// A raw call of the driver, for the registers the XMM_ calls drop.
DosRegs raw(uint8_t fn, uint16_t dx = 0, uint16_t bx = 0) {
    DosRegs r{};
    // The function number goes in AH and AL stays 0, so 09h is sent as 0900h.
    r.ax = static_cast<uint16_t>(fn << 8);
    r.dx = dx;
    r.bx = bx;
    // Goes through xms_func, so XMM_Installed must have found a driver at some earlier point.
    dos_call_far(xms_func, &r);
    return r;
}

class XmsDriverTest : public ::testing::Test {
  protected:
    void SetUp() override { Machine(4096, 32); }
    // Builds a fresh driver, also in the middle of a test. A script or move fault set earlier is
    // dropped first, so that the installation check and all later calls meet the emulator itself.
    // Configuring releases every block, so handles from before the call are no longer valid.
    void Machine(uint16_t kb, uint16_t handles, bool vdisk = false) {
        xms_emu_script(nullptr, 0);
        xms_emu_move_fault(nullptr);
        xms_emu_configure(XmsSettings{true, kb, handles, vdisk});
        ASSERT_EQ(XMM_Installed(), 1);
    }
    // The expectation does not stop the test, and a failed allocation returns handle 0, the low
    // word of a value such as 0xa0000000.
    uint16_t Alloc(uint16_t kb) {
        int32_t r = XMM_AllocateExtended(kb);
        EXPECT_GE(r, 0) << std::hex << r;
        return static_cast<uint16_t>(r);
    }
};

TEST_F(XmsDriverTest, InstallationCheckAndVersion) {
    DosRegs r{};
    r.ax = 0x4300;
    dos_int2f(&r);
    EXPECT_EQ(r.ax & 0xff, 0x80);
    EXPECT_EQ(XMM_Version() & 0xffff, 0x0300);
    EXPECT_EQ(raw(0x00).dx, 1) << "the HMA exists";

    // xms_func keeps the old entry point after this, which lets raw still call the address of a
    // driver that is gone.
    xms_emu_configure(XmsSettings{false, 0, 0, false});
    r = DosRegs{};
    r.ax = 0x4300;
    dos_int2f(&r);
    EXPECT_EQ(r.ax & 0x80, 0);
    DosRegs c = raw(0x00);
    EXPECT_EQ(c.ax, 0);
    EXPECT_EQ(c.bx & 0xff, 0x80) << "an absent driver answers like an unknown function";
}

TEST_F(XmsDriverTest, UnknownFunctionsAndEntryPoints) {
    for (uint8_t fn : {0x12, 0x55, 0x88, 0xff}) {
        DosRegs r = raw(fn);
        EXPECT_EQ(r.ax, 0);
        EXPECT_EQ(r.bx & 0xff, 0x80);
    }
    DosRegs r{};
    r.ax = 0x0000;
    // AX 0 is the version call at the real entry point. One byte further on it must be refused, so
    // the address is compared exactly.
    dos_call_far(xms_func + 1, &r);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bx & 0xff, 0x80);
}

TEST_F(XmsDriverTest, AllocationRunsOutOfMemoryWithA0) {
    // Five blocks of 200 KB use up all 1000 KB, which leaves memory, not the 32 handles, as the
    // limit.
    Machine(1000, 32);
    std::vector<uint16_t> hs;
    for (int i = 0; i < 5; i++)
        hs.push_back(Alloc(200));
    for (size_t i = 0; i < hs.size(); i++) {
        EXPECT_NE(hs[i], 0);
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(hs[i], hs[j]);
    }
    int32_t r = XMM_AllocateExtended(1);
    EXPECT_EQ(static_cast<uint32_t>(r), 0xa0000000u);
    EXPECT_EQ(static_cast<uint32_t>(XMM_QueryLargestFree()), 0xa0000000u);
    EXPECT_EQ(raw(0x09, 1).dx, 0) << "no handle on failure";
    EXPECT_GE(XMM_AllocateExtended(0), 0) << "zero-KB blocks need no memory";

    // Freeing the second block opens a single hole of 200 KB between used blocks, so 201 KB must
    // fail and 200 KB must fit exactly.
    EXPECT_EQ(XMM_FreeExtended(hs[1]), 0);
    EXPECT_EQ(XMM_QueryLargestFree(), 200);
    EXPECT_EQ(err(XMM_AllocateExtended(201)), 0xa0);
    EXPECT_GE(XMM_AllocateExtended(200), 0);
}

TEST_F(XmsDriverTest, AllocationRunsOutOfHandlesWithA1) {
    // Two blocks take 20 of 4096 KB but both handles, so the third request fails with a1h and not
    // a0h, and it must leave no block behind.
    Machine(4096, 2);
    Alloc(10);
    Alloc(10);
    EXPECT_EQ(static_cast<uint32_t>(XMM_AllocateExtended(1)), 0xa1000000u);
    EXPECT_EQ(xms_emu_blocks_in_use(), 2u);
}

TEST_F(XmsDriverTest, FreeSpaceIsReportedAsLargestAndTotal) {
    Machine(1000, 32);
    uint16_t a = Alloc(200), b = Alloc(200);
    Alloc(200);
    (void)a;
    // The blocks lie at 0, 200 and 400 KB. Without b there is a hole of 200 KB and a tail of 400
    // KB: the largest is 400 and the total is 600. The total comes back in DX, which
    // XMM_QueryLargestFree drops, hence the raw call.
    EXPECT_EQ(XMM_FreeExtended(b), 0);
    EXPECT_EQ(XMM_QueryLargestFree(), 400);
    EXPECT_EQ(raw(0x08).dx, 600);
    // The hole is reused first.
    uint16_t d = Alloc(150);
    // Locking is how a test learns where a block lies. The 150 KB went into the hole at 200 KB,
    // although the tail had room too.
    EXPECT_EQ(XMM_LockExtended(d), 0x110000 + 200 * 1024);
}

TEST_F(XmsDriverTest, HandleErrors) {
    // This is the only block, so h + 1 cannot be the handle of another one.
    uint16_t h = Alloc(200);
    EXPECT_EQ(static_cast<uint32_t>(XMM_FreeExtended(0x4321)), 0xa2000000u);
    EXPECT_EQ(static_cast<uint32_t>(XMM_FreeExtended(0)), 0xa2000000u);
    EXPECT_EQ(err(XMM_LockExtended(h + 1)), 0xa2);
    EXPECT_EQ(err(XMM_UnlockExtended(h + 1)), 0xa2);
    EXPECT_EQ(err(XMM_GetHandleInfo(h + 1)), 0xa2);
    EXPECT_EQ(err(XMM_ReallocateExtended(h + 1, 10)), 0xa2);
    EXPECT_EQ(XMM_FreeExtended(h), 0);
    EXPECT_EQ(static_cast<uint32_t>(XMM_FreeExtended(h)), 0xa2000000u) << "freed twice";
}

TEST_F(XmsDriverTest, LockingCountsAndAddresses) {
    uint16_t a = Alloc(200), b = Alloc(100);
    // 0x110000 is 1 MB plus 64 KB: the first block starts right above the high memory area.
    EXPECT_EQ(XMM_LockExtended(a), 0x110000);
    EXPECT_EQ(XMM_LockExtended(a), 0x110000);
    // The high word is the size, 200 or c8h. In the low word, 02h is the lock count and 1eh the
    // free handles, 32 less the two in use.
    EXPECT_EQ(static_cast<uint32_t>(XMM_GetHandleInfo(a)), 0x00c8021eu) << "200 KB, locked twice, 30 free";
    EXPECT_EQ(XMM_GetHandleLength(b), 100);
    EXPECT_EQ(XMM_LockExtended(b), 0x110000 + 200 * 1024);

    EXPECT_EQ(static_cast<uint32_t>(XMM_FreeExtended(a)), 0xab000000u) << "a locked block stays";
    EXPECT_EQ(err(XMM_ReallocateExtended(a, 300)), 0xab);
    // Locks are counted, so two locks need two unlocks before the block can be freed; a third
    // unlock fails with aah.
    EXPECT_EQ(XMM_UnlockExtended(a), 1);
    EXPECT_EQ(XMM_UnlockExtended(a), 1);
    EXPECT_EQ(err(XMM_UnlockExtended(a)), 0xaa);
    EXPECT_EQ(XMM_FreeExtended(a), 0);

    uint16_t c = Alloc(1);
    // The lock count has one byte to be reported in, so 255 locks are accepted and the next one
    // fails with ach instead of wrapping to 0.
    for (int i = 0; i < 255; i++)
        ASSERT_GE(XMM_LockExtended(c), 0);
    EXPECT_EQ(err(XMM_LockExtended(c)), 0xac);
}

// Moves through a registered descriptor.
class XmsMoveTest : public XmsDriverTest {
  protected:
    void SetUp() override {
        // The base class must run first, since it sets up the driver and xms_func.
        XmsDriverTest::SetUp();
        ASSERT_NE(dos_far_register(&m_, sizeof m_), 0u);
        // Multiplying by an odd number gives all 256 bytes different values, so data copied from a
        // wrong offset does not compare equal.
        for (int i = 0; i < 256; i++)
            a_[i] = static_cast<uint8_t>(i * 7 + 1);
        memset(b_, 0, sizeof b_);
        fa_ = dos_far_register(a_, sizeof a_);
        // The unregistered half is still part of b_, so a write that runs past the region lands
        // where the tests can see it.
        fb_ = dos_far_register(b_, 128); // only the first half of b_
        ASSERT_NE(fa_, 0u);
        ASSERT_NE(fb_, 0u);
    }
    // The regions are members of the fixture object, and their addresses would outlive it in the
    // registry.
    void TearDown() override {
        dos_far_unregister(&m_);
        dos_far_unregister(a_);
        dos_far_unregister(b_);
    }
    // With handle 0 the offset is a far address, segment in the high word; with any other handle
    // it is a byte offset into that block.
    int32_t Move(uint32_t len, uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof) {
        m_.Length = len;
        m_.SourceHandle = sh;
        m_.SourceOffset = so;
        m_.DestHandle = dh;
        m_.DestOffset = dof;
        return XMM_MoveExtended(&m_);
    }
    XMM_Move m_{};
    uint8_t a_[256];
    uint8_t b_[256];
    uint32_t fa_ = 0, fb_ = 0;
};

TEST_F(XmsMoveTest, DataTravelsThroughExtendedMemory) {
    uint16_t h = Alloc(1), g = Alloc(2);
    ASSERT_EQ(Move(256, 0, fa_, h, 1024 - 256), 1) << "up to the very end of the block";
    ASSERT_EQ(Move(256, h, 1024 - 256, g, 1000), 1) << "block to block";
    // The pattern starts at 1000 in g, so reading from 1064 must yield a_[64] to a_[191].
    ASSERT_EQ(Move(128, g, 1000 + 64, 0, fb_), 1);
    EXPECT_EQ(memcmp(b_, a_ + 64, 128), 0);
    // Both offsets are one past the last byte: 2048 is the size of g and 128 the length registered
    // for b_. That is allowed only because nothing is copied.
    ASSERT_EQ(Move(0, g, 2048, 0, fb_ + 128), 1) << "an empty move at the ends";
    // Conventional to conventional, at an offset inside a region.
    ASSERT_EQ(Move(64, 0, fa_ + 10, 0, fb_ + 2), 1);
    EXPECT_EQ(memcmp(b_ + 2, a_ + 10, 64), 0);
}

TEST_F(XmsMoveTest, BadArgumentsFailAndTouchNothing) {
    uint16_t h = Alloc(1);
    // Fills the block with data, so a refused move that copied anyway would leave marks in the
    // zeroed b_.
    ASSERT_EQ(Move(256, 0, fa_, h, 0), 1);
    // Errors tell the sides apart: a3h and a4h for the source handle and offset, a5h and a6h for
    // the destination, a7h for the length. In the wrapping case, 0xfffffffe + 4 is 2 in 32 bits
    // and would look like a valid end if the sum were not checked for overflow. The offset fb_ +
    // 200 lies inside b_ but past the 128 registered bytes.
    const struct {
        const char *what;
        uint32_t len;
        uint16_t sh;
        uint32_t so;
        uint16_t dh;
        uint32_t dof;
        uint8_t want;
    } cases[] = {
        {"odd length", 127, h, 0, 0, fb_, 0xa7},
        {"odd length, conventional", 1, 0, fa_, 0, fb_, 0xa7},
        {"source handle", 2, static_cast<uint16_t>(h + 1), 0, 0, fb_, 0xa3},
        {"source offset past the block", 2, h, 1024, 0, fb_, 0xa4},
        {"source range past the block", 4, h, 1022, 0, fb_, 0xa4},
        {"source offset wraps", 4, h, 0xfffffffe, 0, fb_, 0xa4},
        {"source far address unregistered", 2, 0, 0x9fff0000, 0, fb_, 0xa4},
        {"source past its region", 258, 0, fa_, 0, fb_, 0xa4},
        {"destination handle", 2, h, 0, 0x7777, 0, 0xa5},
        {"destination offset past the block", 2, 0, fa_, h, 1024, 0xa6},
        {"destination past its region", 130, h, 0, 0, fb_, 0xa6},
        {"destination beyond its region", 2, h, 0, 0, fb_ + 200, 0xa6},
        {"destination far address zero", 2, h, 0, 0, 0, 0xa6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t r = Move(c.len, c.sh, c.so, c.dh, c.dof);
        EXPECT_EQ(static_cast<uint32_t>(r), static_cast<uint32_t>(c.want) << 24);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(b_[i], 0) << i;
    }
}

TEST_F(XmsMoveTest, UnreadableDescriptorFails) {
    dos_far_unregister(&m_);
    // Every field describes a valid move, which leaves the unregistered descriptor as the one
    // reason to fail.
    m_ = XMM_Move{2, 0, fa_, 0, fb_};
    EXPECT_EQ(err(XMM_MoveExtended(&m_)), 0x8e);
    EXPECT_EQ(b_[0], 0);
}

// The second argument is the destination handle. Nonzero means the move goes into extended memory
// and gets error a9h; 0 lets the move proceed.
uint8_t fail_into_xms(uint16_t, uint16_t dest) {
    return dest ? 0xa9 : 0;
}

TEST_F(XmsMoveTest, FaultSeamFailsChosenMoves) {
    uint16_t h = Alloc(1);
    xms_emu_move_fault(fail_into_xms);
    EXPECT_EQ(err(Move(2, 0, fa_, h, 0)), 0xa9);
    EXPECT_EQ(Move(2, h, 0, 0, fb_), 1);
    xms_emu_move_fault(nullptr);
}

TEST_F(XmsDriverTest, ReallocateKeepsTheData) {
    Machine(1000, 32);
    static uint8_t buf[2048];
    static XMM_Move m;
    ASSERT_NE(dos_far_register(buf, sizeof buf), 0u);
    ASSERT_NE(dos_far_register(&m, sizeof m), 0u);
    for (int i = 0; i < 2048; i++)
        buf[i] = static_cast<uint8_t>(i ^ 0x5a);
    // The blocks are neighbours, a at 0 to 2 KB and b at 2 to 4 KB, so b can grow upwards while a
    // is hemmed in.
    uint16_t a = Alloc(2), b = Alloc(2);
    m = XMM_Move{2048, 0, dos_far_address(buf), a, 0};
    ASSERT_EQ(XMM_MoveExtended(&m), 1);

    EXPECT_EQ(XMM_ReallocateExtended(b, 4), 1) << "grows in place";
    EXPECT_EQ(XMM_LockExtended(b), 0x110000 + 2 * 1024);
    // Unlocked at once, because a locked block cannot be reallocated.
    EXPECT_EQ(XMM_UnlockExtended(b), 1);
    EXPECT_EQ(XMM_ReallocateExtended(a, 8), 1) << "must move past b";
    EXPECT_EQ(XMM_GetHandleLength(a), 8);
    // With b now covering 2 to 6 KB, the first place with 8 KB free starts at 6 KB.
    EXPECT_EQ(XMM_LockExtended(a), 0x110000 + 6 * 1024);
    EXPECT_EQ(XMM_UnlockExtended(a), 1);
    // b holds 4 of the 1000 KB, so a can never get them all. The failure must leave a and its data
    // intact, as the read below shows.
    EXPECT_EQ(err(XMM_ReallocateExtended(a, 1000)), 0xa0);
    EXPECT_EQ(XMM_ReallocateExtended(a, 2), 1) << "shrinks in place";

    memset(buf, 0, sizeof buf);
    m = XMM_Move{2048, a, 0, 0, dos_far_address(buf)};
    ASSERT_EQ(XMM_MoveExtended(&m), 1);
    for (int i = 0; i < 2048; i++)
        ASSERT_EQ(buf[i], static_cast<uint8_t>(i ^ 0x5a)) << i;
    // a is 2 KB again, so offset 2048 is its end and even two bytes there are out of range.
    m = XMM_Move{2, a, 2048, 0, dos_far_address(buf)};
    EXPECT_EQ(err(XMM_MoveExtended(&m)), 0xa4) << "the cut-off tail is gone";
    dos_far_unregister(buf);
    dos_far_unregister(&m);
}

TEST_F(XmsDriverTest, A20CountsLocalEnables) {
    EXPECT_EQ(XMM_QueryA20(), 0) << "starts off";
    EXPECT_EQ(XMM_EnableA20(), 0);
    EXPECT_EQ(XMM_EnableA20(), 0);
    EXPECT_EQ(XMM_QueryA20(), 1);
    // The disable did count, going from two enables to one; 94h only reports that the line is
    // still on.
    EXPECT_EQ(static_cast<uint32_t>(XMM_DisableA20()), 0x94000000u) << "one enable still outstanding";
    EXPECT_EQ(XMM_QueryA20(), 1);
    EXPECT_EQ(XMM_DisableA20(), 0);
    EXPECT_EQ(XMM_QueryA20(), 0);
    EXPECT_EQ(XMM_DisableA20(), 0) << "an extra disable leaves it off";

    // The global enable is a hold of its own beside the local count. The local disable brings the
    // count to 0 but the line stays on; after a new local enable the global one is dropped and the
    // line still stays on. Only the last local disable turns it off.
    EXPECT_EQ(XMM_GlobalEnableA20(), 0);
    EXPECT_EQ(XMM_EnableA20(), 0);
    EXPECT_EQ(err(XMM_DisableA20()), 0x94) << "the global enable holds it";
    EXPECT_EQ(XMM_EnableA20(), 0);
    EXPECT_EQ(err(XMM_GlobalDisableA20()), 0x94) << "a local enable holds it";
    EXPECT_EQ(XMM_QueryA20(), 1);
    EXPECT_EQ(XMM_DisableA20(), 0);
    EXPECT_EQ(XMM_QueryA20(), 0);
}

TEST_F(XmsDriverTest, HighMemoryAreaHasOneOwner) {
    EXPECT_EQ(XMM_RequestHMA(0xffff), 0);
    EXPECT_EQ(static_cast<uint32_t>(XMM_RequestHMA(0xffff)), 0x91000000u);
    EXPECT_EQ(XMM_ReleaseHMA(), 0);
    EXPECT_EQ(static_cast<uint32_t>(XMM_ReleaseHMA()), 0x93000000u);
    // Once released, the area is granted again, even for a request as small as 10.
    EXPECT_EQ(XMM_RequestHMA(10), 0);
}

TEST_F(XmsDriverTest, VdiskRefusesTheExtendedMemoryFunctions) {
    // The last argument turns on the VDISK setting: the A20 query, allocation and HMA request fail
    // with 81h, while the version call still answers.
    Machine(4096, 32, true);
    EXPECT_EQ(static_cast<uint32_t>(XMM_QueryA20()), 0x81000000u);
    EXPECT_EQ(err(XMM_AllocateExtended(1)), 0x81);
    EXPECT_EQ(err(XMM_RequestHMA(0xffff)), 0x81);
    EXPECT_EQ(XMM_Version() & 0xffff, 0x0300);
}

TEST_F(XmsDriverTest, UpperMemoryBlocks) {
    int32_t a = XMM_RequestUMB(0x100);
    ASSERT_GT(a, 0);
    EXPECT_EQ(static_cast<uint32_t>(a), 0x0100d000u) << "D000h, 100h paragraphs";
    // Together with the first 100h paragraphs this takes 1000h, the whole 64 KB from D000h.
    // Results hold the size in the high word and the segment in the low word.
    int32_t b = XMM_RequestUMB(0xf00);
    EXPECT_EQ(static_cast<uint32_t>(b), 0x0f00d100u);
    EXPECT_EQ(static_cast<uint32_t>(XMM_RequestUMB(1)), 0xb100b100u) << "all taken";
    // Leaves a gap of 100h paragraphs, so a request for 101h fails with b0h, a smaller block
    // exists, and not b1h, none at all. Only the raw call shows the size in DX.
    EXPECT_EQ(XMM_ReleaseUMB(0xd000), 1);
    EXPECT_EQ(static_cast<uint32_t>(XMM_ReleaseUMB(0xd000)), 0xb2000000u);
    EXPECT_EQ(static_cast<uint32_t>(XMM_RequestUMB(0x101)), 0xb000b000u) << "only a smaller one";
    EXPECT_EQ(raw(0x10, 0x101).dx, 0x100) << "the largest available size";

    // A UMB is conventional memory: moves reach it by its segment.
    static uint8_t buf[32];
    static XMM_Move m;
    ASSERT_NE(dos_far_register(buf, sizeof buf), 0u);
    ASSERT_NE(dos_far_register(&m, sizeof m), 0u);
    memset(buf, 0x3c, sizeof buf);
    // The second UMB has f00h paragraphs, or f000h bytes, so its last 32 bytes start at efe0h.
    m = XMM_Move{32, 0, dos_far_address(buf), 0, 0xd100efe0}; // the last 32 bytes of the second UMB
    EXPECT_EQ(XMM_MoveExtended(&m), 1);
    m = XMM_Move{32, 0, dos_far_address(buf), 0, 0xd100efe2}; // two bytes past its end
    EXPECT_EQ(err(XMM_MoveExtended(&m)), 0xa6);
    m = XMM_Move{32, 0, dos_far_address(buf), 0, 0xd0000000}; // released
    EXPECT_EQ(err(XMM_MoveExtended(&m)), 0xa6);
    dos_far_unregister(buf);
    dos_far_unregister(&m);
}

TEST_F(XmsDriverTest, ConfigureReleasesEveryBlock) {
    uint16_t h = Alloc(100);
    Machine(4096, 32);
    EXPECT_EQ(xms_emu_blocks_in_use(), 0u);
    EXPECT_EQ(err(XMM_FreeExtended(h)), 0xa2);
    EXPECT_EQ(XMM_QueryLargestFree(), 4096);
}

TEST(XmsSettingsTest, EnvironmentOverridesDefaultsAndBadValuesAreIgnored) {
    // Each bad value falls back to its own default without affecting the other variable. Sizes up
    // to 65535 and handle counts from 1 to 255 are taken; 65536, 256, 12k and -3 are not. A size
    // of 0 is valid and means no driver.
    const struct {
        const char *kb, *handles;
        XmsSettings want;
    } cases[] = {
        {nullptr, nullptr, {true, 4096, 32, false}}, {"0", nullptr, {false, 0, 32, false}},
        {"384", "2", {true, 384, 2, false}},         {"65535", "255", {true, 65535, 255, false}},
        {"65536", "256", {true, 4096, 32, false}},   {"12k", "-3", {true, 4096, 32, false}},
        {"", "0", {true, 4096, 32, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kb ? c.kb : "(unset)");
        // Both variables are set or unset in every case, so nothing carries over from the previous
        // one or from the shell that runs the tests.
        if (c.kb)
            setenv("PELK_XMS_KB", c.kb, 1);
        else
            unsetenv("PELK_XMS_KB");
        if (c.handles)
            setenv("PELK_XMS_HANDLES", c.handles, 1);
        else
            unsetenv("PELK_XMS_HANDLES");
        xms_emu_configure_from_env();
        XmsSettings s = xms_emu_settings();
        EXPECT_EQ(s.installed, c.want.installed);
        EXPECT_EQ(s.kb, c.want.kb);
        EXPECT_EQ(s.handles, c.want.handles);
        EXPECT_EQ(s.vdisk, false);
    }
    unsetenv("PELK_XMS_KB");
    unsetenv("PELK_XMS_HANDLES");
}

TEST(FarRegistryTest, RegionsGetSegmentsOfTheirOwn) {
    static uint8_t a[100], b[65535], c[10];
    uint32_t fa = dos_far_register(a, sizeof a), fb = dos_far_register(b, sizeof b);
    ASSERT_NE(fa, 0u);
    ASSERT_NE(fb, 0u);
    EXPECT_EQ(fa & 0xffff, 0u);
    EXPECT_EQ(fb & 0xffff, 0u);
    EXPECT_NE(fa >> 16, fb >> 16);
    EXPECT_EQ(dos_far_address(a + 99), fa + 99);
    EXPECT_EQ(dos_far_address(b + 65534), fb + 65534);
    EXPECT_EQ(dos_far_address(c), 0u) << "not registered";
    // From offset 10 the region of 100 bytes has exactly 90 left, so 91 must fail.
    EXPECT_EQ(dos_far_pointer(fa + 10, 90), a + 10);
    EXPECT_EQ(dos_far_pointer(fa + 10, 91), nullptr);
    EXPECT_EQ(dos_far_pointer(fb, 65535), b);

    EXPECT_EQ(dos_far_register(c, 65536), 0u) << "too long for one segment";
    EXPECT_EQ(dos_far_register(a + 50, 10), 0u) << "overlaps a region";
    // The address stays but the length becomes 50, so offset 50 no longer resolves.
    EXPECT_EQ(dos_far_register(a, 50), fa) << "the same start again keeps its segment";
    EXPECT_EQ(dos_far_pointer(fa + 50, 1), nullptr);

    dos_far_unregister(a);
    EXPECT_EQ(dos_far_address(a), 0u);
    EXPECT_EQ(dos_far_pointer(fa, 1), nullptr);
    uint32_t fa2 = dos_far_register(a, sizeof a);
    EXPECT_NE(fa2 >> 16, fa >> 16) << "a stale far address does not name the new region";
    dos_far_unregister(a);
    dos_far_unregister(b);
}

} // namespace
