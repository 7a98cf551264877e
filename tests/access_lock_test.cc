// access_lock_test.cc - a bank switched from read-only to read-write holds
// the writer lock on its swap file through the new handle, and refuses the
// switch while another program reads the file. A read-only bank loses
// nothing: lock bits of table handles held across access changes of the
// system bank survive the eviction of its pages, and records never written
// read as zeros however often their pages would be evicted.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coreutil.h"
#include "dosfile.h"

namespace {

class AccessLock : public CoreTest {
  protected:
    // Bank 1 with two pages, detached and attached again for reading only.
    memory_pelk *ReadOnlyBank() {
        memory_pelk *b = NewBank(1, 64, 2);
        AddPelkBlock();
        AddPelkBlock();
        DetachPelk();
        EXPECT_EQ(AttachPelk(nullptr, 2), 0);
        return b;
    }
    // Another program's view: its own open of the swap file.
    int16_t OtherOpen() { return dos_open(Path("zzzswp1.zzz").c_str(), DOS_RDWR); }
};

TEST_F(AccessLock, ReadWriteAgainHoldsTheWriterLock) {
    memory_pelk *b = ReadOnlyBank();
    ChangeBankAccess(1);
    const int16_t other = OtherOpen();
    ASSERT_GE(other, 0);
    EXPECT_EQ(dos_lock(other, 0), DOS_LOCK_IN_USE) << "the bank's new handle holds the writer lock";
    // Back to read-only keeps the lock it has.
    ChangeBankAccess(2);
    EXPECT_EQ(dos_lock(other, 0), DOS_LOCK_IN_USE);
    dos_close(other);
    EXPECT_EQ(b->access_flag, 2);
}

// A read-only bank shares its file with other readers; one of them keeps the
// bank from becoming a writer under it.
TEST_F(AccessLock, AnotherReaderRefusesTheSwitch) {
    ReadOnlyBank();
    const int16_t other = OtherOpen();
    ASSERT_GE(other, 0);
    ASSERT_EQ(dos_lock(other, 0), DOS_LOCK_TAKEN);
    EXPECT_PELK_EXIT_RE(ChangeBankAccess(1), Lit("!!! Error:  Bank 1: " + TempRoot() + "/") + ".*" +
                                                 Lit("/zzzswp1.zzz is in use by another program.\n"));
    dos_close(other);
}

#ifdef PELK_DEBUG
const uint32_t kTestNoBank = 0x1fffffff; // a table handle's number

// Ops on two handles A and B whose entries share a table page: a/b lock,
// A/B unlock, r/w the system bank read-only/writable, e touch three other
// table pages, so that an unpinned table page is evicted (read-only:
// dropped).
struct LockAcrossCase {
    const char *name;
    const char *ops;
};

class LockAcrossAccess : public CoreTest, public ::testing::WithParamInterface<LockAcrossCase> {};

TEST_P(LockAcrossAccess, LockBitsSurvive) {
    NewBank(1, 4096, 4, 1);
    pelk[0]->n_mem_pages = 3; // fewer buffers than table pages
    std::vector<uint32_t> h;
    for (int i = 0; i < 1300; i++)
        h.push_back(AddPelkLiteral("x"));
    FlushPelk(); // bank 1's pages out too, so every look at an entry counts
    cp = 0;
    FlushPelk();
    cp = 1;
    const uint32_t a = h[300], b = h[301];
    ASSERT_EQ((a & kTestNoBank) >> 8, (b & kTestNoBank) >> 8) << "A and B share a table page";
    bool locked[2] = {false, false};
    for (const char *op = GetParam().ops; *op; op++) {
        SCOPED_TRACE(std::string("op ") + *op);
        cp = 0;
        switch (*op) {
        case 'a':
        case 'b':
            ASSERT_NE(LockPelkAddrs(*op == 'a' ? a : b, 1), nullptr);
            locked[*op - 'a'] = true;
            break;
        case 'A':
        case 'B':
            UnlockPelkAddrs(*op == 'A' ? a : b);
            locked[*op - 'A'] = false;
            break;
        case 'r':
        case 'w':
            ChangeBankAccess(*op == 'r' ? 2 : 1);
            break;
        case 'e':
            for (int i : {10, 700, 1100})
                LockPelkAddrs(h[static_cast<size_t>(i)], 0);
            break;
        }
        cp = 1;
    }
    for (int i = 0; i < 2; i++)
        if (locked[i])
            UnlockPelkAddrs(i ? b : a);
    cp = 0;
    ChangeBankAccess(1);
    cp = 1;
    EXPECT_EQ(CheckLiveTable().problem, "");
    for (uint32_t x : {a, b}) {
        EXPECT_EQ(Entry(x & kTestNoBank).address.lock, 0u);
        ASSERT_NE(LockPelkAddrs(x, 1), nullptr);
        UnlockPelkAddrs(x);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnlySystemBank, LockAcrossAccess,
    ::testing::Values(LockAcrossCase{"LockedReadOnly", "rabAeB"},
                      LockAcrossCase{"LockedWritableUnlockedReadOnlyBesideAPin", "arbAeB"},
                      LockAcrossCase{"LockedWritableUnlockedReadOnlyThenRelocked", "areAeaA"},
                      LockAcrossCase{"LockedReadOnlyKeptAcrossWritable", "rawrAeaA"},
                      LockAcrossCase{"UnlockedWritableAfterReadOnly", "rawAreaeA"}),
    [](const ::testing::TestParamInfo<LockAcrossCase> &i) { return std::string(i.param.name); });
#endif

// A record that was never written, in a read-only bank, read again after its
// page would have been evicted; each fixture leaves bytes in the swap file
// where a new page would go.
struct NeverWrittenCase {
    const char *name;
    bool reset; // stale pages left by a reset, or the state record of a detach
};

class NeverWrittenRecord : public CoreTest, public ::testing::WithParamInterface<NeverWrittenCase> {};

TEST_P(NeverWrittenRecord, ReadsAsZerosEveryTime) {
    NewBank(1, 64, 2);
    if (GetParam().reset) {
        for (int i = 0; i < 3; i++) {
            uint32_t c = GetPelkChunk(64);
            memset(LockPelkAddrs(c, 1), 0xab, 64);
            UnlockPelkAddrs(c);
        }
        FlushPelk();
        ResetPelk();
    }
    const uint32_t arr = GetVlarray(100, 4); // 16 records to a page
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(arr, 1));
    memset(IndexPelk(hdr, 0, 0), 0x5a, 4);
    UnlockPelkAddrs(arr);
    if (GetParam().reset) {
        ChangeBankAccess(2);
    } else {
        DetachPelk();
        ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    }
    hdr = static_cast<VLArray *>(LockPelkAddrs(arr, 1));
    const uint8_t zeros[4] = {0, 0, 0, 0};
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint8_t *r = static_cast<const uint8_t *>(IndexPelk(hdr, 48, 0));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(memcmp(r, zeros, 4), 0);
        const uint8_t *w = static_cast<const uint8_t *>(IndexPelk(hdr, 0, 0)); // the other buffer
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w[0], 0x5a);
    }
    UnlockPelkAddrs(arr);
    EXPECT_EQ(CheckAllBanks(), "");
}

