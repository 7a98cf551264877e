// locking_test.cc - locking and unlocking handles: pointers, weights and
// lock counts, the current bank on every return, pinned pages, array headers
// that lock their page list, and the errors for invalid or doubled locks.
#include <string.h>

#include "coreutil.h"

namespace {

class Locking : public CoreTest {};

TEST_F(Locking, PointerWeightAndLockCount) {
    memory_pelk *b = NewBank(1, 64, 2);
    uint32_t a = GetPelkChunk(10);
    uint32_t h = GetPelkChunk(20);
    EXPECT_EQ(h, Direct(1, 0, 10));
    uint16_t w = b->page_weight[0];
    uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(h, 0));
    EXPECT_EQ(p, b->page_buffer[0] + 10);
    EXPECT_EQ(b->page_weight[0], w + 1);
    EXPECT_EQ(b->page_locks[0], 0);
    EXPECT_EQ(LockPelkAddrs(h | 0x8000, 0), p) << "the lock bit of a direct handle is ignored";
    LockPelkAddrs(a, 1);
    EXPECT_EQ(b->page_locks[0], 1);
    EXPECT_EQ(UnlockPelkAddrs(a), 0);
    EXPECT_EQ(b->page_locks[0], 0);
    EXPECT_EQ(UnlockPelkAddrs(a), 0) << "an unlock without a lock is harmless";
    EXPECT_EQ(b->page_locks[0], 0);
}

TEST_F(Locking, DirectHandleLockedTwiceNeedsTwoUnlocks) {
    memory_pelk *b = NewBank(1, 64, 2);
    uint32_t h = GetPelkChunk(64);
    LockPelkAddrs(h, 1);
    LockPelkAddrs(h, 1);
    EXPECT_EQ(b->page_locks[0], 2);
    GetPelkChunk(64); // page 1 in buffer 1
    UnlockPelkAddrs(h);
    GetPelkChunk(64); // page 2 must take buffer 1: page 0 is still pinned
    EXPECT_EQ(BufferOf(b, 0), 0);
    EXPECT_EQ(BufferOf(b, 1), -1);
    UnlockPelkAddrs(h);
    GetPelkChunk(64);
    EXPECT_EQ(b->page_locks[0], 0);
    EXPECT_EQ(CheckAllBanks(), "");
}

// An unlock that follows its lock may skip finding the page again; it must
// still change only the count of the buffer that holds the page now. h and
// g share page 0, x is on page 1, y on page 2; two buffers.
TEST_F(Locking, UnlockAfterThePageMovedChangesNoOtherCount) {
    struct Case {
        const char *what;
        void (*between)(uint32_t g, uint32_t x, uint32_t y); // after LockPelkAddrs(h, 1)
        int page;      // whose buffer's count is checked after UnlockPelkAddrs(h)
        uint16_t want; // that count
    };
    const Case cases[] = {
        {"another handle took the page's last lock",
         [](uint32_t g, uint32_t, uint32_t) { UnlockPelkAddrs(g); }, 0, 0},
        {"the page was evicted and its buffer took a locked page",
         [](uint32_t g, uint32_t, uint32_t y) {
             UnlockPelkAddrs(g);
             LockPelkAddrs(y, 1); // page 1 is locked, so page 0 is the victim
         },
         2, 1},
        {"a flush emptied the buffers and a locked page came in",
         [](uint32_t, uint32_t x, uint32_t y) {
             UnlockPelkAddrs(x);
             FlushPelk();
             LockPelkAddrs(x, 0); // buffer 0 again
             LockPelkAddrs(y, 1); // into buffer 1, page 0's before the flush
         },
         2, 1},
    };
    for (const Case &c : cases) {
        memory_pelk *b = NewBank(1, 64, 2);
        uint32_t h = GetPelkChunk(16), g = GetPelkChunk(16), x = GetPelkChunk(64), y = GetPelkChunk(64);
        FlushPelk();
        LockPelkAddrs(x, 1);
        LockPelkAddrs(h, 0); // page 0 resident: the next lock takes the resident path
        LockPelkAddrs(h, 1);
        c.between(g, x, y);
        UnlockPelkAddrs(h);
        ASSERT_GE(BufferOf(b, c.page), 0) << c.what;
        EXPECT_EQ(b->page_locks[BufferOf(b, c.page)], c.want) << c.what;
        EXPECT_EQ(CheckAllBanks(), "") << c.what;
        FreeAllBanks();
    }
}

