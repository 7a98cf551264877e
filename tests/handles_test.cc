// handles_test.cc - the handle table in the system bank: where entries live,
// issuing and recycling numbers, splitting free chunks, releasing arrays,
// clearing a bank's handles and trimming the table; and handles as plain
// addresses where there is no table.
#include <string.h>

#include "coreutil.h"

namespace {

class Handles : public CoreTest {};

TEST_F(Handles, DirectHandlesAreTheAddress) {
    NewBank(1, 256, 2); // compress clear: direct handles in both configurations
    // In a bank without table handles the handle itself packs bank, page index and offset, so
    // reading it through VHandle must give back exactly what went in, with both mark bits clear.
    uint32_t h = MakeHandle(5, 100, 8);
    VHandle v;
    v.h = h;
    EXPECT_EQ(v.a.id, 1);
    EXPECT_EQ(v.a.index, 5);
    EXPECT_EQ(v.a.offset, 100);
    EXPECT_EQ(v.a.lock, 0);
    EXPECT_EQ(v.a.vl, 0);
    // The extra high bits are cut off: 0x1005 loses 0x1000 and becomes 5, 0x8064 loses 0x8000 and
    // becomes 0x64, which is 100. Unmasked they would spill into the neighbouring fields.
    EXPECT_EQ(MakeHandle(0x1005, 0x8064, 8), h) << "index and offset are masked";
    // Bit 15, just above the offset, is the lock bit. No table entry stands behind a direct
    // handle, so the bit comes back as passed in and the index is undisturbed.
    Vaddress a = GetHandleAddress(h | 0x8000);
    EXPECT_EQ(a.lock, 1) << "a direct handle is returned as it is";
    EXPECT_EQ(a.index, 5);
    ReleaseHandle(h); // nothing to release
}

#ifndef PELK_DEBUG
// Without PELK_DEBUG a set compress flag changes nothing: handles stay addresses and no number is
// counted.
TEST_F(Handles, ReleaseConfigurationIgnoresCompressFlag) {
    NewBank(1, 256, 2, 1);
    uint32_t h = MakeHandle(5, 100, 8);
    EXPECT_EQ(h, Direct(1, 5, 100));
    EXPECT_EQ(handle_count, 0u);
    ReleaseHandle(h);
    // MakeHandle only composes an address and takes no space, so the first real chunk still lands
    // at page 0, offset 0.
    uint32_t c = GetPelkChunk(10);
    EXPECT_EQ(c, Direct(1, 0, 0));
}
#else

// With PELK_DEBUG, a bank set up with the compress flag gives out handles that are numbers of
// entries in the system bank's table. Bank 1 is such a bank here, and is the current one when a
// test starts.
class Table : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        NewBank(1, 256, 4, 1);
    }
};

TEST_F(Table, FirstHandleSitsAtOffset10OfSystemPage0) {
    uint32_t h = GetHandle(0);
    EXPECT_EQ(h, BankBits(1) | 1u);
    EXPECT_EQ(handle_count, 1u);
    EXPECT_EQ(top_handle, 1u);
    memory_pelk *sys = pelk[0];
    EXPECT_EQ(sys->next.index, 0);
    // An entry is 10 bytes and a system page 2560, so a page holds 256 entries. The blank entry 0
    // and the new entry 1 use 20 bytes, leaving 2540.
    EXPECT_EQ(sys->avail, 2560 - 20);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(LocateHandle(h)), sys->page_buffer[BufferOf(sys, 0)] + 10);
    // Entry 0 is kept blank and its number is not issued, which is why the first handle is number
    // 1.
    HandleList zero;
    memset(&zero, 0, sizeof zero);
    HandleList e0 = Entry(0);
    EXPECT_EQ(memcmp(&e0, &zero, sizeof zero), 0);
    EXPECT_EQ(CheckLiveTable().problem, "");
}

