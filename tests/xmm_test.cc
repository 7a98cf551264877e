// xmm_test.cc - the XMS driver calls against a scripted stand-in driver:
// the registers each XMM_ operation loads and how it packs the answer.
#include <gtest/gtest.h>

#include "pelkint.h"
#include "xmsdrv.h"

namespace {

struct Answer {
    uint16_t ax, bx, dx;
};

DosRegs seen; // registers of the last call the stand-in received
int calls;
Answer answer;

// The copy into seen has to come first: the reply is written into the same struct, so a later copy
// would show the scripted AX, BX and DX instead of the ones the caller loaded.
void stand_in(DosRegs *r) {
    seen = *r;
    calls++;
    r->ax = answer.ax;
    r->bx = answer.bx;
    r->dx = answer.dx;
}

class XmmScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        xms_func = 0;
        calls = 0;
        xms_emu_script(stand_in, 0x80);
        ASSERT_EQ(XMM_Installed(), 1);
    }
    // The script belongs to the emulator, not to the fixture, so it would stay in force for later
    // tests if it were not removed here.
    void TearDown() override { xms_emu_script(nullptr, 0); }
};

// 0xff and 0x81 show that extra bits do no harm; 0x7f shows that seven set bits without bit 7
// still mean no driver.
TEST(XmmInstalled, OnlyBit7OfTheInstallationCheckCounts) {
    const struct {
        uint8_t al;
        uint16_t want;
    } cases[] = {{0x80, 1}, {0xff, 1}, {0x81, 1}, {0x7f, 0}, {0x00, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.al);
        xms_func = 0;
        xms_emu_script(stand_in, c.al);
        EXPECT_EQ(XMM_Installed(), c.want);
        if (c.want) {
            // Asks for the entry point independently, through interrupt 2Fh with AX 4310h.
            // xms_func must hold the same address with the segment from ES in the high word and
            // the offset from BX in the low word.
            DosRegs r{};
            r.ax = 0x4310;
            dos_int2f(&r);
            EXPECT_EQ(xms_func, static_cast<uint32_t>(r.es) << 16 | r.bx);
            EXPECT_NE(xms_func, 0u);
        } else {
            EXPECT_EQ(xms_func, 0u);
        }
    }
    xms_emu_script(nullptr, 0);
}

// A check that finds no driver keeps the entry point an earlier one found.
TEST(XmmInstalled, NoDriverLeavesTheEntryPointAsItWas) {
    xms_emu_configure(XmsSettings{true, 1024, 8, false});
    ASSERT_EQ(XMM_Installed(), 1);
    const uint32_t found = xms_func;
    ASSERT_NE(found, 0u);
    // Takes the driver away while xms_func still holds its address, so the next check must return
    // 0 without clearing or replacing it.
    xms_emu_configure(XmsSettings{false, 0, 0, false});
    EXPECT_EQ(XMM_Installed(), 0);
    EXPECT_EQ(xms_func, found);
    // xms_func is a global and the check above left it set, so it is cleared by hand.
    xms_func = 0;
}

TEST(XmmInstalled, RepeatedCheckStoresTheSameEntryPoint) {
    xms_emu_configure(XmsSettings{true, 1024, 8, false});
    ASSERT_EQ(XMM_Installed(), 1);
    uint32_t first = xms_func;
    ASSERT_EQ(XMM_Installed(), 1);
    EXPECT_EQ(xms_func, first);
}

// One scripted call. The function pointer takes no parameters, so the lambda carries its arguments
// as literals, and in_dx and in_bx must repeat them. An operation without arguments is expected to
// load 0 in both.
struct PackCase {
    const char *what;
    int32_t (*call)();
    uint8_t fn;            // AH the driver must see
    uint16_t in_dx, in_bx; // arguments it must see
    Answer answer;
    // Unsigned, so that an error such as 0xa0000000 can be written as it looks in hex; as an
    // int32_t it is negative.
    uint32_t want;
};

