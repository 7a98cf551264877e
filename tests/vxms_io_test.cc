// vxms_io_test.cc - the XMS page store on real banks over the emulated
// driver: numbering and geometry, the handle list, reads taking numbers,
// flushes, clean-up, a bank attached again, the exhausted store and its
// limits, failed moves, the debug address test, and a randomized run checked
// against a plain model of every page.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "coreutil.h"
#include "dosfile.h"
#include "pelkint.h"
#include "xmsdrv.h"

// Internal to the store, reached here to drive the flush hook alone.
extern Ext_Xms *xms_rec;
void XMS_Write0(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index);

namespace {

using Bytes = std::vector<uint8_t>;
using Model = std::vector<Bytes>; // page index -> contents

Bytes Pattern(uint16_t bs, uint32_t tag) {
    Bytes b(bs);
    for (uint32_t i = 0; i < bs; i++)
        b[i] = static_cast<uint8_t>(tag * 131 + i * 7 + (i >> 8) + (tag >> 8));
    return b;
}

uint8_t *PagePtr(int id, int page, uint8_t lock = 0) {
    return static_cast<uint8_t *>(LockPelkAddrs(Direct(id, page, 0), lock));
}

// Adds a page to bank id filled with the pattern of `tag`; records it.
int AddPage(int id, Model &model, uint32_t tag) {
    cp = static_cast<int8_t>(id);
    int16_t b = AddPelkBlock();
    memory_pelk *bank = pelk[id];
    int page = bank->next.index;
    Bytes want = Pattern(bank->block_size, tag);
    memcpy(bank->page_buffer[b], want.data(), want.size());
    if (static_cast<int>(model.size()) <= page)
        model.resize(page + 1);
    model[page] = want;
    return page;
}

// A read of extended memory into a registered probe.
Bytes ReadXms(uint16_t handle, uint32_t offset, uint32_t len) {
    static uint8_t probe[32768];
    static XMM_Move m;
    dos_far_register(probe, sizeof probe);
    dos_far_register(&m, sizeof m);
    m.Length = len;
    m.SourceHandle = handle;
    m.SourceOffset = offset;
    m.DestHandle = 0;
    m.DestOffset = dos_far_address(probe);
    if (XMM_MoveExtended(&m) != 1)
        return Bytes();
    return Bytes(probe, probe + len);
}

// Contents of XMS page n of a bank.
Bytes Place(const memory_pelk *bank, int n) {
    const Ext_Xms *rec = bank->ext_rec;
    int ppb = rec->pages_per_block;
    if (n / ppb >= rec->group_count)
        return Bytes();
    return ReadXms(static_cast<uint16_t>(rec->group[n / ppb]),
                   static_cast<uint32_t>(n % ppb) * bank->block_size, bank->block_size);
}

Bytes SwapPage(const memory_pelk *bank, int page) {
    Bytes b(bank->block_size);
    int32_t got = dos_read_at(bank->swap_file, static_cast<uint32_t>(page) * bank->block_size, b.data(),
                              bank->block_size);
    if (got != bank->block_size)
        return Bytes();
    return b;
}

void PutSwapPage(const memory_pelk *bank, int page, const Bytes &b) {
    ASSERT_EQ(dos_write_at(bank->swap_file, static_cast<uint32_t>(page) * bank->block_size, b.data(),
                           bank->block_size),
              bank->block_size);
}

// Empty when every page entry of bank id tells the truth about where the
// page's latest contents are, and those contents equal the model.
std::string Truth(int id, const Model &model) {
    const memory_pelk *b = pelk[id];
    if (const char *why = PelkCheckBank(b))
        return why;
    const Ext_Xms *rec = b->ext_rec;
    std::set<int> places;
    bool any_in_xms = false;
    for (int i = 0; i < b->n_file_pages; i++) {
        const uint16_t e = b->file_page_list[i];
        const std::string at = "page " + std::to_string(i) + " (entry " + std::to_string(e) + "): ";
        if (i >= static_cast<int>(model.size())) {
            if (e != PELK_PAGE_UNUSED)
                return at + "an unused entry changed";
            continue;
        }
        const Bytes &want = model[i];
        int n = -1;
        if (!(e & PELK_PAGE_OUT)) {
            const int s = e & PELK_PAGE_SLOT;
            if (memcmp(b->page_buffer[s], want.data(), want.size()) != 0)
                return at + "buffer differs";
            if (e & PELK_PAGE_INXMS) {
                if (!rec)
                    return at + "bit 15 without a record";
                n = rec->paged_in[s];
            }
        } else if (e & PELK_PAGE_INXMS) {
            if (!rec)
                return at + "bit 15 without a record";
            n = e & PELK_PAGE_SLOT;
            if (n < 1 || n > rec->last_page)
                return at + "number never handed out";
            if (Place(b, n) != want)
                return at + "place differs";
        } else if (SwapPage(b, i) != want) {
            return at + "swap file differs";
        }
        if (n >= 0) {
            any_in_xms = true;
            if (n < 1 || n > rec->last_page)
                return at + "number never handed out";
            if (!places.insert(n).second)
                return at + "place owned twice";
        }
    }
    if (rec) {
        if (rec->kill_xms && any_in_xms)
            return "kill_xms while a page owns a place";
        if (rec->last_page > 16383)
            return "number beyond 14 bits";
        if (rec->group_count && rec->last_page / rec->pages_per_block >= rec->group_count)
            return "number beyond the blocks held";
    }
    return "";
}

void ExpectPagesRead(int id, const Model &model) {
    for (size_t p = 0; p < model.size(); p++) {
        uint8_t *ptr = PagePtr(id, static_cast<int>(p));
        ASSERT_EQ(memcmp(ptr, model[p].data(), model[p].size()), 0) << "page " << p;
    }
}

int CountEntries(const memory_pelk *b, int npages, uint16_t mask, uint16_t value) {
    int n = 0;
    for (int i = 0; i < npages; i++)
        if ((b->file_page_list[i] & mask) == value)
            n++;
    return n;
}

// Page whose entry is 0xC000 + n, or -1.
int PageWithNumber(const memory_pelk *b, int npages, int n) {
    for (int i = 0; i < npages; i++)
        if (b->file_page_list[i] == 0xc000 + n)
            return i;
    return -1;
}

// First page whose contents live at a place only, or -1.
int PageHeldInXms(const memory_pelk *b, int npages) {
    for (int i = 0; i < npages; i++)
        if ((b->file_page_list[i] & 0xc000) == 0xc000)
            return i;
    return -1;
}

uint8_t fail_into_xms(uint16_t source, uint16_t dest) {
    return source == 0 && dest != 0 ? 0xa9 : 0;
}
uint8_t fail_out_of_xms(uint16_t source, uint16_t dest) {
    return source != 0 && dest == 0 ? 0xa9 : 0;
}

class XmsStoreTest : public CoreTest {
  protected:
    void TearDown() override {
        xms_emu_move_fault(nullptr);
        CoreTest::TearDown();
        EXPECT_EQ(xms_emu_blocks_in_use(), 0u) << "freeing the banks released every block";
    }