#ifndef PELK_DEBUG
// The inline unlock trusts the memo of the last lock while it names a bank.
// A bank that goes must take the memo with it: a new descriptor set up at
// the freed one's address would otherwise take the old lock for its own,
// and the unlock of the old handle would write into the freed tables.
TEST_F(Locking, ABankThatGoesLeavesNoLockMemo) {
    const struct {
        const char *what;
        void (*end)();
    } cases[] = {
        {"freed", [] { FreePelk(); }},
        {"detached", [] { DetachPelk(); }},
    };
    for (const auto &c : cases) {
        memory_pelk *b = NewBank(1, 64, 2);
        uint32_t h = GetPelkChunk(16);
        LockPelkAddrs(h, 1);
        ASSERT_EQ(pelk_lock_memo.bank, b) << c.what;
        c.end();
        EXPECT_EQ(pelk_lock_memo.bank, nullptr) << c.what;
        FreeAllBanks();
    }
}
#endif

TEST_F(Locking, CurrentBankIsRestoredOnEveryReturn) {
    NewBank(3, 64, 2);
    uint32_t h = GetPelkChunk(10);
    NewBank(1, 64, 2);
    ASSERT_EQ(cp, 1);
    LockPelkAddrs(h, 1);
    EXPECT_EQ(cp, 1);
    UnlockPelkAddrs(h);
    EXPECT_EQ(cp, 1);
    LockPelkAddrs(h, 1);
    cp = 3;
    FlushPelk();
    cp = 1;
    UnlockPelkAddrs(h); // its page is out now
    EXPECT_EQ(cp, 1);
}

TEST_F(Locking, ArrayHeaderLocksItsPageList) {
    memory_pelk *b = NewBank(1, 256, 4);
    uint32_t v = GetVlarray(500, 4); // npages 8
    VHandle vh;
    vh.h = v;
    ASSERT_EQ(vh.a.vl, 1);
    int hbuf = BufferOf(b, vh.a.index);
    ASSERT_EQ(b->page_locks[hbuf], 0);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    // Header and page list share a page here: two locks on it.
    EXPECT_EQ(b->page_locks[hbuf], 2);
    uint8_t *plist = b->page_buffer[hbuf] + GetHandleAddress(hdr->hplist).offset;
    EXPECT_EQ(+hdr->plist, dos_far_address(plist));
    EXPECT_NE(+hdr->plist, 0u);
    for (uint32_t i : {0u, 70u, 200u})
        IndexPelk(hdr, i, 1);
    EXPECT_EQ(b->mem_pages_used, 4);
    UnlockPelkAddrs(v);
    EXPECT_EQ(b->page_locks[hbuf], 0);
    for (int p = 1; p <= 3; p++) {
        int buf = BufferOf(b, p);
        ASSERT_GE(buf, 0);
        EXPECT_EQ(b->page_locks[buf], 0) << "data page " << p;
        EXPECT_EQ(b->page_weight[buf], 0) << "data page " << p;
    }
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Locking, PageListOnAnotherPageIsLockedToo) {
    memory_pelk *b = NewBank(1, 32, 4);
    uint32_t v = GetVlarray(40, 4); // header fills page 0; the 12-byte list goes to page 1
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    ASSERT_EQ(GetHandleAddress(v).index, 0);
    ASSERT_EQ(GetHandleAddress(+hdr->hplist).index, 1);
    int hb = BufferOf(b, 0), lb = BufferOf(b, 1);
    EXPECT_EQ(b->page_locks[hb], 1);
    EXPECT_EQ(b->page_locks[lb], 1);
    UnlockPelkAddrs(v);
    EXPECT_EQ(b->page_locks[hb], 0);
    EXPECT_EQ(b->page_locks[lb], 0);
}

