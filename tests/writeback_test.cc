// writeback_test.cc - write-backs of unchanged pages: which are stored and
// which skipped (a place overwritten behind the library's back shows it: a
// skipped write-back leaves the mark), and a randomized run, with skipping
// on and off, that checks every byte against a plain model and gives the
// same page tables and the same files either way.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "coreutil.h"
#include "dosfile.h"
#include "xmsdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint16_t kBs = 64;

Bytes Pattern(uint32_t tag, uint16_t bs = kBs) {
    Bytes b(bs);
    for (uint32_t i = 0; i < bs; i++)
        b[i] = static_cast<uint8_t>(tag * 37 + i * 5 + 1);
    return b;
}

// The mark left in a place behind the library's back.
Bytes Mark(uint16_t n = kBs) {
    return Bytes(n, 0xee);
}

uint8_t *Page(int page, uint8_t lock = 0) {
    return static_cast<uint8_t *>(LockPelkAddrs(Direct(1, page, 0), lock));
}

Bytes Contents(int page) {
    const uint8_t *p = Page(page);
    return Bytes(p, p + pelk[1]->block_size);
}

// Bytes of page `page`'s place in the swap file, as the file holds them.
Bytes FilePlace(int page) {
    const memory_pelk *b = pelk[1];
    Bytes out(b->block_size);
    int32_t got =
        dos_read_at(b->swap_file, static_cast<uint32_t>(page) * b->block_size, out.data(), b->block_size);
    if (got != b->block_size)
        return Bytes();
    return out;
}

// Overwrites page `page`'s place in the swap file behind the library's back.
void MarkFilePlace(int page) {
    int fd = open(pelk[1]->full_name, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, Mark().data(), kBs, static_cast<off_t>(page) * kBs), kBs);
    close(fd);
}

// A transfer between a registered probe and place n of bank 1's extended
// memory.
Bytes XmsPlace(int n, const Bytes *put = nullptr) {
    static uint8_t probe[kBs];
    static XMM_Move m;
    dos_far_register(probe, sizeof probe);
    dos_far_register(&m, sizeof m);
    const Ext_Xms *rec = pelk[1]->ext_rec;
    const int ppb = rec->pages_per_block;
    const uint16_t h = static_cast<uint16_t>(rec->group[n / ppb]);
    const uint32_t at = static_cast<uint32_t>(n % ppb) * kBs;
    m.Length = kBs;
    if (put) {
        memcpy(probe, put->data(), kBs);
        m.SourceHandle = 0;
        m.SourceOffset = dos_far_address(probe);
        m.DestHandle = h;
        m.DestOffset = at;
    } else {
        m.SourceHandle = h;
        m.SourceOffset = at;
        m.DestHandle = 0;
        m.DestOffset = dos_far_address(probe);
    }
    if (XMM_MoveExtended(&m) != 1)
        return Bytes();
    return Bytes(probe, probe + kBs);
}

class WriteBack : public CoreTest {
  public:
    void TearDown() override {
        pelk_skip_unchanged = 1;
        CoreTest::TearDown();
    }

  public:
    // Bank 1 with two buffers and pages 0 to n-1 (pattern tags 0 to n-1),
    // all in the swap file and none resident.
    memory_pelk *Filled(int n) {
        memory_pelk *b = NewBank(1, kBs, 2);
        for (int i = 0; i < n; i++) {
            int16_t buf = AddPelkBlock();
            Bytes p = Pattern(static_cast<uint32_t>(i));
            memcpy(b->page_buffer[buf], p.data(), kBs);
        }
        FlushPelk();
        return b;
    }

    // Faults pages other than `page` until `page` has left its buffer.
    void EvictAllBut(int keep_out_of, int npages) {
        for (int i = 0; BufferOf(pelk[1], keep_out_of) >= 0 && i < 8; i++)
            Page((keep_out_of + 1 + i % (npages - 1)) % npages);
        ASSERT_LT(BufferOf(pelk[1], keep_out_of), 0);
    }
};