  public:
    memory_pelk *Bank(int id, uint16_t bs, uint16_t buffers) {
        memory_pelk *b = NewBank(id, bs, buffers);
        cp = static_cast<int8_t>(id);
        return b;
    }
};

TEST_F(XmsStoreTest, NumbersFixBlockAndOffset) {
    const struct {
        uint16_t bs;
        int ppb;
        struct {
            int n, block;
            uint32_t offset;
        } places[3];
    } cases[] = {
        {4096, 48, {{1, 0, 4096}, {47, 0, 47 * 4096}, {48, 1, 0}}},
        {2560, 78, {{1, 0, 2560}, {77, 0, 77 * 2560}, {78, 1, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bs);
        XmsOn(4096, 32);
        memory_pelk *b = Bank(1, c.bs, 2);
        ASSERT_EQ(ext_init, 1);
        ASSERT_EQ(b->ext_rec->pages_per_block, c.ppb);
        Model model;
        AddPage(1, model, 0);
        AddPage(1, model, 1);
        // Every further page evicts one that has never had a place.
        for (int k = 1; k <= c.ppb; k++) {
            AddPage(1, model, static_cast<uint32_t>(k + 1));
            ASSERT_EQ(b->ext_rec->last_page, k);
            ASSERT_EQ(b->ext_rec->group_count, k < c.ppb ? 1 : 2) << "after number " << k;
        }
        for (const auto &pl : c.places) {
            int page = PageWithNumber(b, static_cast<int>(model.size()), pl.n);
            ASSERT_GE(page, 0) << pl.n;
            Bytes got = ReadXms(static_cast<uint16_t>(b->ext_rec->group[pl.block]), pl.offset, c.bs);
            EXPECT_EQ(got, model[page]) << "number " << pl.n;
        }
        ASSERT_EQ(Truth(1, model), "");
        ExpectPagesRead(1, model);
        FreePelk();
    }
}

TEST_F(XmsStoreTest, HandleListGrowsFiveAtATime) {
    static std::vector<size_t> requests;
    pelk_heap_fails = [](int kind, size_t size) {
        if (kind == PELK_HEAP_GUARDED)
            requests.push_back(size);
        return 0;
    };
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 32768, 2); // 6 pages a block
    Model model;
    AddPage(1, model, 0);
    AddPage(1, model, 1);
    std::map<int, size_t> grown; // blocks held -> list bytes requested on obtaining the last
    int tag = 2;
    while (b->ext_rec->group_count < 11) {
        uint8_t before = b->ext_rec->group_count;
        requests.clear();
        AddPage(1, model, static_cast<uint32_t>(tag++));
        if (b->ext_rec->group_count != before)
            for (size_t r : requests)
                if (r % 2 == 0 && r <= 40)
                    grown[b->ext_rec->group_count] = r;
    }
    pelk_heap_fails = nullptr;
    EXPECT_EQ(grown.count(5), 0u);
    EXPECT_EQ(grown[6], 20u) << "the 6th block enlarges the list to 10 entries";
    EXPECT_EQ(grown[11], 30u) << "the 11th to 15";
    for (int j = 0; j < 11; j++)
        EXPECT_EQ(XMM_GetHandleLength(static_cast<uint16_t>(b->ext_rec->group[j])), 200);
    ASSERT_EQ(Truth(1, model), "");
}

TEST_F(XmsStoreTest, PageKeepsItsNumberWhenWrittenAgain) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 2);
    Model model;
    AddPage(1, model, 0);
    AddPage(1, model, 1);
    PagePtr(1, 1, 1);
    AddPage(1, model, 2); // page 0 goes out: number 1
    ASSERT_EQ(b->file_page_list[0], 0xc001);
    UnlockPelkAddrs(Direct(1, 1, 0));
    PagePtr(1, 2, 1);
    uint8_t *p0 = PagePtr(1, 0); // page 1 goes out: number 2; page 0 comes back
    ASSERT_EQ(b->file_page_list[1], 0xc002);
    EXPECT_EQ(b->file_page_list[0] & 0xc000, 0x8000) << "resident with its place";
    memset(p0, 0x5c, 100);
    memset(model[0].data(), 0x5c, 100);
    PagePtr(1, 1); // page 0 goes out again
    EXPECT_EQ(b->file_page_list[0], 0xc001);
    EXPECT_EQ(b->ext_rec->last_page, 2);
    EXPECT_EQ(b->ext_rec->group_count, 1);
    EXPECT_EQ(xms_emu_blocks_in_use(), 1u);
    EXPECT_EQ(Place(b, 1), model[0]);
    UnlockPelkAddrs(Direct(1, 2, 0));
    ASSERT_EQ(Truth(1, model), "");
}

