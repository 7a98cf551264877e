// vlarray_test.cc - variable-length arrays: header geometry, records and
// pages, growth by doubling, pages taken on first touch, the cursor copies,
// the unlock shortcut, and damaged headers read back from a page.
#include <string.h>

#include "coreutil.h"

namespace {

// Each test builds a small bank, makes an array with GetVlarray and locks its header, then reaches
// records through IndexPelk or the cursor copies and compares header fields, page list entries and
// lock counts with values worked out by hand. The fixture's two helpers look behind the returned
// pointers: a list entry leads to a bank page, and that page to its buffer. The header stays
// locked while a test uses its pointer, because an unlocked page may leave its buffer. Bank 1
// serves throughout, so element 1 of ipage and last_index is the one to watch. Inputs that end the
// program are checked through their messages, in the tests or in the table at the end.
class Arrays : public CoreTest {
  protected:
    // Array page n's bank page, read from the page list.
    uint16_t ListEntry(VLArray *hdr, int n) {
        // The list is fetched without a lock, so the pointer is used at once and the entry is
        // copied out before another call can move pages.
        const uint8_t *pl = static_cast<const uint8_t *>(LockPelkAddrs(hdr->hplist, 0));
        uint16_t v;
        memcpy(&v, pl + 2 * n, 2);
        return v;
    }
    // Pointer to byte `offset` of array page n.
    uint8_t *DataByte(memory_pelk *b, VLArray *hdr, int n, int offset) {
        // BufferOf gives a negative number for a page that is in no buffer, so call this only for
        // an array page that was just touched.
        return b->page_buffer[BufferOf(b, ListEntry(hdr, n))] + offset;
    }
};

TEST_F(Arrays, HeaderGeometry) {
    // The expected recl is block - block % size, and npages is nitems * size / recl + 1. For {100,
    // 50, 7} that is 100 - 2 = 98 and 350 / 98 + 1 = 4. The extra entry is there even when the
    // records fill their pages exactly: {32, 10, 3} gives 30 / 30 + 1 = 2.
    struct Case {
        uint16_t block;
        uint32_t nitems;
        int16_t size;
        int16_t recl, npages;
    } cases[] = {
        {4096, 100, 4, 4096, 1}, {32, 10, 3, 30, 2},   {64, 0, 4, 64, 1},
        {100, 50, 7, 98, 4},     {64, 16, 64, 64, 17}, {32, 65536, 32, 32, 1}, // 65537 pages cut to 16 bits
    };
    for (const Case &c : cases) {
        NewBank(1, c.block, 4);
        uint32_t v = GetVlarray(c.nitems, c.size);
        VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
        // The unary plus hands the macro a temporary value, where the bare field would be bound by
        // reference.
        EXPECT_EQ(+hdr->recl, c.recl) << c.block << "/" << c.size;
        EXPECT_EQ(+hdr->npages, c.npages) << c.block << "/" << c.size;
        EXPECT_EQ(+hdr->nitems, c.nitems);
        EXPECT_EQ(+hdr->size, c.size);
        EXPECT_EQ(+hdr->bank_id, 1);
        EXPECT_EQ(+hdr->max, 0xffffffffu);
        EXPECT_EQ(+hdr->current, 0xffffffffu);
        // A new array owns no data pages: its entries hold the 0x7fff mark until a record on that
        // page is first asked for.
        for (int n = 0; n < c.npages; n++)
            EXPECT_EQ(ListEntry(hdr, n), 0x7fff);
        UnlockPelkAddrs(v);
        // Bank 1 has to go before the next case sets it up again with another page size.
        FreePelk();
    }
}

TEST_F(Arrays, HundredRecordsOfFourBytesGrowByDoubling) {
    memory_pelk *b = NewBank(1, 4096, 4);
    uint32_t v = GetVlarray(100, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    uint32_t list = hdr->hplist;
    // The loop includes index 100: an index equal to nitems is still served without growth, and
    // 101 is the first to double the array.
    for (uint32_t i = 0; i <= 100; i++)
        ASSERT_NE(IndexPelk(hdr, i, 0), nullptr);
    EXPECT_EQ(+hdr->nitems, 100u);
    EXPECT_NE(IndexPelk(hdr, 101, 0), nullptr);
    EXPECT_EQ(+hdr->nitems, 200u);
    EXPECT_EQ(+hdr->npages, 1);
    EXPECT_EQ(+hdr->hplist, list) << "one page still suffices: the list is not moved";
    // With nitems at 200 the reach ends at 400, so 1024 is refused although array page 0 ends just
    // before it.
    EXPECT_EQ(IndexPelk(hdr, 1024, 0), nullptr) << "beyond twice nitems";
    // Index 400 is exactly twice 200 and 800 exactly twice 400, so each call doubles once. Only
    // then does 1024 come within reach; 1600 records need 6400 / 4096 + 1 = 2 list entries.
    ASSERT_NE(IndexPelk(hdr, 400, 0), nullptr);
    ASSERT_NE(IndexPelk(hdr, 800, 0), nullptr);
    EXPECT_EQ(+hdr->nitems, 800u);
    uint8_t *r = static_cast<uint8_t *>(IndexPelk(hdr, 1024, 0));
    EXPECT_EQ(+hdr->nitems, 1600u);
    EXPECT_EQ(+hdr->npages, 2);
    EXPECT_NE(+hdr->hplist, list) << "the list grew and moved";
    EXPECT_EQ(r, DataByte(b, hdr, 1, 0)) << "record 1024 opens array page 1";
    EXPECT_EQ(+hdr->max, 1024u);
    UnlockPelkAddrs(v);
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Arrays, RecordsNeverCrossAPage) {
    // A 16-byte page cannot hold the 28-byte header, so the header is the
    // test's own; the page list and the records are in the bank.
    memory_pelk *b = NewBank(1, 16, 4);
    // The hand-made fields follow the same geometry as GetVlarray: 10 * 3 / 15 + 1 = 3 pages, and
    // so 3 * 2 = 6 bytes of list.
    VLArray hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.npages = 3;
    hdr.nitems = 10;
    hdr.size = 3;
    hdr.recl = 15; // 16 - 16 % 3
    hdr.max = hdr.current = 0xffffffffu;
    hdr.bank_id = 1;
    hdr.hplist = GetPelkChunk(6);
    uint8_t *pl = static_cast<uint8_t *>(LockPelkAddrs(hdr.hplist, 1));
    // Entries are stored low byte first: 0xff stays in the low byte and the loop puts 0x7f in the
    // high one.
    memset(pl, 0xff, 6);
    for (int n = 0; n < 3; n++)
        pl[2 * n + 1] = 0x7f; // 0x7fff each
    // Five records fit in 15 bytes, so record 4 takes bytes 12 to 14 and is the last one on array
    // page 0.
    uint8_t *r4 = static_cast<uint8_t *>(IndexPelk(&hdr, 4, 0));
    EXPECT_EQ(r4, DataByte(b, &hdr, 0, 12));
    uint8_t *r5 = static_cast<uint8_t *>(IndexPelk(&hdr, 5, 0));
    EXPECT_EQ(r5, DataByte(b, &hdr, 1, 0)) << "record 5 opens array page 1";
    // Ten records of three bytes fill bytes 0 to 14 of both pages with 0xff, so a record laid
    // across a page end would show as a nonzero byte 15.
    for (uint32_t i = 0; i < 10; i++)
        memset(IndexPelk(&hdr, i, 0), 0xff, 3);
    EXPECT_EQ(*DataByte(b, &hdr, 0, 15), 0) << "the last byte holds no record";
    EXPECT_EQ(*DataByte(b, &hdr, 1, 15), 0);
    UnlockPelkAddrs(hdr.hplist);
}

// Page counts and array page numbers are 16-bit: 65537 list entries become
// one, and record 131072 (array page 131072) lands on array page 0.
TEST_F(Arrays, PageCountsAndPageNumbersAreCutTo16Bits) {
    NewBank(1, 32, 4);
    uint32_t v = GetVlarray(65536, 32);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    ASSERT_EQ(+hdr->npages, 1);
    // One 32-byte record fills a page, so record numbers and array page numbers are equal here.
    void *r0 = IndexPelk(hdr, 0, 0);
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(IndexPelk(hdr, 131072, 0), r0);
    EXPECT_EQ(+hdr->nitems, 131072u);
    EXPECT_EQ(+hdr->npages, 1) << "131073 cut to 16 bits: the list is not moved";
    // Record 1 is far below nitems but needs list entry 1, and a list of one entry has only entry
    // 0. The check on the page number stops the call before it reads past the list.
    EXPECT_PELK_EXIT(IndexPelk(hdr, 1, 0),
                     "!!! Error:  Array page 1 of bank 1 lies beyond its page list of 1 entries.\n");
    UnlockPelkAddrs(v);
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Arrays, EmptyArrayServesIndexZeroOnly) {
    NewBank(1, 64, 4);
    uint32_t v = GetVlarray(0, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    EXPECT_NE(IndexPelk(hdr, 0, 0), nullptr);
    // Twice zero is still zero, so an empty array can't grow; index 0 passes only because it
    // equals nitems, and 0 / 64 + 1 = 1 entry gives it a page.
    EXPECT_EQ(IndexPelk(hdr, 1, 0), nullptr);
    EXPECT_EQ(+hdr->nitems, 0u);
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, OutOfReachChangesNothingAndNearerDoubles) {
    NewBank(1, 64, 4);
    uint32_t v = GetVlarray(10, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    IndexPelk(hdr, 3, 0);
    // The reach is 2 * 10 = 20. A refused index must leave the size, max and last_index as they
    // were, even though a lock was asked for.
    EXPECT_EQ(IndexPelk(hdr, 21, 1), nullptr);
    EXPECT_EQ(+hdr->nitems, 10u);
    EXPECT_EQ(+hdr->npages, 1);
    EXPECT_EQ(+hdr->max, 3u);
    EXPECT_EQ(last_index[1], 3u);
    EXPECT_NE(IndexPelk(hdr, 20, 0), nullptr);
    EXPECT_EQ(+hdr->nitems, 20u);
    EXPECT_EQ(+hdr->npages, 2); // 80 / 64 + 1
    // Index 21 failed when nitems was 10; now that it is 20 the same index doubles the array to
    // 40.
    EXPECT_NE(IndexPelk(hdr, 21, 0), nullptr);
    EXPECT_EQ(+hdr->nitems, 40u);
    UnlockPelkAddrs(v);
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Arrays, FirstTouchTakesAWholePage) {
    memory_pelk *b = NewBank(1, 64, 4);
    uint32_t v = GetVlarray(40, 4); // header and list in page 0
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    IndexPelk(hdr, 0, 0);
    // One 4-byte record claims all 64 bytes: the bank moves on to page 1 and has nothing left to
    // give from it, so no chunk can share a page with records.
    EXPECT_EQ(b->next.index, 1);
    EXPECT_EQ(ListEntry(hdr, 0), 1);
    EXPECT_EQ(b->avail, 0);
    uint32_t c = GetPelkChunk(2);
    EXPECT_EQ(GetHandleAddress(c).index, 2) << "the next chunk starts a fresh page";
    // Records 0 to 15 share array page 0, so this access takes no new page and next.index stays at
    // 2.
    const uint8_t *r = static_cast<const uint8_t *>(IndexPelk(hdr, 7, 0));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r[i], 0) << "a record never written reads as zeros";
    EXPECT_EQ(b->next.index, 2);
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, MaxIsTheHighestIndexSoFar) {
    NewBank(1, 64, 4);
    uint32_t v = GetVlarray(10, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    // The order goes down as well as up, to show that touching a lower record leaves max alone.
    for (uint32_t i : {5u, 2u, 9u})
        IndexPelk(hdr, i, 0);
    EXPECT_EQ(+hdr->max, 9u);
    IndexPelk(hdr, 0, 0);
    EXPECT_EQ(+hdr->max, 9u);
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, CursorCopiesUseItsLow16Bits) {
    NewBank(1, 64, 4);
    uint32_t v = GetVlarray(10, 6);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    hdr->current = 0;
    EXPECT_EQ(VlarrayPut(hdr, "abcdef"), 0);
    hdr->current = 3;
    EXPECT_EQ(VlarrayPut(hdr, "ghijkl"), 0);
    // Get copies six bytes, so the seventh stays zero and ends the string.
    char out[7] = {};
    // 65536 is 0x10000 and its low 16 bits are 0, so record 0 comes back. Taken whole, the cursor
    // would lie beyond the reach of 20.
    hdr->current = 65536;
    EXPECT_EQ(VlarrayGet(hdr, out), 0);
    EXPECT_STREQ(out, "abcdef");
    hdr->current = 65536 + 3;
    EXPECT_EQ(VlarrayGet(hdr, out), 0);
    EXPECT_STREQ(out, "ghijkl");
    EXPECT_EQ(memcmp(IndexPelk(hdr, 3, 0), "ghijkl", 6), 0);
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, CursorOutOfReachCopiesNothing) {
    NewBank(1, 64, 4);
    uint32_t v = GetVlarray(2, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    char out[4] = {'k', 'e', 'e', 'p'};
#ifdef PELK_DEBUG
    // The cursor still has its initial 0xffffffff, whose low 16 bits are 65535, well beyond the
    // reach of 2 * 2 = 4. Debug builds end the program here; the others return 1.
    EXPECT_PELK_EXIT(VlarrayGet(hdr, out), "!!! Error:  No record 65535 in the array of bank 1.\n");
    EXPECT_PELK_EXIT(VlarrayPut(hdr, out), "!!! Error:  No record 65535 in the array of bank 1.\n");
#else
    EXPECT_EQ(VlarrayGet(hdr, out), 1);
    EXPECT_EQ(memcmp(out, "keep", 4), 0);
    // A put that fails must not grow the array either.
    EXPECT_EQ(VlarrayPut(hdr, out), 1);
    EXPECT_EQ(+hdr->nitems, 2u);
#endif
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, RecordLockIsGivenBackByItsUnlock) {
    memory_pelk *b = NewBank(1, 64, 4);
    uint32_t v = GetVlarray(40, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    IndexPelk(hdr, 3, 1);
    // ipage holds the buffer of the bank's most recent record access, so it has to be read before
    // another IndexPelk call replaces it.
    int buf = ipage[1];
    EXPECT_EQ(BufferOf(b, ListEntry(hdr, 0)), buf);
    EXPECT_EQ(last_index[1], 3u);
    EXPECT_EQ(b->page_locks[buf], 1);
    IndexPelk(hdr, 3, 1);
    EXPECT_EQ(b->page_locks[buf], 2);
    IndexPelkUnlock(hdr, 3);
    EXPECT_EQ(b->page_locks[buf], 1);
    IndexPelkUnlock(hdr, 3);
    // There were two locks and this is the third unlock, so the count must stop at zero.
    IndexPelkUnlock(hdr, 3);
    EXPECT_EQ(b->page_locks[buf], 0) << "never below zero";
    // Record 30 lies on array page 30 / 16 = 1, whose list entry still holds the unused mark.
    IndexPelkUnlock(hdr, 30); // its page was never made: nothing happens
    IndexPelkUnlock(hdr, 99); // above nitems
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, UnlockShortcutStaysWithItsArrayAndIndex) {
    memory_pelk *b = NewBank(1, 64, 6);
    uint32_t va = GetVlarray(100, 4), vb = GetVlarray(100, 4);
    VLArray *a = static_cast<VLArray *>(LockPelkAddrs(va, 1));
    VLArray *c = static_cast<VLArray *>(LockPelkAddrs(vb, 1));
    IndexPelk(a, 0, 1);
    int abuf = ipage[1];
    IndexPelk(c, 0, 1); // the same index in another array of the bank
    int cbuf = ipage[1];
    ASSERT_NE(abuf, cbuf);
    // Bank 1 now remembers index 0 with the buffer of array c. An unlock that compared only the
    // index would release c's lock and leave a's held.
    IndexPelkUnlock(a, 0);
    EXPECT_EQ(b->page_locks[abuf], 0);
    EXPECT_EQ(b->page_locks[cbuf], 1);
    IndexPelkUnlock(c, 0);
    EXPECT_EQ(b->page_locks[cbuf], 0);
    // Another index unlocked in between.
    IndexPelk(a, 0, 1);
    IndexPelk(a, 20, 1); // array page 1
    int a20 = ipage[1];
    // The bank last saw index 20, so the buffer for record 0 has to be looked up through the page
    // list.
    IndexPelkUnlock(a, 0);
    EXPECT_EQ(ipage[1], abuf) << "the slow path records the buffer it found";
    EXPECT_EQ(last_index[1], 20u) << "but not the index";
    // last_index matches 20 again, but ipage now names the buffer of record 0. Relying on the
    // index alone would leave a20 locked.
    IndexPelkUnlock(a, 20);
    EXPECT_EQ(b->page_locks[abuf], 0);
    EXPECT_EQ(b->page_locks[a20], 0);
    UnlockPelkAddrs(vb);
    UnlockPelkAddrs(va);
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Arrays, RecordsSurvivePaging) {
    memory_pelk *b = NewBank(1, 64, 3);
    uint32_t v = GetVlarray(20, 8);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    // Going up by one keeps each index within reach as nitems doubles from 20 to 40, 80 and 160.
    // At 8 records a page, 150 records fill 19 array pages, far more than the bank's three
    // buffers.
    for (uint32_t i = 0; i < 150; i++) {
        uint8_t *r = static_cast<uint8_t *>(IndexPelk(hdr, i, 0));
        ASSERT_NE(r, nullptr) << i;
        for (int k = 0; k < 8; k++)
            r[k] = static_cast<uint8_t>(i * 8 + k);
        ASSERT_EQ(CheckAllBanks(), "") << i;
    }
    EXPECT_GT(b->top_write, 5) << "the data went through the swap file";
    for (uint32_t i = 0; i < 150; i++) {
        // The pointer is fetched anew for each record, because a page read in may have taken the
        // buffer of an earlier one.
        const uint8_t *r = static_cast<const uint8_t *>(IndexPelk(hdr, i, 0));
        for (int k = 0; k < 8; k++)
            ASSERT_EQ(r[k], static_cast<uint8_t>(i * 8 + k)) << i;
    }
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, ThePlistSlotIsNeverTrusted) {
    NewBank(1, 64, 4);
    uint32_t v = GetVlarray(40, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    hdr->plist = 0xdeadbeef; // as after an attach: a stale far pointer
    // The record has to be found through hplist, since the plist value leads nowhere.
    uint8_t *r = static_cast<uint8_t *>(IndexPelk(hdr, 5, 1));
    ASSERT_NE(r, nullptr);
    r[0] = 42;
    IndexPelkUnlock(hdr, 5);
    UnlockPelkAddrs(v);
    // Unlocking and locking again is what gives the library the chance to rewrite plist.
    hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    EXPECT_NE(+hdr->plist, 0xdeadbeefu) << "locking stores the list's address again";
    EXPECT_EQ(*static_cast<uint8_t *>(IndexPelk(hdr, 5, 0)), 42);
    UnlockPelkAddrs(v);
}

TEST_F(Arrays, DamagedHeadersAreRefused) {
    NewBank(1, 64, 4);
    uint32_t v = GetVlarray(40, 4); // npages 3, list at 0:28
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    IndexPelk(hdr, 0, 0);
    // Each index is chosen to reach its check. At 16 records a page, index 20 needs list entry 1,
    // which npages 1 excludes; with recl 62, record 15 would span bytes 60 to 63, past the record
    // space.
    struct Case {
        void (*damage)(VLArray *);
        uint32_t index;
        const char *message;
    } cases[] = {
        {[](VLArray *h) { h->size = 0; }, 1,
         "!!! Error:  The array header in bank 1 is damaged: record size 0, record space 64.\n"},
        {[](VLArray *h) { h->recl = 0; }, 1,
         "!!! Error:  The array header in bank 1 is damaged: record size 4, record space 0.\n"},
        {[](VLArray *h) { h->recl = 200; }, 1,
         "!!! Error:  The array header in bank 1 is damaged: record size 4, record space 200.\n"},
        {[](VLArray *h) { h->recl = 62; }, 15, "record size 4 does not divide record space 62.\n"},
        {[](VLArray *h) { h->bank_id = 9; }, 1,
         "!!! Error:  An array header names bank 9, which is not allocated.\n"},
        {[](VLArray *h) { h->bank_id = 5; }, 1,
         "!!! Error:  An array header names bank 5, which is not allocated.\n"},
        {[](VLArray *h) { h->npages = 500; }, 1,
         "!!! Error:  The page list of an array in bank 1 lies beyond its chunk (500 entries at 0:28).\n"},
        {[](VLArray *h) { h->npages = 0; }, 1,
         "!!! Error:  The page list of an array in bank 1 lies beyond its chunk (0 entries at 0:28).\n"},
        {[](VLArray *h) { h->npages = 1; }, 20,
         "!!! Error:  Array page 1 of bank 1 lies beyond its page list of 1 entries.\n"},
        {[](VLArray *h) {
             // This overwrites entry 0, the one that index 1 uses.
             uint16_t far_page = 50;
             memcpy(LockPelkAddrs(h->hplist, 0), &far_page, 2);
         },
         1, "!!! Error:  The page list of an array in bank 1 names page 50 beyond the bank's pages.\n"},
    };
    // The damage is done inside the checked statement and does not carry over: the second case
    // expects record size 4 again, although the first set it to 0.
    for (const Case &c : cases) {
        EXPECT_PELK_EXIT(
            {
                c.damage(hdr);
                IndexPelk(hdr, c.index, 0);
            },
            c.message);
    }
    UnlockPelkAddrs(v);
}

#ifdef PELK_DEBUG
TEST_F(Arrays, TableArraysHandTheRestOfThePageBack) {
    // At 128 bytes a page the array needs 160 / 128 + 1 = 2 list entries, hence the 4 bytes of
    // list.
    memory_pelk *b = NewBank(1, 128, 4, 1);
    uint32_t v = GetVlarray(40, 4); // header 28, list 4: 96 bytes left
    EXPECT_EQ(v & 0x10000000u, 0u) << "the handle itself carries no mark";
    EXPECT_EQ(Entry(v).address.vl, 1);
    EXPECT_EQ(b->avail, 0);
    ASSERT_NE(handle_first_free, PELK_FREE_END);
    // The first free entry must describe bytes 32 to 127 of page 0, and without the array mark, so
    // that it can serve ordinary chunks.
    HandleList rest = Entry(handle_first_free);
    EXPECT_EQ(+rest.length, 96);
    EXPECT_EQ(rest.address.offset, 32);
    EXPECT_EQ(rest.address.index, 0);
    EXPECT_EQ(rest.address.vl, 0);
    uint32_t c = GetPelkChunk(20); // reuses that space
    EXPECT_EQ(GetHandleAddress(c).offset, 32);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
    // Record 39 starts at byte 156, which is offset 28 of array page 1, so the write also makes a
    // data page before the table is checked.
    memset(IndexPelk(hdr, 39, 1), 7, 4);
    IndexPelkUnlock(hdr, 39);
    UnlockPelkAddrs(v);
    EXPECT_EQ(CheckLiveTable().problem, "");
}
#else
TEST_F(Arrays, DirectArraysAreMarkedInTheHandle) {
    NewBank(1, 128, 4);
    uint32_t v = GetVlarray(40, 4);
    // The array mark is bit 0x10000000 of the handle itself here, and GetHandleAddress shows it as
    // vl.
    EXPECT_EQ(v & 0x10000000u, 0x10000000u);
    EXPECT_EQ(GetHandleAddress(v).vl, 1);
}
#endif

// An array of `items` records of `size` bytes asked of a bank of 64-byte
// pages.
FatalRow<Arrays> ArrayOf(const char *failure, uint32_t items, int16_t size, const char *message) {
    // Both closures capture by value, because they run after ArrayOf has returned and its
    // parameters are gone.
    return {failure,
            [=](Arrays &) -> std::function<void()> {
                // The bank is set up first and only the returned call is expected to fail. With
                // 64-byte pages, 1000 records of 4 bytes need 4000 / 64 + 1 = 63 entries, a list
                // of 126 bytes.
                NewBank(1, 64, 4);
                return [=] { GetVlarray(items, size); };
            },
            message};
}

// The ways arrays end the program.
const std::vector<FatalRow<Arrays>> kArraysFatal = {
    ArrayOf("RecordSizeZero", 4, 0, "!!! Error:  Invalid record size 0 for an array in bank 1.\n"),
    ArrayOf("RecordLargerThanAPage", 4, 65, "!!! Error:  Invalid record size 65 for an array in bank 1.\n"),
    // a page list larger than a page
    ArrayOf("PageListLargerThanAPage", 1000, 4, "!!! Error:  Chunk allocation larger than block_size.\n"),
#ifdef PELK_DEBUG
    // A header used after its page left its buffer reads whatever the buffer
    // holds now; zeros name bank 0, the system bank, which holds no arrays.
    // The damage is reported in the bank whose buffer holds the header.
    {"StaleHeaderIsReportedInItsOwnBank",
     [](Arrays &) -> std::function<void()> {
         NewBank(1, 128, 2, 1);
         uint32_t v = GetVlarray(4, 4);
         VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(v, 1));
         IndexPelk(hdr, 0, 0);
         // From here nothing holds the header's page in its buffer; the closure keeps only the raw
         // address.
         UnlockPelkAddrs(v);
         return [hdr] {
             FlushPelk();
             // Zeroing the bytes stands for a buffer that was reused, without having to force
             // another page into it.
             memset(hdr, 0, sizeof *hdr);
             IndexPelk(hdr, 0, 0);
         };
     },
     "!!! Error:  The array header in bank 1 is damaged: it names bank 0.\n"},
#endif
};
PELK_FATAL_TABLE(ArraysFatal, Arrays, kArraysFatal);

} // namespace
