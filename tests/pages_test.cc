// pages_test.cc - page buffers and page replacement: growing a bank page by
// page, lazy buffer allocation, the weights and the choice of victim,
// faulting pages back, the page-table growth, the 4096-page limit and the
// switch between read-write and read-only access.
#include <string.h>

#include "coreutil.h"

namespace {

class Pages : public CoreTest {
  public:
    // Bank 1 with four buffers holding pages 0 to 3; page p is filled with
    // the byte 'A' + p.
    memory_pelk *FourPages() {
        memory_pelk *b = NewBank(1, 64, 4);
        for (int p = 0; p < 4; p++) {
            int16_t buf = AddPelkBlock();
            memset(b->page_buffer[buf], 'A' + p, 64);
        }
        return b;
    }
    // Bytes of page p in the swap file (empty when the file is too short).
    std::vector<uint8_t> SwapPage(int p, int block = 64) {
        std::vector<uint8_t> f = ReadFile(Path("zzzswp1.zzz"));
        if (f.size() < static_cast<size_t>((p + 1) * block))
            return {};
        return std::vector<uint8_t>(f.begin() + p * block, f.begin() + (p + 1) * block);
    }
};

TEST_F(Pages, AddingPagesTakesBuffersInTurnThenEvicts) {
    memory_pelk *b = NewBank(1, 64, 4);
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(AddPelkBlock(), p);
        EXPECT_EQ(b->mem_pages_used, p + 1);
        EXPECT_EQ(b->mem_index[p], p);
        EXPECT_EQ(b->file_page_list[p], p);
        EXPECT_EQ(b->next.index, p);
        EXPECT_EQ(b->next.offset, 0);
        EXPECT_EQ(b->avail, 64);
        EXPECT_EQ(b->size, 64 * (p + 1));
        memset(b->page_buffer[p], 'A' + p, 64);
    }
    EXPECT_EQ(b->top_write, -1); // nothing reaches the file before an eviction
    // All weights 0: the lowest buffer goes, and its page reaches the file.
    EXPECT_EQ(AddPelkBlock(), 0);
    EXPECT_EQ(b->mem_pages_used, 4);
    EXPECT_EQ(b->file_page_list[0] & PELK_PAGE_OUT, PELK_PAGE_OUT);
    EXPECT_EQ(b->file_page_list[4], 0);
    EXPECT_EQ(b->mem_index[0], 4);
    EXPECT_EQ(SwapPage(0), std::vector<uint8_t>(64, 'A'));
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(b->page_buffer[0][i], 0) << "a new page is zero-filled";
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Pages, VictimAndWeightsAfterTheScan) {
    struct Case {
        uint16_t before[4];
        uint16_t locks[4];
        int victim;
        uint16_t after[4];
    } cases[] = {
        {{5, 3, 7, 2}, {0, 0, 0, 0}, 3, {4, 2, 6, 6}}, // (17 - 1) / 3 + 1
        {{0, 4, 4, 4}, {0, 0, 0, 0}, 0, {5, 3, 3, 3}}, // 12 / 3 + 1
        {{0, 1, 4, 4}, {0, 0, 0, 0}, 0, {4, 0, 3, 3}}, // weight 1 decays to 0; 9 / 3 + 1
        {{2, 2, 2, 2}, {0, 0, 0, 0}, 0, {3, 1, 1, 1}}, // ties keep the lowest
        {{1, 5, 3, 7}, {1, 0, 0, 0}, 2, {1, 4, 5, 6}}, // locked: counted, not decayed, not chosen
        {{0, 9, 9, 1}, {2, 1, 0, 0}, 3, {0, 9, 8, 7}}, // (19 - 0) / 3 + 1
    };
    for (const Case &c : cases) {
        memory_pelk *b = FourPages();
        for (int i = 0; i < 4; i++) {
            b->page_weight[i] = c.before[i];
            b->page_locks[i] = c.locks[i];
        }
        EXPECT_EQ(AddPelkBlock(), c.victim);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(b->page_weight[i], c.after[i]) << "buffer " << i;
        EXPECT_EQ(b->mem_index[c.victim], 4);
        EXPECT_EQ(SwapPage(c.victim), std::vector<uint8_t>(64, 'A' + c.victim));
        for (int i = 0; i < 4; i++)
            b->page_locks[i] = 0;
        EXPECT_EQ(CheckAllBanks(), "");
        FreePelk();
    }
}