// Answers are listed as AX, BX, DX. Most failures put BL in the top byte: AX 0 with BX 00a0h gives
// 0xa0000000. A version is BX over AX, so 0217h and 0300h give 0x02170300, and AX 0 is no failure
// there. Plain successes differ: the HMA, A20 switching and free calls return 0, while unlock,
// reallocate and release UMB return 1. A failed UMB request also keeps BX in the low word, so
// 00b0h becomes 0xb000b000 and the size in DX is dropped.
const PackCase kPackCases[] = {
    {"version", [] { return XMM_Version(); }, 0x00, 0, 0, {0x0300, 0x0217, 1}, 0x02170300},
    {"version, no failure test", [] { return XMM_Version(); }, 0x00, 0, 0, {0, 0x0080, 0}, 0x00800000},
    {"request HMA", [] { return XMM_RequestHMA(0xffff); }, 0x01, 0xffff, 0, {1, 0, 0}, 0},
    {"request HMA in use", [] { return XMM_RequestHMA(0xffff); }, 0x01, 0xffff, 0, {0, 0x91, 0}, 0x91000000},
    {"release HMA", [] { return XMM_ReleaseHMA(); }, 0x02, 0, 0, {1, 0, 0}, 0},
    {"release HMA not held", [] { return XMM_ReleaseHMA(); }, 0x02, 0, 0, {0, 0x93, 0}, 0x93000000},
    {"global enable A20", [] { return XMM_GlobalEnableA20(); }, 0x03, 0, 0, {1, 0, 0}, 0},
    {"global enable A20 error", [] { return XMM_GlobalEnableA20(); }, 0x03, 0, 0, {0, 0x82, 0}, 0x82000000},
    {"global disable A20", [] { return XMM_GlobalDisableA20(); }, 0x04, 0, 0, {1, 0, 0}, 0},
    {"global disable A20 still on",
     [] { return XMM_GlobalDisableA20(); },
     0x04,
     0,
     0,
     {0, 0x94, 0},
     0x94000000},
    {"local enable A20", [] { return XMM_EnableA20(); }, 0x05, 0, 0, {1, 0, 0}, 0},
    {"local disable A20", [] { return XMM_DisableA20(); }, 0x06, 0, 0, {1, 0, 0}, 0},
    {"local disable A20 still on", [] { return XMM_DisableA20(); }, 0x06, 0, 0, {0, 0x94, 0}, 0x94000000},
    {"query A20 enabled", [] { return XMM_QueryA20(); }, 0x07, 0, 0, {1, 0, 0}, 1},
    {"query A20 disabled", [] { return XMM_QueryA20(); }, 0x07, 0, 0, {0, 0, 0}, 0},
    {"query A20 VDISK", [] { return XMM_QueryA20(); }, 0x07, 0, 0, {0, 0x81, 0}, 0x81000000},
    {"query A20 ignores BH", [] { return XMM_QueryA20(); }, 0x07, 0, 0, {1, 0x1200, 0}, 1},
    {"largest free", [] { return XMM_QueryLargestFree(); }, 0x08, 0, 0, {0x0fc0, 0, 0x1000}, 0x0fc0},
    {"largest free, none", [] { return XMM_QueryLargestFree(); }, 0x08, 0, 0, {0, 0xa0, 0}, 0xa0000000},
    {"allocate", [] { return XMM_AllocateExtended(200); }, 0x09, 200, 0, {1, 0, 0x1234}, 0x1234},
    {"allocate, no memory", [] { return XMM_AllocateExtended(200); }, 0x09, 200, 0, {0, 0xa0, 0}, 0xa0000000},
    {"allocate, no handle", [] { return XMM_AllocateExtended(200); }, 0x09, 200, 0, {0, 0xa1, 0}, 0xa1000000},
    {"free", [] { return XMM_FreeExtended(0x1234); }, 0x0a, 0x1234, 0, {1, 0, 0}, 0},
    {"free invalid handle",
     [] { return XMM_FreeExtended(0x1234); },
     0x0a,
     0x1234,
     0,
     {0, 0xa2, 0},
     0xa2000000},
    {"free locked block", [] { return XMM_FreeExtended(0x1234); }, 0x0a, 0x1234, 0, {0, 0xab, 0}, 0xab000000},
    {"lock", [] { return XMM_LockExtended(0x1234); }, 0x0c, 0x1234, 0, {1, 0x0000, 0x0011}, 0x00110000},
    {"lock, whole address",
     [] { return XMM_LockExtended(0x1234); },
     0x0c,
     0x1234,
     0,
     {1, 0x8400, 0x0123},
     0x01238400},
    {"lock invalid handle",
     [] { return XMM_LockExtended(0x1234); },
     0x0c,
     0x1234,
     0,
     {0, 0xa2, 0},
     0xa2000000},
    {"unlock", [] { return XMM_UnlockExtended(0x1234); }, 0x0d, 0x1234, 0, {1, 0, 0}, 1},
    {"unlock not locked",
     [] { return XMM_UnlockExtended(0x1234); },
     0x0d,
     0x1234,
     0,
     {0, 0xaa, 0},
     0xaa000000},
    {"handle length", [] { return XMM_GetHandleLength(0x1234); }, 0x0e, 0x1234, 0, {1, 0x021e, 200}, 200},
    {"handle length invalid",
     [] { return XMM_GetHandleLength(0x1234); },
     0x0e,
     0x1234,
     0,
     {0, 0xa2, 0},
     0xa2000000},
    {"handle info",
     [] { return XMM_GetHandleInfo(0x1234); },
     0x0e,
     0x1234,
     0,
     {1, 0x021e, 0x00c8},
     0x00c8021e},
    {"handle info invalid",
     [] { return XMM_GetHandleInfo(0x1234); },
     0x0e,
     0x1234,
     0,
     {0, 0xa2, 0},
     0xa2000000},
    {"reallocate", [] { return XMM_ReallocateExtended(0x1234, 300); }, 0x0f, 0x1234, 300, {1, 0, 0}, 1},
    {"reallocate locked",
     [] { return XMM_ReallocateExtended(0x1234, 300); },
     0x0f,
     0x1234,
     300,
     {0, 0xab, 0},
     0xab000000},
    {"request UMB", [] { return XMM_RequestUMB(0x100); }, 0x10, 0x100, 0, {1, 0xd000, 0x100}, 0x0100d000},
    {"request UMB, smaller one",
     [] { return XMM_RequestUMB(0x100); },
     0x10,
     0x100,
     0,
     {0, 0xb0, 0x80},
     0xb000b000},
    {"request UMB, none", [] { return XMM_RequestUMB(0x100); }, 0x10, 0x100, 0, {0, 0xb1, 0}, 0xb100b100},
    {"release UMB", [] { return XMM_ReleaseUMB(0xd000); }, 0x11, 0xd000, 0, {1, 0, 0}, 1},
    {"release UMB invalid", [] { return XMM_ReleaseUMB(0xd000); }, 0x11, 0xd000, 0, {0, 0xb2, 0}, 0xb2000000},
};