TEST_F(Table, Number256OpensSystemPage1) {
    memory_pelk *sys = pelk[0];
    for (int i = 1; i <= 255; i++)
        GetHandle(0);
    // Entry 255 starts at 255 * 10 = 2550 and fills the page's last 10 bytes. The next system page
    // is opened only when another number is asked for, so next.index is still 0 here.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(LocateHandle(255)), sys->page_buffer[BufferOf(sys, 0)] + 2550);
    EXPECT_EQ(sys->avail, 0);
    EXPECT_EQ(sys->next.index, 0);
    EXPECT_EQ(GetHandle(0), BankBits(1) | 256u);
    EXPECT_EQ(sys->next.index, 1);
    EXPECT_EQ(sys->avail, 2550);
    // Number n lies in system page n / 256 at offset (n % 256) * 10. Number 256 is therefore at
    // the very start of page 1, which has no blank entry of its own, and 2560 - 10 = 2550 bytes
    // remain.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(LocateHandle(256)), sys->page_buffer[BufferOf(sys, 1)]);
}

TEST_F(Table, LookUpsWeighTheirPage) {
    uint32_t h = GetHandle(0);
    memory_pelk *sys = pelk[0];
    int buf = BufferOf(sys, 0);
    // The weight is read after GetHandle, so that only the two look-ups below count towards the
    // difference.
    uint16_t w = sys->page_weight[buf];
    LocateHandle(h);
    LocateHandle(h);
    EXPECT_EQ(sys->page_weight[buf], w + 2);
}

// A freed chunk of 100 meets requests on both sides of the limit. Asking for 80 leaves exactly 20,
// so the whole 100 is handed out; asking for 79 leaves 21, which becomes a free chunk of its own.
// The rests of 40 and 21 stay in the chain but are too short for a later case's 100.
TEST_F(Table, ReleasedChunkIsSplitOnlyForMoreThan20Spare) {
    struct Case {
        uint16_t request;
        uint16_t length;
        bool split;
    } cases[] = {{60, 60, true}, {80, 100, false}, {79, 79, true}, {100, 100, false}};
    for (const Case &c : cases) {
        uint32_t h = GetPelkChunk(100);
        HandleList before = Entry(h);
        ReleaseHandle(h);
        uint32_t count = handle_count;
        uint32_t n = GetHandle(c.request);
        // A release puts the entry at the head of the free chain, so the next request that fits
        // gets the same number back.
        EXPECT_EQ(n, h) << c.request;
        HandleList e = Entry(n);
        EXPECT_EQ(+e.length, c.length) << c.request;
        EXPECT_EQ(+e.free, 0u);
        if (c.split) {
            // The rest needs a table entry too, so a split uses up one new number even though the
            // request itself reuses an old one.
            EXPECT_EQ(handle_count, count + 1) << c.request;
            EXPECT_EQ(handle_first_free, handle_count) << "the rest heads the chain";
            HandleList rest = Entry(handle_count);
            EXPECT_EQ(+rest.length, 100 - c.request);
            EXPECT_EQ(rest.address.index, before.address.index);
            // The rest begins where the kept part ends: for a request of 60, 60 bytes further on
            // in the same page, with length 40.
            EXPECT_EQ(rest.address.offset, before.address.offset + c.request);
            EXPECT_EQ(rest.address.id, 1);
            EXPECT_EQ(rest.address.lock, 0);
            EXPECT_EQ(rest.address.vl, 0);
        } else {
            EXPECT_EQ(handle_count, count) << c.request;
        }
        EXPECT_EQ(CheckLiveTable().problem, "");
    }
}

// Each entry read on the walk weighs its page once; unlinking the head
// writes the entry already in hand, unlinking a later number locates the
// number before it and then its own entry again.
TEST_F(Table, TheChainWalkWeighsEachLookUp) {
    struct Case {
        const char *what;
        bool behind_other_bank, bare;
        // The weight of 4 is the other bank's entry read, the wanted entry read, the number before
        // it located for unlinking, and the own entry located again. The request equals the
        // chunk's 100 bytes, so no split adds look-ups.
        int weight;
    } cases[] = {{"free chunk at the head", false, false, 1},
                 {"bare entry at the head", false, true, 1},
                 {"free chunk behind another bank's", true, false, 4}};
    NewBank(2, 256, 4, 1);
    for (const Case &c : cases) {
        cp = 1;
        uint32_t mine = c.bare ? GetHandle(0) : GetPelkChunk(100);
        ReleaseHandle(mine);
        // Bank 2's chunk is released after bank 1's and so comes to stand before it in the chain,
        // which makes the walk pass over it first.
        if (c.behind_other_bank) {
            cp = 2;
            ReleaseHandle(GetPelkChunk(50));
            cp = 1;
        }
        memory_pelk *sys = pelk[0];
        int buf = BufferOf(sys, 0);
        uint16_t w = sys->page_weight[buf];
        // The mask strips the bank bits at the top of the handle and leaves the number, which is
        // what tells whether the entry was reused.
        EXPECT_EQ(GetHandle(100) & 0x1fffffff, mine & 0x1fffffff) << c.what;
        EXPECT_EQ(sys->page_weight[buf], w + c.weight) << c.what;
        EXPECT_EQ(CheckLiveTable().problem, "") << c.what;
    }
}