// Each case leaves page 0 resident after reading it from its place, marks
// that place, then lets the case's write-back happen; `stored` says whether
// the mark must have been replaced by the page.
struct SwapCase {
    const char *what;
    std::function<void(WriteBack &)> change; // between the read and the mark
    std::function<void(WriteBack &)> write_back;
    bool stored;
};

TEST_F(WriteBack, SwapFileWriteBacksStoredOrSkipped) {
    auto evict = [](WriteBack &t) { t.EvictAllBut(0, 4); };
    auto flush = [](WriteBack &) { FlushPelk(); };
    auto none = [](WriteBack &) {};
    auto change = [](WriteBack &) { Page(0)[5] ^= 1; };
    auto change_back = [](WriteBack &) {
        Page(0)[5] ^= 1;
        Page(0)[5] ^= 1;
    };
    auto seam_off = [](WriteBack &) { pelk_skip_unchanged = 0; };
    const SwapCase cases[] = {
        {"unchanged, evicted", none, evict, false},
        {"changed, evicted", change, evict, true},
        {"changed and changed back, evicted", change_back, evict, false},
        {"unchanged, flushed", none, flush, false},
        {"changed, flushed", change, flush, true},
        {"unchanged, evicted with skipping off", seam_off, evict, true},
        {"unchanged, flushed with skipping off", seam_off, flush, true},
        {"unchanged, switched to read-only", none, [](WriteBack &) { ChangeBankAccess(2); }, false},
    };
    for (const SwapCase &c : cases) {
        SCOPED_TRACE(c.what);
        Filled(4);
        ASSERT_EQ(Contents(0), Pattern(0));
        c.change(*this);
        const Bytes want = Contents(0);
        MarkFilePlace(0);
        c.write_back(*this);
        EXPECT_EQ(FilePlace(0), c.stored ? want : Mark());
        pelk_skip_unchanged = 1;
        FreePelk();
    }
}

// A place's bytes change only by a stored write-back, and whatever the store
// remembered of the place goes with them: a page changed, stored, then
// changed back to what the place once held is stored again.
TEST_F(WriteBack, PlaceChangedAndChangedBackIsStoredEachTime) {
    Filled(4);
    Bytes changed = Pattern(0);
    changed[5] ^= 1;
    ASSERT_EQ(Contents(0), Pattern(0));
    EvictAllBut(0, 4); // unchanged: skipped
    EXPECT_EQ(FilePlace(0), Pattern(0));
    Page(0)[5] ^= 1;
    EvictAllBut(0, 4);
    EXPECT_EQ(FilePlace(0), changed) << "changed: stored";
    ASSERT_EQ(Contents(0), changed);
    Page(0)[5] ^= 1;
    EvictAllBut(0, 4);
    EXPECT_EQ(FilePlace(0), Pattern(0)) << "changed back to the place's older bytes: stored";
    ASSERT_EQ(Contents(0), Pattern(0));
    EvictAllBut(0, 4);
    EXPECT_EQ(FilePlace(0), Pattern(0));
}

// A bank attached read-only stores nothing; switched to read-write, its
// pages read before the switch are still in their places.
TEST_F(WriteBack, AccessChangesKeepWhatThePlacesHold) {
    Filled(4);
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    Page(0)[3] ^= 1;
    Bytes changed = Contents(0);
    EvictAllBut(0, 4);
    EXPECT_EQ(FilePlace(0), Pattern(0)) << "a read-only bank stores nothing";
    EXPECT_EQ(Contents(0), Pattern(0));

    ChangeBankAccess(1);
    MarkFilePlace(0);
    EvictAllBut(0, 4);
    EXPECT_EQ(FilePlace(0), Mark()) << "read before the switch, unchanged: skipped";
    Page(1)[0] ^= 1;
    changed = Contents(1);
    ChangeBankAccess(2);
    EXPECT_EQ(FilePlace(1), changed) << "the switch to read-only flushes the change";
}

// A page added after a reset arrives without a read: it is stored even when
// its bytes equal what its buffer once read for a page of the same index.
TEST_F(WriteBack, PagesAddedAfterAResetAreStored) {
    memory_pelk *b = Filled(4);
    ASSERT_EQ(Contents(0), Pattern(0));
    const int buf = BufferOf(b, 0);
    ResetPelk();
    int16_t got = AddPelkBlock();
    ASSERT_EQ(got, buf) << "the same buffer takes the new page 0";
    memcpy(b->page_buffer[got], Pattern(0).data(), kBs);
    MarkFilePlace(0);
    FlushPelk();
    EXPECT_EQ(FilePlace(0), Pattern(0));
}