TEST_F(Pages, FreeBuffersAreReusedFirstWithoutWriting) {
    memory_pelk *b = FourPages();
    FlushPelk();
    ASSERT_EQ(b->top_write, 3);
    std::vector<uint8_t> file = ReadFile(Path("zzzswp1.zzz"));
    // All buffers allocated and free: buffer 0 gets weight 10, nothing is written.
    cp = 1;
    EXPECT_EQ(FaultPage(2), 0);
    EXPECT_EQ(b->page_weight[0], 10);
    EXPECT_EQ(b->page_buffer[0][0], 'C');
    EXPECT_EQ(b->file_page_list[2], 0);
    EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), file);
    EXPECT_EQ(CheckAllBanks(), "");
}

// A full bank's scans stop reading page numbers once one has found no free
// buffer; a flush must bring them back, so that the buffers it emptied are
// reused first.
TEST_F(Pages, FreeBuffersAfterEvictionsAndAFlushAreReusedFirst) {
    memory_pelk *b = FourPages();
    AddPelkBlock(); // a scan: no buffer free
    AddPelkBlock();
    FlushPelk();
    std::vector<uint8_t> file = ReadFile(Path("zzzswp1.zzz"));
    cp = 1;
    for (int16_t want = 0; want < 4; want++) {
        EXPECT_EQ(FaultPage(want), want) << "the free buffers in turn";
        EXPECT_EQ(b->page_weight[want], 10);
    }
    EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), file) << "nothing written";
    EXPECT_EQ(FaultPage(4), 0) << "then the scan evicts again";
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Pages, FreeBufferAmongTheAllocatedBeatsANewOne) {
    memory_pelk *b = NewBank(1, 64, 4);
    AddPelkBlock();
    AddPelkBlock();
    FlushPelk();
    EXPECT_EQ(FaultPage(1), 0); // buffer 0 is free: no third buffer yet
    EXPECT_EQ(b->page_weight[0], 10);
    EXPECT_EQ(b->mem_pages_used, 2);
}

TEST_F(Pages, FaultingFindsResidentPagesAndReadsOthersBack) {
    memory_pelk *b = FourPages();
    b->page_weight[1] = b->page_weight[2] = b->page_weight[3] = 5;
    AddPelkBlock(); // page 4 takes buffer 0, page 0 goes out
    EXPECT_EQ(FaultPage(2), 2);
    EXPECT_EQ(last_page[1], 2);
    EXPECT_EQ(FaultPage(3), 3);
    EXPECT_EQ(last_page[1], 3);
    // Page 0 comes back into the least-weighted buffer and keeps its bytes.
    int16_t buf = FaultPage(0);
    EXPECT_EQ(b->mem_index[buf], 0);
    EXPECT_EQ(b->file_page_list[0], buf);
    EXPECT_EQ(last_page[1], buf);
    EXPECT_EQ(b->page_buffer[buf][0], 'A');
    EXPECT_EQ(b->page_buffer[buf][63], 'A');
    EXPECT_EQ(b->page_buffer[buf][64], 0) << "the byte past a buffer stays zero";
    EXPECT_EQ(CheckAllBanks(), "");
}

// Hooks that keep pages in memory and record a slot with bit 15 set, as the
// extended-memory store does.
std::vector<std::vector<uint8_t>> store(8);
void KeepWrite(memory_pelk *b, int16_t page, int16_t buf) {
    store[page].assign(b->page_buffer[buf], b->page_buffer[buf] + b->block_size);
    b->file_page_list[page] = static_cast<uint16_t>(PELK_PAGE_INXMS | (100 + page));
}
void KeepRead(memory_pelk *b, int16_t page, int16_t buf) {
    memcpy(b->page_buffer[buf], store[page].data(), b->block_size);
}