TEST_F(XmsStoreTest, ReadOfPageWithoutPlaceTakesANumber) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 2);
    Model model;
    AddPage(1, model, 0);
    AddPage(1, model, 1);
    PagePtr(1, 1, 1);
    xms_emu_move_fault(fail_into_xms);
    AddPage(1, model, 2); // page 0's move fails: it goes to the swap file
    xms_emu_move_fault(nullptr);
    EXPECT_EQ(b->file_page_list[0] & 0xc000, 0x4000);
    EXPECT_EQ(SwapPage(b, 0), model[0]);
    EXPECT_EQ(b->ext_rec->last_page, 1);
    ASSERT_EQ(Truth(1, model), "");

    UnlockPelkAddrs(Direct(1, 1, 0));
    PagePtr(1, 2, 1);
    PagePtr(1, 0); // page 1 out (number 2), page 0 in from the swap file (number 3)
    EXPECT_EQ(b->ext_rec->last_page, 3);
    int s = BufferOf(b, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(b->file_page_list[0], s) << "no bit 15 for a page read from the swap file";
    EXPECT_EQ(b->ext_rec->paged_in[s], 3);
    PagePtr(1, 1); // page 0 out: yet another number
    EXPECT_EQ(b->file_page_list[0], 0xc004);
    UnlockPelkAddrs(Direct(1, 2, 0));
    ASSERT_EQ(Truth(1, model), "");
    ExpectPagesRead(1, model);
}

TEST_F(XmsStoreTest, StoreStaysOffWithoutAUsableDriver) {
    const struct {
        const char *what;
        XmsSettings machine;
    } cases[] = {{"no driver", {false, 0, 0, false}}, {"VDISK", {true, 4096, 32, true}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xms_emu_configure(c.machine);
        memory_pelk *b = Bank(1, 4096, 2);
        EXPECT_EQ(ext_init, 0);
        EXPECT_EQ(write_page, DiskWritePage);
        EXPECT_EQ(read_page, DiskReadPage);
        EXPECT_EQ(ext_flush_pages, nullptr);
        EXPECT_EQ(b->ext_rec, nullptr);
        // A later set-up tries again.
        XmsOn(4096, 32);
        memory_pelk *b2 = Bank(2, 4096, 2);
        EXPECT_EQ(ext_init, 1);
        EXPECT_EQ(write_page, XMS_WritePage);
        EXPECT_EQ(ext_clean_up, XMS_Cleanup);
        EXPECT_NE(b2->ext_rec, nullptr);
        Model m1, m2;
        for (int i = 0; i < 5; i++)
            AddPage(1, m1, static_cast<uint32_t>(i));
        for (int i = 0; i < 5; i++)
            AddPage(2, m2, static_cast<uint32_t>(i + 50));
        EXPECT_EQ(CountEntries(b, 5, 0x8000, 0x8000), 0) << "the first bank has no record";
        EXPECT_GT(CountEntries(b2, 5, 0x8000, 0x8000), 0);
        ASSERT_EQ(Truth(1, m1), "");
        ASSERT_EQ(Truth(2, m2), "");
        FreeAllBanks();
        ResetLibraryGlobals();
#ifdef PELK_DEBUG
        XmsOff();
        InitPelk(nullptr);
        cp = 1;
#endif
    }
}

TEST_F(XmsStoreTest, FirstBlockRequestFailingMeansSwapFileOnly) {
    XmsOn(100, 32); // less than one 200 KB block
    memory_pelk *b = Bank(1, 4096, 2);
    Ext_Xms *rec = b->ext_rec;
    Model model;
    for (int i = 0; i < 6; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    EXPECT_EQ(rec->kill_xms, 1);
    EXPECT_EQ(rec->xms_avail, 0);
    EXPECT_EQ(rec->group_count, 0);
    ASSERT_EQ(Truth(1, model), "");
    ExpectPagesRead(1, model);
    ASSERT_EQ(Truth(1, model), "");
    cp = 1;
    FlushPelk();
    EXPECT_EQ(b->ext_rec, rec) << "a record without blocks stays";
    ASSERT_EQ(Truth(1, model), "");
}

TEST_F(XmsStoreTest, OddPageSizeUsesTheSwapFileOnly) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 1001, 2);
    Model model;
    for (int i = 0; i < 8; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    EXPECT_EQ(ext_init, 1);
    EXPECT_EQ(b->ext_rec->kill_xms, 1);
    EXPECT_EQ(xms_emu_blocks_in_use(), 0u);
    ASSERT_EQ(Truth(1, model), "");
    ExpectPagesRead(1, model);
    ASSERT_EQ(Truth(1, model), "");
}

// A writable bank keeps its extended memory across a flush: the pages held
// there reach the swap file and keep their places, and the next flush writes
// only the pages stored into a place since. A read-only bank's flush still
// releases it, dropping what was changed there.
TEST_F(XmsStoreTest, AFlushKeepsTheExtendedMemoryOfAWritableBank) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 2);
    Model model;
    for (int i = 0; i < 6; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    EXPECT_EQ(xms_emu_blocks_in_use(), 1u);
    Ext_Xms *rec = b->ext_rec;
    cp = 1;
    FlushPelk();
    // What a caller sees is the design's flush: no record, every page in the
    // swap file. The blocks stay, and the first transfer takes them back.
    EXPECT_EQ(b->ext_rec, nullptr);
    EXPECT_EQ(xms_emu_blocks_in_use(), 1u);
    EXPECT_EQ(CountEntries(b, 6, 0xc000, 0x4000), 6);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(SwapPage(b, i), model[i]) << i;
    (void)PagePtr(1, 5);
    EXPECT_EQ(b->ext_rec, rec);
    EXPECT_EQ(CountEntries(b, 6, 0xc000, 0xc000), 4) << "the evicted pages keep their places";
    ASSERT_EQ(Truth(1, model), "");

    // Page 2 was not stored into since: the next flush leaves its place in
    // the swap file alone (marked here to see it). Page 3 is changed.
    const Bytes mark(4096, 0x5a);
    PutSwapPage(b, 2, mark);
    memset(PagePtr(1, 3), 0x33, 4096);
    model[3].assign(4096, 0x33);
    for (int i = 6; i < 12; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    // Page 0 is resident at the flush, read from its place and changed: the
    // flush writes it and keeps its place, holding the change.
    memset(PagePtr(1, 0), 0x30, 4096);
    model[0].assign(4096, 0x30);
    ASSERT_EQ(b->file_page_list[0] & 0xc000, 0x8000);
    FlushPelk();
    EXPECT_EQ(b->file_page_list[0] & 0xc000, 0x4000);
    (void)PagePtr(1, 5);
    EXPECT_EQ(b->file_page_list[0] & 0xc000, 0xc000) << "the flush kept page 0's place";
    EXPECT_EQ(SwapPage(b, 0), model[0]);
    EXPECT_EQ(SwapPage(b, 2), mark) << "a clean place is not written again";
    EXPECT_EQ(SwapPage(b, 3), model[3]);
    for (int i = 6; i < 12; i++)
        EXPECT_EQ(SwapPage(b, i), model[i]) << i;
    PutSwapPage(b, 2, model[2]);
    ExpectPagesRead(1, model);
    ASSERT_EQ(Truth(1, model), "");

    ChangeBankAccess(2);
    memset(PagePtr(1, 4), 0x44, 4096);
    for (int i = 6; i < 12; i++)
        (void)PagePtr(1, static_cast<uint32_t>(i)); // page 4 evicted: a read-only bank stores nothing
    FlushPelk();
    EXPECT_EQ(b->ext_rec, nullptr) << "a read-only bank's flush releases its extended memory";
    EXPECT_EQ(xms_emu_blocks_in_use(), 0u);
    ExpectPagesRead(1, model); // page 4's change went with its buffer
}

TEST_F(XmsStoreTest, FlushKeepsLockedBufferZero) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 3);
    Model model;
    AddPage(1, model, 0);
    ASSERT_EQ(BufferOf(b, 0), 0);
    uint8_t *p0 = PagePtr(1, 0, 1);
    for (int i = 1; i < 7; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    memset(p0, 0xa7, 300);
    memset(model[0].data(), 0xa7, 300);
    const int held = CountEntries(b, 7, 0xc000, 0xc000);
    ASSERT_GT(held, 0);
    Bytes before(b->page_buffer[0], b->page_buffer[0] + 4096);

    XMS_Flush(b);
    EXPECT_EQ(Bytes(b->page_buffer[0], b->page_buffer[0] + 4096), before);
    EXPECT_NE(b->ext_rec, nullptr);
    EXPECT_EQ(CountEntries(b, 7, 0xc000, 0xc000), held) << "the pages keep their places";
    for (int i = 0; i < 7; i++) {
        if ((b->file_page_list[i] & 0xc000) == 0xc000) {
            EXPECT_EQ(SwapPage(b, i), model[i]) << i;
        }
    }
    cp = 1;
    FlushPelk(); // the core's half: the resident buffers
    ASSERT_EQ(Truth(1, model), "");
    ExpectPagesRead(1, model);
}