// A bank rebuilt after a crash counts pages above its top_write: the swap
// file holds no page of their own there (a later page, or nothing at all),
// so they are stored however unchanged they are, and the file grows.
TEST_F(WriteBack, PagesAboveTopWriteAreStored) {
    memory_pelk *b = NewBank(1, kBs, 2);
    for (int i = 0; i < 4; i++)
        memcpy(b->page_buffer[AddPelkBlock()], Pattern(i).data(), kBs);
    ASSERT_EQ(b->top_write, 1);
    SavePelkState(0); // pages 0 to 3, two of them written
    for (int i = 4; i < 6; i++)
        memcpy(b->page_buffer[AddPelkBlock()], Pattern(i).data(), kBs);
    ASSERT_EQ(b->top_write, 3);
    // The run ends without a detach; its descriptor is only memory now.
    dos_close(b->swap_file);
    Qfree(b->full_name);
    b->full_name = nullptr;
    memory_pelk *crashed = b;
    pelk[1] = nullptr;

    testing::internal::CaptureStdout();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    testing::internal::GetCapturedStdout();
    b = pelk[1];
    ASSERT_EQ(b->top_write, 1);
    ASSERT_EQ(Contents(2), Pattern(2)) << "the crashed run's page 2 is still in the file";
    MarkFilePlace(2);
    FlushPelk();
    EXPECT_EQ(FilePlace(2), Pattern(2)) << "above top_write: stored";
    ASSERT_EQ(dos_file_length(b->swap_file), 4 * kBs);

    // A page the file has lost (its last), read as zeros from beyond the
    // end: stored, and the file grows again.
    ASSERT_EQ(ftruncate(b->swap_file, 3 * kBs), 0);
    b->top_write = 3;
    ASSERT_EQ(Contents(3), Bytes(kBs, 0));
    FlushPelk();
    EXPECT_EQ(dos_file_length(b->swap_file), 4 * kBs);
    EXPECT_EQ(FilePlace(3), Bytes(kBs, 0));
    FreePelk();
    pelk[2] = crashed;
    cp = 2;
    FreePelk();
    cp = 1;
}

// Extended memory takes every write-back, changed or not (a move costs less
// than two fingerprints): a page read back from its place goes back to it,
// and a page read from the swap file gets a place. A bank that uses the swap
// file alone under the XMS hooks (odd page size) skips as without them.
TEST_F(WriteBack, ExtendedMemoryStoresEveryWriteBack) {
    XmsOn(4096, 32);
    memory_pelk *b = NewBank(1, kBs, 2);
    for (int i = 0; i < 4; i++)
        memcpy(b->page_buffer[AddPelkBlock()], Pattern(i).data(), kBs);
    const uint16_t out = b->file_page_list[0];
    ASSERT_EQ(out & 0xc000, 0xc000) << "page 0 is in extended memory";
    const int n = out & PELK_PAGE_SLOT;
    ASSERT_EQ(Contents(0), Pattern(0));
    const Bytes mark = Mark();
    XmsPlace(n, &mark);
    EvictAllBut(0, 4);
    EXPECT_EQ(b->file_page_list[0], out) << "the page keeps its place";
    EXPECT_EQ(XmsPlace(n), Pattern(0));
    cp = 1;
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    b = pelk[1];
    ASSERT_EQ(Contents(1), Pattern(1)); // from the swap file
    EvictAllBut(1, 4);
    EXPECT_EQ(b->file_page_list[1] & 0xc000, 0xc000) << "stored in extended memory";
    EXPECT_EQ(XmsPlace(b->file_page_list[1] & PELK_PAGE_SLOT), Pattern(1));
    FreePelk();

    b = NewBank(1, 63, 2);
    ASSERT_EQ(b->ext_rec->kill_xms, 1);
    for (int i = 0; i < 4; i++)
        memcpy(b->page_buffer[AddPelkBlock()], Pattern(i, 63).data(), 63);
    FlushPelk();
    ASSERT_EQ(Contents(0), Pattern(0, 63));
    int fd = open(b->full_name, O_WRONLY);
    ASSERT_EQ(pwrite(fd, Mark(63).data(), 63, 0), 63);
    close(fd);
    EvictAllBut(0, 4);
    EXPECT_EQ(FilePlace(0), Mark(63)) << "unchanged: skipped";
}