#ifdef PELK_DEBUG
TEST_F(Locking, TableHandleLockBit) {
    NewBank(1, 64, 2, 1);
    uint32_t h = GetPelkChunk(10);
    for (int i = 0; i < 3; i++)
        LockPelkAddrs(h, 0);
    EXPECT_EQ(Entry(h).address.lock, 0) << "address-only locks take nothing";
    EXPECT_PELK_EXIT(UnlockPelkAddrs(h), "!!!Error:  Handle 20000001 already unlocked in unlock attempt.\n");
    LockPelkAddrs(h, 1);
    EXPECT_EQ(Entry(h).address.lock, 1);
    EXPECT_EQ(pelk[1]->page_locks[0], 1);
    EXPECT_PELK_EXIT(LockPelkAddrs(h, 1), "!!! Error:  Handle 20000001 already locked in lock attempt\n");
    UnlockPelkAddrs(h);
    EXPECT_EQ(Entry(h).address.lock, 0);
    EXPECT_EQ(pelk[1]->page_locks[0], 0);
}

TEST_F(Locking, FlushDropsLocksButKeepsLockBits) {
    memory_pelk *b = NewBank(1, 64, 2, 1);
    uint32_t h = GetPelkChunk(10);
    LockPelkAddrs(h, 1);
    FlushPelk();
    EXPECT_EQ(b->page_locks[0], 0);
    EXPECT_EQ(Entry(h).address.lock, 1);
    UnlockPelkAddrs(h); // clears the bit, finds the page out
    EXPECT_EQ(Entry(h).address.lock, 0);
    EXPECT_EQ(BufferOf(b, 0), -1);
}

#endif

// Direct handles of bank 2: a bank without pages, and a page index beyond
// its page table once it has page 0.
FatalRow<Locking> OutsideThePageTable(const char *failure, bool page0, std::function<void()> fatal,
                                      const char *message) {
    return {failure,
            [page0, fatal](Locking &) {
                NewBank(2, 64, 2);
                if (page0) {
                    GetPelkChunk(8);
                    EXPECT_NE(LockPelkAddrs(Direct(2, 0, 0), 0), nullptr) << "page 0 exists now";
                }
                return fatal;
            },
            message};
}

#ifdef PELK_DEBUG
// Bank 2 with pages 0 and 1, the debug checks of direct handles.
FatalRow<Locking> DirectInTwoPages(const char *failure, std::function<void()> fatal, const char *message) {
    return {failure,
            [fatal](Locking &) {
                NewBank(2, 64, 2);
                GetPelkChunk(64);
                GetPelkChunk(64);
                EXPECT_NE(LockPelkAddrs(Direct(2, 1, 0), 0), nullptr) << "next.index itself is valid";
                return fatal;
            },
            message};
}

// A table handle of bank 1 whose number was never issued.
FatalRow<Locking> UnissuedTableHandle(const char *failure, std::function<void()> fatal, const char *message) {
    return {failure,
            [fatal](Locking &) {
                NewBank(1, 64, 2, 1);
                GetPelkChunk(10);
                return fatal;
            },
            message};
}

// Handle 1 of bank 1 whose stored address is changed to page `index`, offset
// `offset`, then locked or unlocked.
FatalRow<Locking> StoredBeyondTheBank(const char *failure, uint16_t index, uint16_t offset, bool lock,
                                      const char *message) {
    return {failure,
            [=](Locking &) -> std::function<void()> {
                NewBank(1, 64, 2, 1);
                uint32_t h = GetPelkChunk(10);
                Vaddress a = LocateHandle(h)->address;
                a.index = index;
                a.offset = offset;
                LocateHandle(h)->address = a;
                if (lock)
                    return [h] { LockPelkAddrs(h, 0); };
                return [h] { UnlockPelkAddrs(h); };
            },
            message};
}
#endif