TEST_F(XmsStoreTest, FlushCopiesOnlyPagesHeldInExtendedMemory) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 3);
    Model model;
    const int A = AddPage(1, model, 10), B = AddPage(1, model, 11), C = AddPage(1, model, 12);
    PagePtr(1, B, 1);
    PagePtr(1, C, 1);
    const int D = AddPage(1, model, 13); // A out: 0xC000 + 1
    UnlockPelkAddrs(Direct(1, B, 0));
    PagePtr(1, D, 1);
    xms_emu_move_fault(fail_into_xms);
    const int E = AddPage(1, model, 14); // B out to the swap file: 0x4000 + x
    xms_emu_move_fault(nullptr);
    UnlockPelkAddrs(Direct(1, C, 0));
    PagePtr(1, E, 1);
    const int F = AddPage(1, model, 15); // C out: 0xC000 + 3
    UnlockPelkAddrs(Direct(1, D, 0));
    PagePtr(1, F, 1);
    uint8_t *pc = PagePtr(1, C); // D out (0xC000 + 4), C back in: 0x8000 + s
    const Bytes c_old = model[C];
    memset(pc, 0x11, 4096);
    model[C].assign(4096, 0x11);
    ASSERT_EQ(b->file_page_list[A], 0xc001);
    ASSERT_EQ(b->file_page_list[B] & 0xc000, 0x4000);
    ASSERT_EQ(b->file_page_list[C] & 0xc000, 0x8000);
    ASSERT_EQ(b->file_page_list[D], 0xc004);
    ASSERT_EQ(Truth(1, model), "");
    const uint16_t entry_b = b->file_page_list[B], entry_c = b->file_page_list[C];

    XMS_Flush(b);
    EXPECT_EQ(b->file_page_list[A], 0xc001);
    EXPECT_EQ(b->file_page_list[D], 0xc004);
    EXPECT_EQ(b->file_page_list[B], entry_b);
    EXPECT_EQ(b->file_page_list[C], entry_c);
    EXPECT_EQ(SwapPage(b, A), model[A]);
    EXPECT_EQ(SwapPage(b, D), model[D]);
    EXPECT_EQ(SwapPage(b, B), model[B]) << "B's entry names no place to copy";
    Bytes swap_c = SwapPage(b, C);
    EXPECT_NE(swap_c, model[C]) << "a resident page is the core's to write";
    EXPECT_NE(swap_c, c_old) << "nor is its place copied";
    EXPECT_EQ(memcmp(pc, model[C].data(), 4096), 0) << "buffer 0 restored";
    UnlockPelkAddrs(Direct(1, E, 0));
    UnlockPelkAddrs(Direct(1, F, 0));
    cp = 1;
    FlushPelk();
    ASSERT_EQ(Truth(1, model), "");
    ExpectPagesRead(1, model);
}

// A flush writes the pages held in extended memory in runs of at most 64:
// the page after a full run begins the next run and is written too.
TEST_F(XmsStoreTest, FlushWritesEveryPageOfRunsLongerThanItsLimit) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 2);
    Model model;
    for (int i = 0; i < 132; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    ASSERT_EQ(CountEntries(b, 132, 0xc000, 0xc000), 130) << "pages 0 to 129 only in extended memory";
    cp = 1;
    FlushPelk();
    for (int i = 0; i < 132; i++)
        EXPECT_EQ(SwapPage(b, i), model[i]) << i;
    ASSERT_EQ(Truth(1, model), "");
}