TEST_F(Table, ZeroLengthRequestNeverReuses) {
    uint32_t h = GetPelkChunk(40);
    ReleaseHandle(h);
    // A request for no bytes does not take over a free chunk: number 1 stays at the head of the
    // chain and a fresh number 2 is issued.
    uint32_t n = GetHandle(0);
    EXPECT_EQ(n & 0x1fffffff, 2u);
    EXPECT_EQ(handle_first_free, 1u);
}

TEST_F(Table, OtherBanksChunksArePassedOverButBareEntriesAreTaken) {
    NewBank(2, 256, 4, 1);
    uint32_t c2 = GetPelkChunk(50); // bank 2
    ReleaseHandle(c2);
    // NewBank leaves the new bank current, so bank 1 has to be selected again before it asks for
    // space.
    cp = 1;
    uint32_t n = GetHandle(20);
    EXPECT_NE(n & 0x1fffffff, c2 & 0x1fffffff) << "bank 2's chunk is not bank 1's space";
    EXPECT_EQ(CheckLiveTable().chain, std::vector<uint32_t>{c2 & 0x1fffffff});
    cp = 2;
    uint32_t bare = GetHandle(0);
    ReleaseHandle(bare); // a number that owns nothing
    EXPECT_EQ(CheckLiveTable().chain, (std::vector<uint32_t>{bare & 0x1fffffff, c2 & 0x1fffffff}));
    cp = 1;
    // A bare entry has no space belonging to a bank, so its number can move: bank 2 gave it back
    // and bank 1 receives it under its own bank bits.
    EXPECT_EQ(GetHandle(20), BankBits(1) | (bare & 0x1fffffff));
    EXPECT_EQ(CheckLiveTable().chain, std::vector<uint32_t>{c2 & 0x1fffffff});
    EXPECT_EQ(CheckLiveTable().problem, "");
}

TEST_F(Table, ClearingABankTrimsTheTable) {
    NewBank(2, 256, 4, 1);
    for (int i = 1; i <= 7; i++)
        GetPelkChunk(10); // bank 2
    cp = 1;
    for (int i = 8; i <= 10; i++)
        GetPelkChunk(10);
    int32_t avail = pelk[0]->avail;
    ClearHandles();
    // The entries of bank 1 are the last three numbers, 8 to 10. Once freed they are cut off the
    // end, and the count falls from 10 to 7, bank 2's last number.
    EXPECT_EQ(handle_count, 7u);
    // top_handle does not fall with the count. It remembers how far table space has been taken, so
    // numbers up to 10 can be issued again without drawing on avail.
    EXPECT_EQ(top_handle, 10u);
    // Trimmed entries must leave the free chain as well, or it would lead to numbers beyond
    // handle_count.
    EXPECT_EQ(handle_first_free, PELK_FREE_END);
    for (uint32_t n = 8; n <= 10; n++) {
        EXPECT_EQ(+Entry(n).free, 0u);
        EXPECT_EQ(+Entry(n).length, 0);
    }
    EXPECT_EQ(GetHandle(0) & 0x1fffffff, 8u) << "trimmed numbers come back first";
    EXPECT_EQ(pelk[0]->avail, avail) << "and take no new space";
    EXPECT_EQ(CheckLiveTable().problem, "");
}