INSTANTIATE_TEST_SUITE_P(ReadOnlyBank, NeverWrittenRecord,
                         ::testing::Values(NeverWrittenCase{"PastTheLastPageWritten", false},
                                           NeverWrittenCase{"OverStalePagesOfAReset", true}),
                         [](const ::testing::TestParamInfo<NeverWrittenCase> &i) {
                             return std::string(i.param.name);
                         });

// A record above the array's capacity, read in a read-only bank, reads as
// zeros too, without moving the page list into a page the bank would drop:
// once writable again, the bank's next chunk still reads as zeros.
TEST_F(AccessLock, ReadPastCapacityLeavesTheBankAsItWas) {
    NewBank(1, 64, 3);
    const uint32_t arr = GetVlarray(16, 4); // header and a 4-byte page list
    GetPelkChunk(32);                       // the rest of page 0
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(arr, 1));
    for (uint32_t i : {0u, 16u}) // bank pages 1 and 2, each taken whole
        memset(IndexPelk(hdr, i, 0), 0x5a, 4);
    UnlockPelkAddrs(arr);
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    hdr = static_cast<VLArray *>(LockPelkAddrs(arr, 1));
    const uint8_t *r = static_cast<const uint8_t *>(IndexPelk(hdr, 32, 0)); // past nitems 16
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0);
    UnlockPelkAddrs(arr);
    FlushPelk(); // drops every page of a read-only bank
    ChangeBankAccess(1);
    const uint32_t c = GetPelkChunk(16);
    const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(c, 0));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(p[i], 0) << "byte " << i;
    EXPECT_EQ(CheckAllBanks(), "");
}

#ifdef PELK_DEBUG
const uint8_t kTableHandles = 1; // the chunk's handle is a table handle
#else
const uint8_t kTableHandles = 0;
#endif