TEST_F(XmmScriptTest, EachOperationLoadsItsRegistersAndPacksTheAnswer) {
    for (const PackCase &c : kPackCases) {
        SCOPED_TRACE(c.what);
        answer = c.answer;
        // Wiped for each case, so that registers recorded by the previous case cannot satisfy the
        // checks.
        seen = DosRegs{};
        // Comparing against the earlier count catches an operation that never reaches the driver
        // as well as one that calls it twice.
        int before = calls;
        uint32_t got = static_cast<uint32_t>(c.call());
        EXPECT_EQ(calls, before + 1);
        EXPECT_EQ(seen.ax, c.fn << 8) << "AH the function, AL 0";
        EXPECT_EQ(seen.dx, c.in_dx);
        EXPECT_EQ(seen.bx, c.in_bx);
        EXPECT_EQ(got, c.want) << std::hex << got;
    }
}

// Callers can test for failure by sign because the error codes used here have bit 7 set, and that
// bit lands in bit 31: a0h becomes 0xa0000000, below zero as an int32_t. The low word stays 0.
TEST_F(XmmScriptTest, FailuresAreNegative) {
    answer = Answer{0, 0xa0, 0};
    int32_t r = XMM_AllocateExtended(200);
    EXPECT_LT(r, 0);
    EXPECT_EQ(r & 0xffff, 0);
    EXPECT_EQ(static_cast<uint32_t>(r) >> 24, 0xa0u);
    answer = Answer{0, 0xa2, 0};
    EXPECT_LT(XMM_FreeExtended(7), 0);
}

XMM_Move *expected_move;
bool descriptor_seen;

// stand_in changes only AX, BX and DX, so DS:SI is still the caller's when it is read afterwards.
// Resolving it for the full size of XMM_Move proves that the whole descriptor can be reached, not
// just its first byte.
void move_stand_in(DosRegs *r) {
    stand_in(r);
    const void *d = dos_far_pointer(static_cast<uint32_t>(r->ds) << 16 | r->si, sizeof(XMM_Move));
    descriptor_seen = d == expected_move;
}

TEST_F(XmmScriptTest, MovePassesTheDescriptorByItsFarAddress) {
    static XMM_Move m;
    m.Length = 4096;
    m.SourceHandle = 0;
    m.DestHandle = 0x1234;
    // The descriptor must be registered before the call, since the driver receives it as a segment
    // and offset and not as a C++ pointer.
    uint32_t far = dos_far_register(&m, sizeof m);
    ASSERT_NE(far, 0u);
    expected_move = &m;
    xms_emu_script(move_stand_in, 0x80);

    const struct {
        Answer answer;
        uint32_t want;
    } cases[] = {{{1, 0, 0}, 1}, {{0, 0xa7, 0}, 0xa7000000}, {{0, 0xa5, 0}, 0xa5000000}};
    for (const auto &c : cases) {
        answer = c.answer;
        // Reset for each case, or a match in the first one would hide a later call that passed a
        // wrong address.
        descriptor_seen = false;
        EXPECT_EQ(static_cast<uint32_t>(XMM_MoveExtended(&m)), c.want);
        EXPECT_EQ(seen.ax >> 8, 0x0b);
        EXPECT_EQ(static_cast<uint32_t>(seen.ds) << 16 | seen.si, far);
        EXPECT_TRUE(descriptor_seen);
    }
    dos_far_unregister(&m);
}

} // namespace