// The flush empties extended memory into the swap file and then writes the
// resident buffers there: a resident page read from extended memory is
// stored in the swap file however unchanged it is, since the file holds an
// older version; after the flush the bank shows no record, as the design's
// flush leaves it, but keeps its extended memory aside: the next page
// transfer takes it back, and it takes the next write-backs.
TEST_F(WriteBack, FlushStoresPagesReadFromExtendedMemory) {
    XmsOn(4096, 32);
    memory_pelk *b = Filled(4); // the flush released extended memory
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0); // a fresh record
    b = pelk[1];
    Page(0)[2] ^= 1;
    const Bytes newer = Contents(0);
    EvictAllBut(0, 4);
    ASSERT_EQ(b->file_page_list[0] & 0xc000, 0xc000);
    ASSERT_EQ(Contents(0), newer); // back from extended memory, unchanged
    ASSERT_EQ(FilePlace(0), Pattern(0)) << "the swap file holds the older version";
    FlushPelk();
    EXPECT_EQ(FilePlace(0), newer);

    ASSERT_EQ(b->ext_rec, nullptr);
    EXPECT_EQ(b->file_page_list[0] & 0xc000, 0x4000);
    ASSERT_EQ(Contents(1), Pattern(1));
    ASSERT_NE(b->ext_rec, nullptr);
    MarkFilePlace(1);
    EvictAllBut(1, 4);
    EXPECT_EQ(FilePlace(1), Mark()) << "the write-back went to extended memory";
}

// ---- Randomized run ----------------------------------------------------------

struct Machine {
    const char *what;
    XmsSettings settings;
    uint16_t bs;
};

void PrintTo(const Machine &m, std::ostream *os) {
    *os << m.what;
}

// What a run leaves: the page table after every step and the swap files.
struct RunResult {
    std::vector<std::vector<uint16_t>> entries;
    std::vector<Bytes> files;
};

class WriteBackRandom : public WriteBack, public ::testing::WithParamInterface<Machine> {
  protected:
    // The library as at program start, the machine as configured.
    void Restart() {
        FreeAllBanks();
        PelkDiskReset();
        PelkXmsStoreReset();
        ResetLibraryGlobals();
        swap_path = const_cast<char *>(swap_path_.c_str());
        xms_emu_configure(GetParam().settings);
#ifdef PELK_DEBUG
        InitPelk(nullptr);
#endif
        cp = 1;
    }