// The ways locking and unlocking end the program.
const std::vector<FatalRow<Locking>> kLockingFatal = {
    {"EveryBufferLockedOrPinned",
     [](Locking &) -> std::function<void()> {
         memory_pelk *b = NewBank(1, 64, 4);
         uint32_t h[5];
         for (int i = 0; i < 5; i++)
             h[i] = GetPelkChunk(64); // pages 0 to 4; page 0 is out
         for (int i = 1; i <= 3; i++)
             LockPelkAddrs(h[i], 1);
         int free_buf = BufferOf(b, 4);
         uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(h[0], 0));
         EXPECT_EQ(p, b->page_buffer[free_buf]) << "the unlocked buffer takes the page";
         EXPECT_EQ(BufferOf(b, 4), -1);
         LockPelkAddrs(h[0], 1);
         const uint32_t last = h[4];
         return [last] { LockPelkAddrs(last, 0); };
     },
     "!!! Page-Fault Error:  All pages locked.\n    Bank ID: 1\n"},
    OutsideThePageTable(
        "LockInABankWithoutPages", false, [] { LockPelkAddrs(Direct(2, 0, 0), 0); },
        "!!! Error:  Attempt to lock invalid handle '0'h.\n"),
    OutsideThePageTable(
        "UnlockInABankWithoutPages", false, [] { UnlockPelkAddrs(Direct(2, 0, 6)); },
        "!!! Error:  Attempt to unlock invalid handle '6'.\n"),
    OutsideThePageTable(
        "LockBeyondThePageTable", true, [] { LockPelkAddrs(Direct(2, 200, 0x1f), 1); },
        "!!! Error:  Attempt to lock invalid handle '1f'h.\n"),
    OutsideThePageTable(
        "UnlockBeyondThePageTable", true, [] { UnlockPelkAddrs(Direct(2, 200, 0x1f)); },
        "!!! Error:  Attempt to unlock invalid handle '31'.\n"),
#ifdef PELK_DEBUG
    DirectInTwoPages(
        "LockPastTheLastPage", [] { LockPelkAddrs(Direct(2, 2, 0), 0); },
        "!!! Error:  Attempt to lock invalid handle '0'h.\n"),
    DirectInTwoPages(
        "UnlockPastTheLastPage", [] { UnlockPelkAddrs(Direct(2, 2, 0)); },
        "!!! Error:  Attempt to unlock invalid handle '0'.\n"),
    DirectInTwoPages(
        "LockOfZero", [] { LockPelkAddrs(0, 0); }, "!!! Error:  Attempt to lock invalid handle '0'h.\n"),
    DirectInTwoPages(
        "UnlockOfZero", [] { UnlockPelkAddrs(0); }, "!!! Error:  Attempt to unlock invalid handle '0'.\n"),
    DirectInTwoPages(
        "LockInAnEmptySlot", [] { LockPelkAddrs(Direct(5, 0, 0), 0); },
        "!!! Error:  Invalid bank 5 in LockPelkAddrs.\n"),
    DirectInTwoPages(
        "UnlockInAnEmptySlot", [] { UnlockPelkAddrs(Direct(5, 0, 0)); },
        "!!! Error:  Invalid bank 5 in UnlockPelkAddrs.\n"),
    UnissuedTableHandle(
        "LockOfTableNumberZero", [] { LockPelkAddrs(BankBits(1), 0); },
        "!!! Error:  Attempt to lock invalid handle '0'h.\n"),
    UnissuedTableHandle(
        "UnlockOfTableNumberZero", [] { UnlockPelkAddrs(BankBits(1)); },
        "!!! Error:  Attempt to unlock invalid handle '0'.\n"),
    UnissuedTableHandle(
        "LockOfAnUnissuedNumber", [] { LockPelkAddrs(BankBits(1) | 2, 0); },
        "!!! Error:  Attempt to lock invalid handle '2'h.\n"),
    UnissuedTableHandle(
        "UnlockOfAnUnissuedNumber", [] { UnlockPelkAddrs(BankBits(1) | 2); },
        "!!! Error:  Attempt to unlock invalid handle '2'.\n"),
    UnissuedTableHandle(
        "LockBeyondTheTable", [] { LockPelkAddrs(BankBits(1) | 0x12345, 0); },
        "!!! Error:  Attempt to lock invalid handle '2345'h.\n"),
    UnissuedTableHandle(
        "UnlockBeyondTheTable", [] { UnlockPelkAddrs(BankBits(1) | 0x12345); },
        "!!! Error:  Attempt to unlock invalid handle '9029'.\n"),
    // The bank has only page 0; ten bytes from offset 60 overrun the page.
    StoredBeyondTheBank(
        "LockOfAStoredPageBeyondTheBank", 9, 0, true,
        "!!! Error:  Handle 20000001 of bank 1 points beyond the bank's pages (page 9, offset 0).\n"),
    StoredBeyondTheBank(
        "UnlockOfAStoredChunkOverrunningItsPage", 0, 60, false,
        "!!! Error:  Handle 20000001 of bank 1 points beyond the bank's pages (page 0, offset 60).\n"),
#endif
};
PELK_FATAL_TABLE(LockingFatal, Locking, kLockingFatal);

} // namespace
