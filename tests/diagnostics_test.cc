// diagnostics_test.cc - the handle check, the handle-table report and the
// page-table checker the other tests rely on.
#include <stdio.h>
#include <string.h>

#include <fstream>

#include "coreutil.h"

namespace {

// Builds small banks with NewBank and GetPelkChunk, then checks what CheckHandle, HandleDump and
// PelkCheckBank say about them. HandleDump's result comes back through hdump.rpt, which
// ReportLines reads after the dump. PELK_DEBUG chooses between the tests of the handle table and
// those of a build where handles are direct. The last test damages a sound bank one field at a
// time, compares the checker's message and repairs the bank before freeing it.
class Diagnostics : public CoreTest {
  protected:
    // A missing report gives an empty vector, so callers see it as a wrong line count.
    std::vector<std::string> ReportLines() {
        std::ifstream f(Path("hdump.rpt"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);)
            lines.push_back(l);
        return lines;
    }
};

TEST_F(Diagnostics, DirectHandlesUpToTheNewestPageAreValid) {
    NewBank(2, 64, 2);
    EXPECT_EQ(CheckHandle(Direct(2, 0, 0)), 0) << "a bank without pages";
    // A 64-byte chunk fills a whole page, so each call opens a new one.
    for (int i = 0; i < 4; i++)
        GetPelkChunk(64); // pages 0 to 3
    // Only the page decides: offset 0x7fff lies far outside a 64-byte page and still passes, as
    // does a handle with bit 0x8000 set. Page 3 is the newest, so page 4 is the first one refused.
    struct Case {
        uint32_t h;
        uint8_t valid;
    } cases[] = {
        {0, 0},
        {Direct(2, 0, 0), 1},
        {Direct(2, 3, 0x7fff), 1},
        {Direct(2, 2, 17) | 0x8000, 1},
        {Direct(2, 4, 0), 0},
        {Direct(2, 200, 0), 0},
        {Direct(3, 0, 0), 0}, // empty slot
        {Direct(7, 0, 0), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckHandle(c.h), c.valid) << std::hex << c.h;
}

TEST_F(Diagnostics, CheckReadsNoPage) {
    memory_pelk *b = NewBank(1, 64, 2);
    // Three full pages pass through two buffers, which pushes page 0 out of memory.
    for (int i = 0; i < 3; i++)
        GetPelkChunk(64);
    // The weights are copied before the check, because bringing page 0 back or touching a buffer
    // would show as a difference.
    std::vector<uint16_t> w(b->page_weight, b->page_weight + 2);
    CheckHandle(Direct(1, 0, 0));
    EXPECT_EQ(BufferOf(b, 0), -1);
    EXPECT_EQ(std::vector<uint16_t>(b->page_weight, b->page_weight + 2), w);
}

#ifdef PELK_DEBUG
TEST_F(Diagnostics, TableHandlesUpToTheCountAreValid) {
    NewBank(1, 64, 2, 1);
    for (int i = 0; i < 5; i++)
        GetPelkChunk(4);
    ASSERT_EQ(handle_count, 5u);
    for (uint32_t n = 1; n <= 5; n++)
        EXPECT_EQ(CheckHandle(BankBits(1) | n), 1) << n;
    // Number 6 is one past the count, and number 0 is refused even with valid bank bits.
    EXPECT_EQ(CheckHandle(BankBits(1) | 6), 0);
    EXPECT_EQ(CheckHandle(BankBits(1)), 0);
    EXPECT_EQ(CheckHandle(0), 0);
}

TEST_F(Diagnostics, DumpListsEveryNumberAndTheChain) {
    NewBank(1, 64, 2, 1);
    // The 10 and 20 byte chunks share page 0 at offsets 0 and 10. That leaves 34 bytes, too few
    // for 64, so the third chunk starts page 1.
    uint32_t a = GetPelkChunk(10);
    GetPelkChunk(20);
    uint32_t c = GetPelkChunk(64);
    LockPelkAddrs(c, 1);
    ReleaseHandle(a);
    NewBank(2, 64, 2, 1);
    uint32_t v = GetVlarray(4, 4);
    (void)v;
    HandleDump();
    std::vector<std::string> lines = ReportLines();
    // One line for the free start, then entries 0 to handle_count, hence the count plus 2.
    ASSERT_EQ(lines.size(), handle_count + 2);
    char expect[200];
    snprintf(expect, sizeof expect, "Free start: %lu", static_cast<unsigned long>(handle_first_free));
    EXPECT_EQ(lines[0], expect);
    EXPECT_EQ(lines[1], "Handle:     0, ID  0, Ad     0:    0, Lg     0, Lk 0, VL 0");
    // A released entry keeps its old address and length. It is alone on the chain, so its link is
    // the end mark 268435455.
    EXPECT_EQ(lines[2], "Handle:     1, ID  1, Ad     0:    0, Lg    10, Lk 0, VL 0, Free: 268435455");
    EXPECT_EQ(lines[3], "Handle:     2, ID  1, Ad     0:   10, Lg    20, Lk 0, VL 0");
    EXPECT_EQ(lines[4], "Handle:     3, ID  1, Ad     1:    0, Lg    64, Lk 1, VL 0");
    // The array takes 4 * 4 = 16 bytes for its elements plus 12 more. It gets number 4 while entry
    // 1 stays on the chain.
    EXPECT_EQ(lines[5], "Handle:     4, ID  2, Ad     0:    0, Lg    28, Lk 0, VL 1");
    for (uint32_t n = 0; n <= handle_count; n++) {
        HandleList e = Entry(n);
        bool linked = lines[n + 1].find(", Free: ") != std::string::npos;
        EXPECT_EQ(linked, +e.free != 0) << lines[n + 1];
    }
}

TEST_F(Diagnostics, DumpOfAnEmptyTable) {
    HandleDump();
    EXPECT_EQ(ReportLines(), (std::vector<std::string>{
                                 "Free start: 268435455",
                                 "Handle:     0, ID  0, Ad     0:    0, Lg     0, Lk 0, VL 0",
                             }));
}

// Derives from PelkTest directly, so bank 0 is still unallocated when the dump looks for the
// table.
class DumpAlone : public PelkTest {};

TEST_F(DumpAlone, DumpNeedsTheSystemBank) {
    handle_first_free = PELK_FREE_END;
    EXPECT_PELK_EXIT(HandleDump(), "!!! Error:  Bank 0 unallocated - LocateHandle.");
}
#else
TEST_F(Diagnostics, ReleaseTreatsEveryHandleAsDirect) {
    NewBank(1, 64, 2, 1); // compress_flag has no table behind it here
    uint32_t h = GetPelkChunk(4);
    EXPECT_EQ(CheckHandle(h), 1);
    // The 4-byte chunk opened page 0 only, so page 1 does not exist yet.
    EXPECT_EQ(CheckHandle(Direct(1, 1, 0)), 0);
}

TEST_F(Diagnostics, ReleaseDumpWritesNothing) {
    NewBank(1, 64, 2);
    GetPelkChunk(4);
    HandleDump();
    EXPECT_FALSE(FileExists(Path("hdump.rpt")));
}
#endif

// Each way of breaking the page tables is caught by the checker.
TEST_F(Diagnostics, CheckerFindsBrokenTables) {
    // Each change breaks one rule of the bank set up below. For example, offset 50 plus the 24
    // bytes left is 74, beyond the 64-byte block; page 5 naming buffer 1 clashes with that buffer
    // holding page 1.
    struct Case {
        void (*breakit)(memory_pelk *);
        const char *why;
    } cases[] = {
        {[](memory_pelk *b) { b->file_page_list[0] = 1; }, "a buffer's page entry names another buffer"},
        {[](memory_pelk *b) { b->file_page_list[0] |= PELK_PAGE_OUT; },
         "a buffer's page entry says it is in no buffer"},
        {[](memory_pelk *b) { b->file_page_list[5] = 1; }, "a resident page names a buffer holding another"},
        {[](memory_pelk *b) { b->file_page_list[5] = 3; }, "a resident page names an unallocated buffer"},
        {[](memory_pelk *b) { b->mem_index[1] = 0; }, "a buffer's page entry names another buffer"},
        {[](memory_pelk *b) { b->mem_index[1] = 500; }, "a buffer holds a page beyond the page table"},
        {[](memory_pelk *b) { b->mem_pages_used = 5; }, "mem_pages_used outside 0 to n_mem_pages"},
        {[](memory_pelk *b) { b->avail = 65; }, "avail outside 0 to block_size"},
        {[](memory_pelk *b) { b->next.offset = 50; }, "next.offset + avail beyond block_size"},
        {[](memory_pelk *b) { b->next.index = 200; }, "next.index at or beyond n_file_pages"},
        {[](memory_pelk *b) { b->page_buffer[2] = b->page_buffer[0]; },
         "a buffer beyond mem_pages_used has memory"},
        {[](memory_pelk *b) {
             // Buffer 1 is freed consistently, with its page marked out as well, so that the
             // leftover lock is the only thing wrong.
             b->mem_index[1] = 0x7fff;
             b->file_page_list[1] |= PELK_PAGE_OUT;
             b->page_locks[1] = 1;
         },
         "a free buffer holds locks"},
    };
    for (const Case &c : cases) {
        memory_pelk *b = NewBank(1, 64, 4);
        GetPelkChunk(64);
        GetPelkChunk(40); // pages 0 and 1 in buffers 0 and 1, 24 bytes left
        ASSERT_EQ(PelkCheckBank(b), nullptr);
        // The structure copy keeps counters and pointers but not the arrays they point to, so
        // those entries are saved separately.
        memory_pelk saved = *b;
        uint16_t fpl[8], mi[2], locks[2];
        memcpy(fpl, b->file_page_list, sizeof fpl);
        memcpy(mi, b->mem_index, sizeof mi);
        memcpy(locks, b->page_locks, sizeof locks);
        uint8_t *buf2 = b->page_buffer[2];
        c.breakit(b);
        const char *why = PelkCheckBank(b);
        // A failed expectation does not leave the loop, so the tables are still repaired below.
        EXPECT_STREQ(why, c.why);
        memcpy(b->file_page_list, fpl, sizeof fpl);
        memcpy(b->mem_index, mi, sizeof mi);
        memcpy(b->page_locks, locks, sizeof locks);
        // Must be restored before FreePelk, since one case makes buffers 0 and 2 share the same
        // memory.
        b->page_buffer[2] = buf2;
        *b = saved;
        ASSERT_EQ(PelkCheckBank(b), nullptr);
        FreePelk();
    }
}

} // namespace