    // One run of a fixed random sequence; skip: 1 on, 0 off, 2 switched at
    // random.
    void Run(int skip, RunResult &out) {
        Restart();
        const uint16_t bs = GetParam().bs;
        std::mt19937 rng(20241223u);
        auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        std::mt19937 flip(7u); // its own generator: the run's steps stay the same
        pelk_skip_unchanged = skip == 0 ? 0 : 1;

        // Two files that bank 1 takes turns on, each with its own model.
        const char *names[2] = {"wba.zzz", "wbb.zzz"};
        std::vector<Bytes> models[2];
        for (int f = 1; f >= 0; f--) {
            memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
            b->block_size = bs;
            b->n_mem_pages = static_cast<uint16_t>(2 + f);
            b->swap_file_name = const_cast<char *>(names[f]);
            pelk[1] = b;
            cp = 1;
            ASSERT_EQ(AllocPelk(), 0);
            if (f == 1) {
                for (int i = 0; i < 5; i++) {
                    models[1].push_back(Pattern(rng(), bs));
                    memcpy(b->page_buffer[AddPelkBlock()], models[1].back().data(), bs);
                }
                DetachPelk();
                FreePelk(); // the descriptor goes; the file stays
            }
        }
        int cur = 0;
        bool writable = true;
        bool was_writable = true; // since the last attach
        const int steps = 1500;
        for (int step = 0; step < steps; step++) {
            memory_pelk *b = pelk[1];
            std::vector<Bytes> &model = models[cur];
            const int n = static_cast<int>(model.size());
            const int op = pick(100);
            if (skip == 2 && flip() % 20 == 0)
                pelk_skip_unchanged ^= 1;
            std::string what;
            cp = 1;
            if (writable && (n == 0 || (op < 12 && n < 24))) {
                model.push_back(Pattern(rng(), bs));
                memcpy(b->page_buffer[AddPelkBlock()], model.back().data(), bs);
                what = "add";
            } else if (n == 0) {
                continue;
            } else if (op < 35 && writable) {
                const int p = pick(n), at = pick(bs), len = 1 + pick(bs - at);
                const uint8_t v = static_cast<uint8_t>(rng());
                memset(Page(p) + at, v, len);
                memset(model[p].data() + at, v, len);
                what = "write";
            } else if (op < 85) {
                const int p = pick(n);
                ASSERT_EQ(Contents(p), model[p]) << "step " << step << ": read of page " << p;
                what = "read";
            } else if (op < 89) {
                FlushPelk();
                what = "flush";
                for (int p = 0; writable && p < n; p++) {
                    ASSERT_EQ(FilePlace(p), model[p])
                        << "step " << step << ": page " << p << " after a flush";
                }
            } else if (op < 91 && writable) {
                ResetPelk();
                model.clear();
                what = "reset";
            } else if (op < 95) {
                // A read-only detach writes no state record, which a file
                // written since its attach needs.
                if (!writable && was_writable)
                    ChangeBankAccess(1);
                DetachPelk();
                cur = pick(2);
                writable = was_writable = pick(3) != 0;
                ASSERT_EQ(AttachPelk(const_cast<char *>(names[cur]), writable ? 1 : 2), 0);
                what = "attach";
            } else {
                writable = !writable;
                was_writable = was_writable || writable;
                ChangeBankAccess(writable ? 1 : 2);
                what = "access";
            }
            ASSERT_EQ(CheckAllBanks(), "") << "step " << step << " (" << what << ")";
            const memory_pelk *nb = pelk[1];
            out.entries.emplace_back(nb->file_page_list, nb->file_page_list + nb->n_file_pages);
        }
        for (size_t p = 0; p < models[cur].size(); p++)
            ASSERT_EQ(Contents(static_cast<int>(p)), models[cur][p]);
        cp = 1;
        if (!writable && was_writable)
            ChangeBankAccess(1);
        DetachPelk();
        for (const char *name : names)
            out.files.push_back(ReadFile(Path(name)));
        cp = 1;
        FreePelk();
        pelk_skip_unchanged = 1;
    }
};

TEST_P(WriteBackRandom, SkippingChangesNoByte) {
    RunResult on, off, mixed;
    Run(1, on);
    if (HasFatalFailure())
        return;
    Run(0, off);
    if (HasFatalFailure())
        return;
    Run(2, mixed);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(on.entries.size(), off.entries.size());
    for (size_t i = 0; i < on.entries.size(); i++) {
        ASSERT_EQ(on.entries[i], off.entries[i]) << "page table after step " << i;
        ASSERT_EQ(on.entries[i], mixed.entries[i]) << "page table after step " << i << ", skipping switched";
    }
    EXPECT_EQ(on.files, off.files);
    EXPECT_EQ(on.files, mixed.files);
}

INSTANTIATE_TEST_SUITE_P(Machines, WriteBackRandom,
                         ::testing::Values(Machine{"swap_file_only", {false, 0, 0, false}, 64},
                                           Machine{"roomy_xms", {true, 4096, 32, false}, 64},
                                           Machine{"one_block", {true, 200, 32, false}, 16384},
                                           Machine{"odd_pages", {true, 4096, 32, false}, 999},
                                           Machine{"smallest_pages", {false, 0, 0, false}, 16}),
                         [](const ::testing::TestParamInfo<Machine> &info) {
                             return std::string(info.param.what);
                         });

} // namespace