TEST_F(Table, AFreeChunkOfAnotherBankAtTheEndStopsTheTrim) {
    NewBank(2, 256, 4, 1);
    for (int i = 1; i <= 7; i++)
        GetPelkChunk(10);
    cp = 1;
    GetPelkChunk(10);
    GetPelkChunk(10);
    cp = 2;
    uint32_t ten = GetPelkChunk(10);
    ReleaseHandle(ten);
    cp = 1;
    ClearHandles();
    // The trim works back from the highest number. Number 10 is free but still holds bank 2's
    // space, so it stops there, and the freed 8 and 9 below it stay in the table.
    EXPECT_EQ(handle_count, 10u);
    // Each release goes to the head: 10 was freed first, then the clearing freed 8 and 9 in rising
    // order.
    EXPECT_EQ(CheckLiveTable().chain, (std::vector<uint32_t>{9, 8, 10}));
    EXPECT_EQ(+Entry(10).length, 10);
    EXPECT_EQ(CheckLiveTable().problem, "");
}

TEST_F(Table, ClearingMakesFreeChunksOfTheBankBare) {
    uint32_t a = GetPelkChunk(30);
    uint32_t b = GetPelkChunk(30);
    ReleaseHandle(a);
    NewBank(2, 256, 4, 1);
    GetPelkChunk(10); // number 3 keeps the table from being trimmed to 0
    cp = 1;
    ClearHandles();
    EXPECT_EQ(+Entry(a).length, 0);
    EXPECT_EQ(+Entry(b).length, 0);
    EXPECT_EQ(handle_count, 3u);
    // Number 1 was already in the chain and only loses its length; number 2 is released by the
    // clearing and goes in front of it.
    EXPECT_EQ(CheckLiveTable().chain, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(CheckLiveTable().problem, "");
}

TEST_F(Table, ClearingABankWithoutTableHandlesReleasesNothing) {
    // Entries of bank 2 left by a table bank, and bank 2 now gives out
    // direct handles (its slot set up again without compress_flag): the
    // entries lose their chunks and marks but, as the release does nothing
    // in such a bank, stay numbers in use.
    NewBank(2, 256, 4, 1);
    GetPelkChunk(10); // number 1
    GetVlarray(4, 4); // 2 the header, 3 its page list, 4 the page's rest (free)
    // Only the flag changes, so the entries made while bank 2 used the table are still there when
    // ClearHandles comes to them.
    pelk[2]->compress_flag = 0;
    ClearHandles();
    for (uint32_t n = 1; n <= 3; n++) {
        HandleList e = Entry(n);
        EXPECT_EQ(+e.length, 0) << n;
        EXPECT_EQ(e.address.vl, 0) << n;
        EXPECT_EQ(+e.free, 0u) << n;
    }
    // The chain's one member was number 4, and trimming it leaves the chain empty.
    EXPECT_EQ(handle_first_free, PELK_FREE_END);
    EXPECT_EQ(handle_count, 3u) << "only the free rest at the end is trimmed";
    EXPECT_EQ(CheckLiveTable().problem, "");
}

TEST_F(Table, ClearingTheSystemBankDoesNothing) {
    GetPelkChunk(10);
    // The system bank holds the table itself; with it current, the clearing leaves bank 1's entry
    // and the count as they were.
    cp = 0;
    ClearHandles();
    EXPECT_EQ(handle_count, 1u);
    EXPECT_EQ(+Entry(1).length, 10);
}

TEST_F(Table, ReleasingAnArrayFreesItsExistingDataPages) {
    uint32_t v = GetVlarray(200, 4); // recl 256: 64 records a page, npages 4
    // hdr points into a page buffer, so the header is locked while IndexPelk brings in data pages.
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    ASSERT_EQ(+hdr->npages, 4);
    IndexPelk(hdr, 0, 0);   // array page 0
    // With 64 records a page, record 130 falls in array page 130 / 64 = 2.
    IndexPelk(hdr, 130, 0); // array page 2; page 1 is never touched
    const uint8_t *pl = static_cast<const uint8_t *>(LockPelkAddrs(hdr->hplist, 0));
    uint16_t p0, p2;
    memcpy(&p0, pl, 2);
    // The page list holds a 2-byte page number for each array page, so the number for array page 2
    // is at byte 4.
    memcpy(&p2, pl + 4, 2);
    UnlockPelkAddrs(v);
    ReleaseHandle(v);
    std::vector<uint32_t> chain = CheckLiveTable().chain;
    // Array pages 1 and 3 were never touched and have no storage, so they add no chunk. The data
    // pages are freed in rising order and the header last, which puts the header first and page 2
    // before page 0.
    ASSERT_EQ(chain.size(), 4u); // header, page 2, page 0, and the rest of the first page
    EXPECT_EQ(chain[0], v & 0x1fffffff);
    EXPECT_EQ(Entry(v).address.vl, 1) << "the header's chunk keeps its mark";
    HandleList e2 = Entry(chain[1]), e0 = Entry(chain[2]);
    EXPECT_EQ(e2.address.index, p2);
    EXPECT_EQ(e0.address.index, p0);
    // A data page comes back as one chunk covering the whole page, without the array mark, so it
    // can serve ordinary requests.
    for (const HandleList &e : {e0, e2}) {
        EXPECT_EQ(e.address.offset, 0);
        EXPECT_EQ(e.address.id, 1);
        EXPECT_EQ(e.address.vl, 0);
        EXPECT_EQ(+e.length, 256);
    }
    EXPECT_EQ(CheckLiveTable().problem, "");
    EXPECT_EQ(CheckAllBanks(), "");
}

// A resize moves the header's bytes and then lets the old handle go as a
// release does: the array's data pages become free chunks of a page.
TEST_F(Table, ResizingAnArrayHeaderReleasesItsDataPagesToo) {
    uint32_t v = GetVlarray(200, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    IndexPelk(hdr, 0, 0);
    IndexPelk(hdr, 130, 0);
    const uint8_t *pl = static_cast<const uint8_t *>(LockPelkAddrs(hdr->hplist, 0));
    uint16_t p0, p2;
    memcpy(&p0, pl, 2);
    memcpy(&p2, pl + 4, 2);
    UnlockPelkAddrs(v);
    const uint32_t moved = ResizePelkChunk(v, sizeof(VLArray), 64);
    ASSERT_NE(moved, v);
    std::vector<uint16_t> page_chunks;
    for (uint32_t n : CheckLiveTable().chain) {
        const HandleList e = Entry(n);
        // The chain also holds other chunks, such as the old header's, which keeps its array mark.
        // Offset 0, a full 256 bytes and no mark pick out the data pages.
        if (e.address.offset == 0 && e.length == 256 && !e.address.vl)
            page_chunks.push_back(e.address.index);
    }
    EXPECT_EQ(page_chunks, (std::vector<uint16_t>{p2, p0}));
    EXPECT_EQ(CheckLiveTable().problem, "");
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Table, ReleaseOnADirectBankDoesNothing) {
    // Without the compress flag bank 2 gives direct handles even in this configuration, so neither
    // the chunk nor its release reaches the table.
    NewBank(2, 256, 4);
    uint32_t h = GetPelkChunk(10);
    ReleaseHandle(h);
    EXPECT_EQ(handle_first_free, PELK_FREE_END);
    EXPECT_EQ(handle_count, 0u);
}

TEST_F(Table, UnlockAllClearsEveryLockBitButNoPageLock) {
    NewBank(2, 256, 4, 1);
    uint32_t a = GetPelkChunk(10);
    cp = 1;
    uint32_t b = GetPelkChunk(10);
    LockPelkAddrs(a, 1);
    LockPelkAddrs(b, 1);
    // Bank 1 is current, yet the lock bit of bank 2's entry is cleared too. The page lock counts
    // in both banks stay at 1.
    UnlockPelkAll();
    EXPECT_EQ(Entry(a).address.lock, 0);
    EXPECT_EQ(Entry(b).address.lock, 0);
    EXPECT_EQ(pelk[1]->page_locks[BufferOf(pelk[1], 0)], 1);
    EXPECT_EQ(pelk[2]->page_locks[BufferOf(pelk[2], 0)], 1);
}

TEST_F(Table, AddressOfATableHandleCarriesItsBits) {
    uint32_t v = GetVlarray(4, 4);
    Vaddress a = GetHandleAddress(v);
    EXPECT_EQ(a.vl, 1);
    EXPECT_EQ(a.id, 1);
    LockPelkAddrs(v, 1);
    // The lock bit is kept in the table entry, so the caller's handle value stays the same through
    // locking and unlocking.
    EXPECT_EQ(GetHandleAddress(v).lock, 1);
    UnlockPelkAddrs(v);
    EXPECT_EQ(GetHandleAddress(v).lock, 0);
    // In a table bank MakeHandle records index, offset and length in a new entry and returns its
    // number, where a direct bank would return the address itself.
    uint32_t m = MakeHandle(3, 40, 12);
    HandleList e = Entry(m);
    EXPECT_EQ(e.address.index, 3);
    EXPECT_EQ(e.address.offset, 40);
    EXPECT_EQ(+e.length, 12);
}

// The ways the handle table ends the program. A release of a number that
// holds no live chunk is refused, a second release above all: it would loop
// the free chain.
FatalRow<Table> ReleaseOf(const char *failure, uint32_t handle, const char *message) {
    return {failure,
            [handle](Table &) -> std::function<void()> {
                GetPelkChunk(10);
                return [handle] { ReleaseHandle(handle); };
            },
            message};
}
const std::vector<FatalRow<Table>> kTableFatal = {
    ReleaseOf("ReleaseOfZero", 0, "!!! Error:  Attempt to release invalid handle '0'h.\n"),
    ReleaseOf("ReleaseOfNumberZero", BankBits(1), "!!! Error:  Attempt to release invalid handle '0'h.\n"),
    ReleaseOf("ReleaseBeyondTheTable", BankBits(1) | 0x1abcd,
              "!!! Error:  Attempt to release invalid handle 'abcd'h.\n"),
    ReleaseOf("ReleaseOfAnUnissuedNumber", BankBits(1) | 2,
              "!!! Error:  Attempt to release invalid handle '2'h.\n"),
    {"SecondRelease",
     [](Table &) -> std::function<void()> {
         uint32_t h = GetPelkChunk(10);
         ReleaseHandle(h);
         return [h] { ReleaseHandle(h); };
     },
     "!!! Error:  Attempt to release invalid handle '1'h.\n"},
    {"NoMoreHandlesAtTheEndOfTheSystemBank",
     [](Table &) -> std::function<void()> {
         // The table can reach 4096 system pages of 256 entries, so 1048575 is the last possible
         // number and the next request has to fail. Both counters are set so the table looks full
         // without issuing a million handles.
         handle_count = 4096u * 256 - 1;
         top_handle = handle_count;
         return [] { GetHandle(0); };
     },
     "!!! Error:  no more handles available.\n", nullptr,
     [] { handle_count = top_handle = 0; }}, // the table holds no entry really
};
PELK_FATAL_TABLE(TableFatal, Table, kTableFatal);

class NoSystemBank : public PelkTest {};

// Without the system bank the message names the bank that is missing, the
// system bank, whatever bank is current; numbers never issued are refused.
const std::vector<FatalRow<NoSystemBank>> kNoSystemBankFatal = {
    {"LocateHandle", [](NoSystemBank &) -> std::function<void()> { return [] { LocateHandle(1); }; },
     "!!! Error:  Bank 0 unallocated - LocateHandle."},
    {"GetHandle", [](NoSystemBank &) -> std::function<void()> { return [] { GetHandle(4); }; },
     "!!! Error:  GetHandle attempt on invalid bank 0.\n"},
    {"ChunkOfATableBank",
     [](NoSystemBank &) -> std::function<void()> {
         return [] {
             // Creating the table bank succeeds without a system bank. It is the first chunk that
             // fails, because it needs a number from the table.
             NewBank(1, 256, 2, 1);
             GetPelkChunk(8);
         };
     },
     "!!! Error:  GetHandle attempt on invalid bank 0.\n"},
    {"UnissuedNumberBeyondTheTable",
     [](NoSystemBank &) -> std::function<void()> {
         InitPelk(nullptr);
         GetHandle(0);
         // One issued handle opens only system page 0, while number 300 would lie in page 1, at
         // entry 300 - 256 = 44.
         return [] { LocateHandle(300); };
     },
     "!!! Error:  Handle number 300 lies beyond the handle table.\n", nullptr, [] { ClosePelk(); }},
};
PELK_FATAL_TABLE(NoSystemBankFatal, NoSystemBank, kNoSystemBankFatal);
#endif

} // namespace