// `op` on a chunk of bank 1, attached again for reading only.
FatalRow<AccessLock> InReadOnlyBank(const char *failure, void (*op)(uint32_t chunk), const char *message) {
    return {failure,
            [=](AccessLock &) {
                NewBank(1, 64, 2, kTableHandles);
                const uint32_t c = GetPelkChunk(16);
                DetachPelk();
                EXPECT_EQ(AttachPelk(nullptr, 2), 0);
                return std::function<void()>([=] { op(c); });
            },
            message};
}

#ifdef PELK_DEBUG
// The handle table is stored data of the system bank: `op` on a table
// handle of writable bank 1 while bank 0 is read-only.
FatalRow<AccessLock> InReadOnlySystemBank(const char *failure, void (*op)(uint32_t chunk)) {
    return {failure,
            [=](AccessLock &) {
                NewBank(1, 64, 2, 1);
                const uint32_t c = GetPelkChunk(16);
                cp = 0;
                ChangeBankAccess(2);
                cp = 1;
                return std::function<void()>([=] { op(c); });
            },
            "!!! Error:  Bank 0 is read-only: a handle-table change refused.\n", nullptr,
            [] {
                cp = 0;
                ChangeBankAccess(1); // so that the bank can be freed
                cp = 1;
            }};
}
#endif

// Every operation that would change what a read-only bank has stored ends
// the program with a message naming the bank, in both configurations: an
// eviction would drop the change (a page read back as swap-file bytes).
const std::vector<FatalRow<AccessLock>> kReadOnlyFatal = {
    InReadOnlyBank(
        "ChunkAllocation", [](uint32_t) { GetPelkChunk(16); },
        "!!! Error:  Bank 1 is read-only: chunk allocation refused.\n"),
    InReadOnlyBank(
        "Literal", [](uint32_t) { AddPelkLiteral("grown"); },
        "!!! Error:  Bank 1 is read-only: chunk allocation refused.\n"),
    InReadOnlyBank(
        "Resize", [](uint32_t c) { ResizePelkChunk(c, 16, 40); },
        "!!! Error:  Bank 1 is read-only: chunk allocation refused.\n"),
    InReadOnlyBank(
        "Array", [](uint32_t) { GetVlarray(10, 4); },
        "!!! Error:  Bank 1 is read-only: chunk allocation refused.\n"),
    InReadOnlyBank(
        "NewPage", [](uint32_t) { AddPelkBlock(); },
        "!!! Error:  Bank 1 is read-only: a new page refused.\n"),
#ifdef PELK_DEBUG
    InReadOnlySystemBank("TableHandleTaken", [](uint32_t) { GetPelkChunk(16); }),
    InReadOnlySystemBank("TableHandleGivenBack", [](uint32_t c) { ReleaseHandle(c); }),
#endif
};
PELK_FATAL_TABLE(ReadOnlyFatal, AccessLock, kReadOnlyFatal);

// A read past the highest index of a read-only bank's array leaves its
// header's max as stored: a change there would go with the page.
TEST_F(AccessLock, ReadOnlyReadLeavesTheArrayMax) {
    NewBank(1, 64, 3);
    const uint32_t arr = GetVlarray(64, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(arr, 1));
    memset(IndexPelk(hdr, 3, 0), 0x5a, 4);
    UnlockPelkAddrs(arr);
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    hdr = static_cast<VLArray *>(LockPelkAddrs(arr, 1));
    ASSERT_NE(IndexPelk(hdr, 40, 0), nullptr); // no page yet: a zero record
    ASSERT_NE(IndexPelk(hdr, 2, 0), nullptr);  // a stored page
    const uint32_t max = hdr->max;             // a packed field: copied, not bound
    EXPECT_EQ(max, 3u);
    UnlockPelkAddrs(arr);
}

#ifdef PELK_DEBUG
// A writable attach of a user bank makes a read-only system bank writable
// itself; the pin of a lock bit taken while it was read-only goes then, as
// at ChangeBankAccess(1), so that the unlock leaves no table page pinned.
TEST_F(AccessLock, WritableAttachDropsTheSystemBanksPins) {
    NewBank(1, 64, 3, 1);
    const uint32_t c = GetPelkChunk(16);
    DetachPelk();
    cp = 0;
    ChangeBankAccess(2);
    cp = 1;
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    ASSERT_NE(LockPelkAddrs(c, 1), nullptr); // pins the table page of c's entry
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0); // makes the system bank writable
    ASSERT_EQ(pelk[0]->access_flag, 1);
    UnlockPelkAddrs(c);
    for (int16_t b = 0; b < pelk[0]->mem_pages_used; b++)
        EXPECT_EQ(pelk[0]->page_locks[b], 0) << "buffer " << b << " of the system bank";
    EXPECT_EQ(CheckAllBanks(), "");
}
#endif

} // namespace