#if PELK_FLUSH_RUNS // elsewhere the flush parks buffer 0 in extended memory first, a move this fault refuses
// A changed resident page that a flush can't copy back to its place gives
// the place up: the swap file holds the change, and the next read brings
// the change, not the place's old bytes.
TEST_F(XmsStoreTest, FailedCopyBackAtAFlushGivesThePlaceUp) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 2);
    Model model;
    for (int i = 0; i < 4; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    memset(PagePtr(1, 0), 0x30, 4096); // read from its place and changed
    model[0].assign(4096, 0x30);
    ASSERT_EQ(b->file_page_list[0] & 0xc000, 0x8000);
    xms_emu_move_fault(fail_into_xms);
    cp = 1;
    FlushPelk();
    xms_emu_move_fault(nullptr);
    EXPECT_EQ(b->file_page_list[0] & 0xc000, 0x4000) << "the stale place is no longer the page's";
    EXPECT_EQ(SwapPage(b, 0), model[0]);
    ASSERT_EQ(Truth(1, model), "");
    for (int i = 1; i < 4; i++)
        (void)PagePtr(1, i); // page 0 leaves its buffer
    ExpectPagesRead(1, model);
    ASSERT_EQ(Truth(1, model), "");
}
#endif

TEST_F(XmsStoreTest, CleanUpWithNoBankReleasesEveryRecord) {
    XmsOn(4096, 32);
    Model m[4];
    for (int id = 1; id <= 3; id++) {
        Bank(id, 4096, 2);
        for (int i = 0; i < 4; i++)
            AddPage(id, m[id], static_cast<uint32_t>(id * 10 + i));
    }
    AddPage(2, m[2], 99); // bank 2 served last
    EXPECT_EQ(xms_emu_blocks_in_use(), 3u);
    XMS_Cleanup(nullptr);
    for (int id = 1; id <= 3; id++)
        EXPECT_EQ(pelk[id]->ext_rec, nullptr) << id;
    EXPECT_EQ(xms_emu_blocks_in_use(), 0u);
    EXPECT_EQ(xms_rec, nullptr);
}

// A detach releases the bank's record, also one that holds no block;
// attaching the bank again and again strands none.
TEST_F(XmsStoreTest, AttachAgainInTheSameRunKeepsOneRecord) {
    XmsOn(4096, 32);
    Bank(1, 64, 4);
    const uint32_t h = AddPelkLiteral("alpha"); // stays resident: no block is ever requested
    DetachPelk();
    ASSERT_EQ(pelk[1]->ext_rec, nullptr);
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    DetachPelk();
    // Heap in use, where the allocator reports it (the sanitizers' leak
    // check covers the builds where it does not). A few rounds first, so
    // that the allocator's caches of freed blocks have settled; then a
    // record left behind by each of 20 attaches shows as at least 20
    // records' worth of growth, which the allocator's own noise never is.
    auto round = [] {
        ASSERT_EQ(AttachPelk(nullptr, 1), 0);
        const Ext_Xms *rec = pelk[1]->ext_rec;
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->xms_avail, 1);
        EXPECT_EQ(rec->group_count, 0);
        DetachPelk();
    };
    for (int i = 0; i < 5; i++)
        round();
    const long before = static_cast<long>(mallinfo2().uordblks);
    for (int i = 0; i < 20; i++)
        round();
    const long growth = static_cast<long>(mallinfo2().uordblks) - before;
    EXPECT_LT(growth, static_cast<long>(10 * sizeof(Ext_Xms))) << "each attach left a record behind";
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(h, 0)), "alpha");
}