TEST_F(Pages, HooksMayRewriteTheEntryAndBit15Survives) {
    memory_pelk *b = NewBank(1, 64, 2);
    write_page = KeepWrite;
    read_page = KeepRead;
    AddPelkBlock();
    memset(b->page_buffer[0], 'x', 64);
    AddPelkBlock();
    AddPelkBlock(); // page 0 goes out through the hook
    EXPECT_EQ(b->file_page_list[0], PELK_PAGE_INXMS | PELK_PAGE_OUT | 100);
    int16_t buf = FaultPage(0);
    EXPECT_EQ(b->file_page_list[0], PELK_PAGE_INXMS | buf);
    EXPECT_EQ(b->page_buffer[buf][10], 'x');
    EXPECT_EQ(CheckAllBanks(), "");
    write_page = DiskWritePage;
    read_page = DiskReadPage;
}

TEST_F(Pages, ThreeBuffersWorkOnAndTheNextFaultRetries) {
    memory_pelk *b = NewBank(1, 64, 4);
    FailBufferAllocations({3});
    for (int p = 0; p < 3; p++)
        AddPelkBlock();
    EXPECT_EQ(AddPelkBlock(), 0); // no fourth buffer: page 0 is evicted
    EXPECT_EQ(b->mem_pages_used, 3);
    EXPECT_EQ(b->file_page_list[0] & PELK_PAGE_OUT, PELK_PAGE_OUT);
    EXPECT_EQ(AddPelkBlock(), 3); // the allocation is tried again and succeeds
    EXPECT_EQ(b->mem_pages_used, 4);
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Pages, PageTableGrowsByOneStep) {
    memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    b->block_size = 32;
    b->n_mem_pages = 2;
    b->n_file_pages = 3;
    b->bump_file_pages = 5;
    pelk[1] = b;
    ASSERT_EQ(AllocPelk(), 0);
    for (int p = 0; p < 3; p++)
        AddPelkBlock();
    EXPECT_EQ(b->n_file_pages, 3);
    AddPelkBlock(); // page 3 == n_file_pages
    EXPECT_EQ(b->n_file_pages, 8);
    EXPECT_EQ(b->file_page_list[3] & PELK_PAGE_OUT, 0);
    for (int p = 4; p < 8; p++)
        EXPECT_EQ(b->file_page_list[p], 0x7fff);
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Pages, ReadOnlyAccessWritesEverythingOnceAndThenNothing) {
    memory_pelk *b = NewBank(1, 64, 3); // four pages in three buffers
    for (int p = 0; p < 4; p++) {
        int16_t buf = AddPelkBlock();
        memset(b->page_buffer[buf], 'A' + p, 64);
    }
    b->page_locks[1] = 3;
    ChangeBankAccess(2);
    EXPECT_EQ(b->access_flag, 2);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(b->mem_index[i], 0x7fff);
        EXPECT_EQ(b->page_locks[i], 0);
        EXPECT_EQ(b->page_weight[i], 0);
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(SwapPage(i), std::vector<uint8_t>(64, 'A' + i));
    // Changes made now never reach the file.
    int16_t buf = FaultPage(0);
    memset(b->page_buffer[buf], 'z', 64);
    for (int p = 1; p < 4; p++)
        FaultPage(static_cast<int16_t>(p)); // page 3 evicts page 0 without writing it
    EXPECT_EQ(b->file_page_list[0] & PELK_PAGE_OUT, PELK_PAGE_OUT);
    EXPECT_EQ(SwapPage(0), std::vector<uint8_t>(64, 'A'));
    EXPECT_EQ(b->top_write, 3);
    // The same mode again changes nothing: no flush.
    int resident = BufferOf(b, 3);
    ChangeBankAccess(2);
    EXPECT_EQ(BufferOf(b, 3), resident);
    EXPECT_EQ(b->page_buffer[FaultPage(0)][0], 'A');
    EXPECT_EQ(CheckAllBanks(), "");
}