TEST_F(XmsStoreTest, ExhaustedStoreHandsAVictimsPlaceOver) {
    XmsOn(200, 32); // one block: numbers 1 to 5 with 32 KB pages
    memory_pelk *b = Bank(1, 32768, 2);
    Model model;
    for (int i = 0; i < 7; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    ASSERT_EQ(b->ext_rec->last_page, 5);
    ASSERT_EQ(Truth(1, model), "");
    AddPage(1, model, 7); // the 6th eviction finds the store exhausted
    Ext_Xms *rec = b->ext_rec;
    EXPECT_EQ(rec->xms_avail, 0);
    EXPECT_EQ(rec->kill_xms, 0);
    EXPECT_EQ(rec->group_count, 1);
    EXPECT_EQ(rec->last_page, 5);
    EXPECT_EQ(CountEntries(b, 8, 0xc000, 0xc000), 5) << "five places, still all owned";
    EXPECT_EQ(CountEntries(b, 8, 0xffff, 0x7fff), 1) << "the victim went to its place in the swap file";
    ASSERT_EQ(Truth(1, model), "");
    for (int i = 8; i < 20; i++) {
        AddPage(1, model, static_cast<uint32_t>(i));
        ASSERT_EQ(Truth(1, model), "") << i;
    }
    ExpectPagesRead(1, model);
    ASSERT_EQ(Truth(1, model), "");
}

TEST_F(XmsStoreTest, ExhaustedStoreWithoutOwnedPlacesTurnsToTheSwapFile) {
    XmsOn(200, 32);
    memory_pelk *b = Bank(1, 32768, 2);
    Model model;
    xms_emu_move_fault(fail_into_xms); // every number is handed out but never used
    for (int i = 0; i < 9; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    xms_emu_move_fault(nullptr);
    EXPECT_EQ(b->ext_rec->xms_avail, 0);
    EXPECT_EQ(b->ext_rec->kill_xms, 1);
    EXPECT_EQ(b->ext_rec->group_count, 1);
    ASSERT_EQ(Truth(1, model), "");
    ExpectPagesRead(1, model);
    ASSERT_EQ(Truth(1, model), "");
}

// The exhausted store's victim search wraps around the whole page table: when
// the only page that owns a place is the table's last entry, a page written
// out takes that place, whether the victim is resident or held only in
// extended memory. (With eight entries the first searches of a run start at
// entries 2 and 6, not at the last.)
TEST_F(XmsStoreTest, ExhaustedStoreFindsAVictimInTheLastEntry) {
    const struct {
        const char *what;
        bool resident;
    } cases[] = {{"resident victim", true}, {"victim held only in extended memory", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XmsOn(200, 32); // one block: numbers 1 to 5 with 32 KB pages
        memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
        b->block_size = 32768;
        b->n_mem_pages = 6;
        b->n_file_pages = 8; // pages 0 to 7 fill the table: page 7 is its last entry
        pelk[1] = b;
        cp = 1;
        ASSERT_EQ(AllocPelk(), 0);
        Model model;
        auto out_page = [&](int other_than) {
            for (int p = 0; p < 8; p++)
                if (p != other_than && p != 7 && BufferOf(b, p) < 0)
                    return p;
            return -1;
        };
        // Pages 0 to 7; the two evictions spend numbers 1 and 2 on moves that
        // fail, so those pages go to the swap file.
        xms_emu_move_fault(fail_into_xms);
        for (int i = 0; i < 8; i++)
            AddPage(1, model, static_cast<uint32_t>(i));
        xms_emu_move_fault(nullptr);
        ASSERT_GE(BufferOf(b, 7), 0);
        // Page 7 alone unlocked: a fault evicts it to number 3 (the page read
        // in takes number 4).
        std::vector<int> pinned;
        for (int p = 0; p < 7; p++)
            if (BufferOf(b, p) >= 0) {
                PagePtr(1, p, 1);
                pinned.push_back(p);
            }
        PagePtr(1, out_page(-1));
        for (int p : pinned)
            UnlockPelkAddrs(Direct(1, p, 0));
        ASSERT_EQ(b->file_page_list[7], 0xc000 + 3);
        ASSERT_EQ(b->ext_rec->last_page, 4);
        // One more fault with moves into extended memory failing: the page
        // evicted spends number 5 and goes to the swap file. Page 7 read back
        // is resident in its place; another page read in needs number 6, so
        // the block request fails already (a read takes no victim).
        xms_emu_move_fault(fail_into_xms);
        PagePtr(1, c.resident ? 7 : out_page(-1), 1);
        xms_emu_move_fault(nullptr);
        Ext_Xms *rec = b->ext_rec;
        ASSERT_EQ(rec->last_page, 5);
        ASSERT_EQ(rec->xms_avail, c.resident ? 1 : 0);
        ASSERT_EQ(rec->kill_xms, 0);
        ASSERT_EQ(CountEntries(b, 8, 0x8000, 0x8000), 1);
        ASSERT_EQ(b->file_page_list[7] & 0x8000, 0x8000) << "page 7 alone owns a place";
        ASSERT_EQ(BufferOf(b, 7) >= 0, c.resident);
        ASSERT_EQ(Truth(1, model), "");

        // The page evicted now owns no place, and no block can be had: it
        // takes page 7's.
        PagePtr(1, out_page(-1));
        EXPECT_EQ(rec->xms_avail, 0);
        EXPECT_EQ(rec->kill_xms, 0) << "the store turned itself off";
        EXPECT_GE(PageWithNumber(b, 8, 3), 0) << "no page took the place";
        EXPECT_EQ(b->file_page_list[7] & 0x8000, 0) << "page 7 kept its place";
        if (c.resident) {
            EXPECT_EQ(b->file_page_list[7], BufferOf(b, 7)) << "a resident victim stays in its buffer";
        } else {
            EXPECT_EQ(b->file_page_list[7], 0x7fff);
            EXPECT_EQ(SwapPage(b, 7), model[7]) << "the victim's bytes reached the swap file";
        }
        ASSERT_EQ(Truth(1, model), "");
        for (int p = 0; p < 8; p++)
            if (BufferOf(b, p) >= 0 && b->page_locks[BufferOf(b, p)])
                UnlockPelkAddrs(Direct(1, p, 0));
        ExpectPagesRead(1, model);
        ASSERT_EQ(Truth(1, model), "");
        FreePelk();
    }
}

// Limits: numbers stop at 16383 and blocks at 255; beyond them the store is
// exhausted, and the places already owned change hands.
TEST_F(XmsStoreTest, LimitsExhaustTheStoreInsteadOfWrapping) {
    const struct {
        const char *what;
        uint16_t bs, kb, handles;
        int last_page, blocks;
    } cases[] = {
        {"16383 numbers", 16, 4096, 32, 16383, 2},
        {"255 blocks", 4096, 52000, 255, 255 * 48 - 1, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XmsOn(c.kb, c.handles);
        memory_pelk *b = Bank(1, c.bs, 2);
        Model model;
        for (int i = 0; i < 5; i++)
            AddPage(1, model, static_cast<uint32_t>(i)); // pages 0-2 get places
        ASSERT_EQ(CountEntries(b, 5, 0xc000, 0xc000), 3);
        // Pages 3 to 5 cycle through the buffers with every move into
        // extended memory failing: each fault spends two numbers.
        xms_emu_move_fault(fail_into_xms);
        AddPage(1, model, 5);
        for (int k = 0; b->ext_rec->xms_avail && k < 20000; k++)
            PagePtr(1, 3 + k % 3);
        xms_emu_move_fault(nullptr);
        Ext_Xms *rec = b->ext_rec;
        EXPECT_EQ(rec->xms_avail, 0);
        EXPECT_EQ(rec->last_page, c.last_page);
        EXPECT_EQ(rec->group_count, c.blocks);
        EXPECT_EQ(xms_emu_blocks_in_use(), static_cast<unsigned>(c.blocks));
        ASSERT_EQ(Truth(1, model), "");
        ASSERT_GT(CountEntries(b, 6, 0xc000, 0xc000), 0);
        // Now the places still owned change hands without loss.
        for (int k = 0; k < 30; k++) {
            uint8_t *p = PagePtr(1, k % 6);
            p[k % c.bs] = static_cast<uint8_t>(k);
            model[k % 6][k % c.bs] = static_cast<uint8_t>(k);
            ASSERT_EQ(Truth(1, model), "") << k;
        }
        EXPECT_EQ(rec->kill_xms, 0);
        EXPECT_EQ(rec->last_page, c.last_page);
        ExpectPagesRead(1, model);
        FreePelk();
    }
}

TEST_F(XmsStoreTest, BufferWithoutFarAddress) {
    XmsOn(4096, 32);
    memory_pelk *b = Bank(1, 4096, 2);
    Model model;
    AddPage(1, model, 0);
    AddPage(1, model, 1);
    PagePtr(1, 1, 1);
    uint8_t *buf0 = b->page_buffer[BufferOf(b, 0)];
    dos_far_unregister(buf0);
#ifdef PELK_DEBUG
    // The address test refuses the move before the driver sees it.
    EXPECT_PELK_EXIT(AddPage(1, model, 2), "!!! XMS error - invalid address in XMS_WritePage.\n");
    dos_far_register(buf0, 4096);
#else
    // The driver refuses it, and the page goes to the swap file instead.
    AddPage(1, model, 2);
    dos_far_register(buf0, 4096);
    EXPECT_EQ(b->file_page_list[0] & 0xc000, 0x4000);
    ASSERT_EQ(Truth(1, model), "");
    ExpectPagesRead(1, model);
#endif
    UnlockPelkAddrs(Direct(1, 1, 0));
}

#ifdef PELK_DEBUG
// Moves other than the read and the flush of the table below, each refused
// for a block handle of 0 with its own message.
TEST_F(XmsStoreTest, AddressTestNamesTheMoveItRefuses) {
    const struct {
        const char *where;
        uint16_t kb;    // 200: one block, exhausted after five places
        int pages;      // 32 KB pages added to a bank of two buffers
        int zero_block; // block whose handle becomes 0
        void (*act)(memory_pelk *b);
    } cases[] = {
        {"XMS_GetPage", 200, 7, 0,
         [](memory_pelk *) {
             Model m;
             AddPage(1, m, 99);
         }},                                                                     // victim to scratch
        {"XMS_Flush loc 2", 4096, 9, 1, [](memory_pelk *b) { XMS_Flush(b); }},   // a page of block 1
        {"XMS_Write0", 4096, 4, 0, [](memory_pelk *b) { XMS_Write0(b, 0, 0); }}, // scratch out
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        XmsOn(c.kb, 32);
        memory_pelk *b = Bank(1, 32768, 2);
        Model model;
        for (int i = 0; i < c.pages; i++)
            AddPage(1, model, static_cast<uint32_t>(i));
        ASSERT_GT(b->ext_rec->group_count, c.zero_block);
        EXPECT_PELK_EXIT(
            {
                b->ext_rec->group[c.zero_block] = 0;
                c.act(b);
            },
            std::string("!!! XMS error - invalid address in ") + c.where + ".\n");
        FreePelk();
    }
}
#endif

// Four pages of 4 KB added to a bank of two buffers: page `out` is held in
// extended memory.
std::function<void()> FourPagesOneInXms(XmsStoreTest &t, std::function<void(memory_pelk *, int)> fatal) {
    XmsOn(4096, 32);
    memory_pelk *b = t.Bank(1, 4096, 2);
    Model model;
    for (int i = 0; i < 4; i++)
        AddPage(1, model, static_cast<uint32_t>(i));
    const int out = PageHeldInXms(b, 4);
    EXPECT_GE(out, 0);
    return [b, out, fatal] { fatal(b, out); };
}

// The ways extended memory ends the program. A failed move's message ends
// its line, as every other of the library does.
const std::vector<FatalRow<XmsStoreTest>> kXmsFatal = {
    {"FailedMoveOutOfExtendedMemory",
     [](XmsStoreTest &t) {
         return FourPagesOneInXms(t, [](memory_pelk *, int out) {
             xms_emu_move_fault(fail_out_of_xms);
             PagePtr(1, out);
         });
     },
     "!!! XMS error - move failed in XMS_ReadPage.\n"},
#ifdef PELK_DEBUG
    {"ReadFromABlockHandleOfZero",
     [](XmsStoreTest &t) {
         return FourPagesOneInXms(t, [](memory_pelk *b, int out) {
             b->ext_rec->group[0] = 0; // a block handle of 0
             XMS_ReadPage(b, static_cast<int16_t>(out), 0);
         });
     },
     "!!! XMS error - invalid address in XMS_ReadPage.\n"},
    {"FlushThroughABufferWithoutFarAddress",
     [](XmsStoreTest &t) {
         return FourPagesOneInXms(t, [](memory_pelk *b, int) {
             dos_far_unregister(b->page_buffer[0]);
             b->access_flag = 2; // a read-only bank's flush borrows buffer 0 (so does every flush on DOS)
             XMS_Flush(b);
         });
     },
     "!!! XMS error - invalid address in XMS_Flush loc 1.\n"},
#endif
};
PELK_FATAL_TABLE(XmsFatal, XmsStoreTest, kXmsFatal);

// ---- Randomized run ----------------------------------------------------------

struct RandomBank {
    int id;
    uint16_t bs, buffers;
    int max_pages;
    Model model;
    std::map<int, int> locks; // page -> locks held
};

struct Machine {
    const char *what;
    XmsSettings settings;
    bool exhausts; // the run must reach the exhausted store
};

void PrintTo(const Machine &m, std::ostream *os) {
    *os << m.what;
}

class XmsRandomTest : public XmsStoreTest, public ::testing::WithParamInterface<Machine> {};

TEST_P(XmsRandomTest, EveryPageMatchesTheModelAfterEveryStep) {
    const Machine &mc = GetParam();
    xms_emu_configure(mc.settings);
    std::mt19937 rng(20240601u);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int victims = 0, exhausted = 0;

    for (int round = 0; round < 4; round++) {
        std::vector<RandomBank> banks = {
            {1, 16384, 3, 40, {}, {}}, {2, 4096, 2, 80, {}, {}}, {3, 999, 2, 20, {}, {}}};
        for (auto &rb : banks)
            Bank(rb.id, rb.bs, rb.buffers);
        std::map<std::pair<int, int>, uint16_t> last_entry;
        const int steps = 500;
        for (int step = 0; step < steps; step++) {
            RandomBank &rb = banks[pick(3)];
            memory_pelk *b = pelk[rb.id];
            const bool writable = b->access_flag == 1;
            const int npages = static_cast<int>(rb.model.size());
            const bool late = step > steps / 2; // flushes end a bank's use of extended memory
            int op = pick(100);
            std::string what;
            if (npages == 0 || (op < 25 && writable && npages < rb.max_pages)) {
                if (!writable)
                    continue;
                AddPage(rb.id, rb.model, rng());
                what = "add";
            } else if (op < 50 && writable) {
                int p = pick(npages);
                uint8_t *ptr = PagePtr(rb.id, p);
                int at = pick(rb.bs), len = 1 + pick(rb.bs - at);
                uint8_t v = static_cast<uint8_t>(rng());
                memset(ptr + at, v, len);
                memset(rb.model[p].data() + at, v, len);
                what = "write";
            } else if (op < 80) {
                int p = pick(npages);
                uint8_t *ptr = PagePtr(rb.id, p);
                ASSERT_EQ(memcmp(ptr, rb.model[p].data(), rb.bs), 0) << "read of page " << p;
                what = "read";
            } else if (op < 88) {
                int p = pick(npages);
                if (!rb.locks.count(p) && static_cast<int>(rb.locks.size()) >= rb.buffers - 1)
                    continue;
                PagePtr(rb.id, p, 1);
                rb.locks[p]++;
                what = "lock";
            } else if (op < 96) {
                if (rb.locks.empty())
                    continue;
                auto it = std::next(rb.locks.begin(), pick(static_cast<int>(rb.locks.size())));
                UnlockPelkAddrs(Direct(rb.id, it->first, 0));
                if (--it->second == 0)
                    rb.locks.erase(it);
                what = "unlock";
            } else if (op < 98) {
                if (!late)
                    continue;
                cp = static_cast<int8_t>(rb.id);
                FlushPelk();
                rb.locks.clear();
                what = "flush";
            } else {
                if (!late)
                    continue;
                cp = static_cast<int8_t>(rb.id);
                ChangeBankAccess(writable ? 2 : 1);
                if (writable)
                    rb.locks.clear(); // the switch to read-only flushes
                what = writable ? "read-only" : "read-write";
            }
            for (auto &o : banks) {
                ASSERT_EQ(Truth(o.id, o.model), "") << "round " << round << " step " << step << " (" << what
                                                    << " in bank " << rb.id << "), bank " << o.id;
                const memory_pelk *ob = pelk[o.id];
                for (const auto &[page, n] : o.locks) {
                    (void)n;
                    ASSERT_GE(BufferOf(ob, page), 0) << "locked page " << page << " left its buffer";
                }
                if (ob->ext_rec && !ob->ext_rec->xms_avail && ob->ext_rec->group_count)
                    exhausted++;
                for (int i = 0; i < static_cast<int>(o.model.size()); i++) {
                    uint16_t &last = last_entry[{o.id, i}];
                    uint16_t e = ob->file_page_list[i];
                    if (e == PELK_PAGE_UNUSED && (last & 0xc000) == 0xc000)
                        victims++;
                    last = e;
                }
            }
        }
        for (auto &rb : banks) {
            for (const auto &[page, n] : rb.locks)
                for (int k = 0; k < n; k++)
                    UnlockPelkAddrs(Direct(rb.id, page, 0));
            ExpectPagesRead(rb.id, rb.model);
        }
        FreeAllBanks();
        EXPECT_EQ(xms_emu_blocks_in_use(), 0u);
#ifdef PELK_DEBUG
        InitPelk(nullptr);
        cp = 1;
#endif
    }
    if (mc.exhausts) {
        EXPECT_GT(exhausted, 0) << "the run never reached the exhausted store";
        EXPECT_GT(victims, 0) << "no place ever changed hands";
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, XmsRandomTest,
                         ::testing::Values(Machine{"two_blocks", {true, 400, 32, false}, true},
                                           Machine{"three_blocks", {true, 600, 32, false}, true},
                                           Machine{"two_handles", {true, 4096, 2, false}, true},
                                           Machine{"one_block", {true, 200, 32, false}, true},
                                           Machine{"no_driver", {false, 0, 0, false}, false},
                                           Machine{"roomy", {true, 16384, 64, false}, false}),
                         [](const ::testing::TestParamInfo<Machine> &info) {
                             return std::string(info.param.what);
                         });

} // namespace

namespace {

// The same operations give the same results and leave the design's state
// after a flush with extended memory and without: a read-only bank's change
// to a page dropped at its eviction reads back as stored, wherever the page
// was kept, and a flush leaves every page in the swap file and no record.
class SameWithAndWithoutXms : public CoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SameWithAndWithoutXms, ReadOnlyEvictionDropsTheChange) {
    if (GetParam())
        XmsOn(4096, 32);
    memory_pelk *b = NewBank(1, 64, 2);
    cp = 1;
    for (int i = 0; i < 3; i++) {
        AddPelkBlock(); // page 2 evicts page 0 (to extended memory when there is some)
        memset(b->page_buffer[BufferOf(b, i)], 'a' + i, 64);
    }
    FlushPelk();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(b->file_page_list[i] & 0xc000, 0x4000) << "page " << i << " is in the swap file";
    EXPECT_EQ(b->ext_rec, nullptr) << "a flush leaves no extended-memory record";
    ChangeBankAccess(2);
    PagePtr(1, 0)[0] = 'X';
    (void)PagePtr(1, 1);
    (void)PagePtr(1, 2); // evicts page 0: a read-only bank stores nothing
    ASSERT_LT(BufferOf(b, 0), 0);
    EXPECT_EQ(PagePtr(1, 0)[0], 'a');
    EXPECT_EQ(PagePtr(1, 1)[0], 'b');
    EXPECT_EQ(PagePtr(1, 2)[0], 'c');
    EXPECT_EQ(CheckAllBanks(), "");
}

INSTANTIATE_TEST_SUITE_P(XmsStore, SameWithAndWithoutXms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "WithXms" : "NoXms");
                         });

} // namespace