TEST_F(Pages, BackToReadWriteReopensTheFile) {
    memory_pelk *b = FourPages();
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 2), 0); // opened for reading only
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
    ChangeBankAccess(1);
    EXPECT_EQ(b->access_flag, 1);
    EXPECT_TRUE(FileExists(Path("zzzswp1.zrc"))) << "a writable bank carries a state file";
    int16_t buf = FaultPage(2);
    memset(b->page_buffer[buf], 'w', 64);
    FlushPelk();
    EXPECT_EQ(SwapPage(2), std::vector<uint8_t>(64, 'w'));
}

// The ways paging ends the program.
const std::vector<FatalRow<Pages>> kPagesFatal = {
    {"EveryBufferLocked",
     [](Pages &t) -> std::function<void()> {
         memory_pelk *b = t.FourPages();
         for (int i = 0; i < 4; i++)
             b->page_locks[i] = 1;
         return [] { AddPelkBlock(); };
     },
     "!!! Page-Fault Error:  All pages locked.\n    Bank ID: 1\n"},
    {"FewerThanThreeBuffers",
     [](Pages &) -> std::function<void()> {
         NewBank(1, 64, 4);
         FailBufferAllocations({2});
         AddPelkBlock();
         AddPelkBlock();
         return [] { AddPelkBlock(); };
     },
     "Can't allocate enough memory for Pelk paging - bank 1\n"},
    // Fewer buffers than the bank asked for, every one of them locked: the
    // all-pages-locked message, and a second line naming the shortage (more
    // memory would have given a free buffer).
    {"EveryBufferLockedWhenMemoryGaveFewer",
     [](Pages &) -> std::function<void()> {
         memory_pelk *b = NewBank(1, 64, 4);
         FailBufferAllocations({3});
         for (int p = 0; p < 3; p++)
             AddPelkBlock();
         for (int i = 0; i < 3; i++)
             b->page_locks[i] = 1;
         return [] { AddPelkBlock(); };
     },
     "!!! Page-Fault Error:  All pages locked.\n    Bank ID: 1\n"
     "    Only 3 of the 4 page buffers asked for could be allocated.\n"},
    {"PageBeyond4096",
     [](Pages &) -> std::function<void()> {
         memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
         b->block_size = 16;
         b->n_mem_pages = 2;
         b->n_file_pages = 4096;
         pelk[1] = b;
         EXPECT_EQ(AllocPelk(), 0);
         for (int p = 0; p < 4096; p++)
             AddPelkBlock();
         EXPECT_EQ(b->next.index, 4095);
         EXPECT_EQ(b->size, 4096 * 16);
         EXPECT_EQ(CheckAllBanks(), "");
         return [] { AddPelkBlock(); };
     },
     "!!! Error:  Bank 1 is full: a bank holds at most 4096 pages.\n"},
    {"FaultBeyondThePageTable",
     [](Pages &) -> std::function<void()> {
         NewBank(1, 64, 2);
         AddPelkBlock();
         return [] { FaultPage(100); };
     },
     "!!! Error:  Attempting to Fault page 100 beyond the page table of bank 1.\n"},
#ifdef PELK_DEBUG
    {"FaultInAnEmptySlot",
     [](Pages &) -> std::function<void()> {
         cp = 4;
         return [] { FaultPage(0); };
     },
     "!!! Error:  Attempting to Fault non-existent bank 4.\n"},
#endif
    {"ReopeningAMissingFile",
     [](Pages &t) -> std::function<void()> {
         NewBank(1, 64, 2);
         ChangeBankAccess(2);
         unlink(t.Path("zzzswp1.zzz").c_str());
         return [] { ChangeBankAccess(1); };
     },
     "",
     [] {
         return Lit("!!! Error:  Can't reopen " + TempRoot() + "/") + ".*" +
                Lit("/zzzswp1.zzz for writing - bank 1.\n");
     }},
};
PELK_FATAL_TABLE(PagesFatal, Pages, kPagesFatal);

} // namespace
