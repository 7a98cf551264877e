// lifecycle_test.cc - setting banks up, resetting and freeing them, default
// names, descriptor refusals and the crash test at set-up.
#include <dirent.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "coreutil.h"

namespace {

// Takes banks through set-up, use, reset and release, checking both the descriptor in memory and
// the files on disk. A descriptor goes into a slot of pelk and cp selects it before AllocPelk
// runs; FlushPelk, ResetPelk and FreePelk then work on that current bank, while a handle carries
// its own bank number. Set-up creates a swap file and a .zrc state file beside it, and FreePelk
// removes both. With PELK_DEBUG defined, the system bank and the messages for empty slots are
// tested; otherwise the same calls on an empty slot must change nothing.
class Lifecycle : public PelkTest {};

TEST_F(Lifecycle, SetUpFillsTheDefaults) {
    memory_pelk *b = NewBank(2, 10, 4);
    EXPECT_EQ(b->block_size, 16); // raised to the minimum
    EXPECT_EQ(b->n_file_pages, 100);
    EXPECT_EQ(b->bump_file_pages, 20);
    EXPECT_EQ(b->size, 0);
    EXPECT_EQ(b->avail, 0);
    // All twelve index bits set means that no page exists yet; the first one added becomes page 0.
    // A bank with all 4096 pages shows the same value, so the index alone can't tell empty from
    // full.
    EXPECT_EQ(b->next.index, 0xfff);
    EXPECT_EQ(b->mem_pages_used, 0);
    EXPECT_EQ(b->extended_flag, 1);
    EXPECT_EQ(b->access_flag, 1);
    // This is the highest page number written to the swap file, so -1 goes with a file that is
    // still empty.
    EXPECT_EQ(b->top_write, -1);
    EXPECT_STREQ(b->swap_file_name, "zzzswp2.zzz");
    EXPECT_EQ(std::string(b->full_name), swap_path_ + "zzzswp2.zzz");
    for (int i = 0; i < b->n_file_pages; i++)
        ASSERT_EQ(b->file_page_list[i], 0x7fff);
    for (int i = 0; i < b->n_mem_pages; i++) {
        EXPECT_EQ(b->page_buffer[i], nullptr);
        EXPECT_EQ(b->page_weight[i], 0);
        EXPECT_EQ(b->mem_index[i], 0);
        EXPECT_EQ(b->page_locks[i], 0);
    }
    EXPECT_TRUE(FileExists(Path("zzzswp2.zzz")));
    EXPECT_TRUE(FileExists(Path("zzzswp2.zrc")));
    EXPECT_EQ(cp, 2);
}

TEST_F(Lifecycle, PresetCountsAndNamesAreKept) {
    memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    // A local array, not heap memory: releasing it together with the descriptor would be an
    // invalid free. The state file takes the same name with the extension replaced, here mine.zrc.
    char name[] = "mine.dat";
    b->block_size = 256;
    b->n_mem_pages = 3;
    b->n_file_pages = 7;
    b->bump_file_pages = 2;
    b->swap_file_name = name;
    // AllocPelk takes no argument, so the slot and cp must both be set before the call.
    pelk[3] = b;
    cp = 3;
    ASSERT_EQ(AllocPelk(), 0);
    EXPECT_EQ(b->n_file_pages, 7);
    EXPECT_EQ(b->bump_file_pages, 2);
    EXPECT_TRUE(FileExists(Path("mine.dat")));
    EXPECT_TRUE(FileExists(Path("mine.zrc")));
    FreePelk();
    EXPECT_FALSE(FileExists(Path("mine.dat")));
    EXPECT_FALSE(FileExists(Path("mine.zrc")));
    EXPECT_STREQ(name, "mine.dat"); // the program's name is left alone
}

TEST_F(Lifecycle, EmptySlotReturnsOne) {
    cp = 4;
    EXPECT_EQ(AllocPelk(), 1);
    EXPECT_EQ(pelk[4], nullptr);
}

TEST_F(Lifecycle, ExistingSwapFileIsReplacedByAnEmptyOne) {
    // The 1000 old bytes must be gone right after set-up, which writes no page itself.
    WriteFile(Path("zzzswp2.zzz"), std::vector<uint8_t>(1000, 9));
    NewBank(2, 64, 2);
    EXPECT_EQ(ReadFile(Path("zzzswp2.zzz")).size(), 0u);
}

// Pages of 32768 bytes and 16383 buffers: a whole page holds a chunk, the
// next chunk starts the next page, and buffers are taken only as pages need
// them.
TEST_F(Lifecycle, LargestBankIsUsable) {
    memory_pelk *b = NewBank(1, 32768, 16383);
    // The first chunk leaves 32768 - 32766 = 2 bytes on page 0, too few for 100 more.
    const uint32_t whole = GetPelkChunk(32766), next = GetPelkChunk(100);
    EXPECT_EQ(GetHandleAddress(whole).index, 0);
    EXPECT_EQ(GetHandleAddress(next).index, 1);
    EXPECT_EQ(GetHandleAddress(next).offset, 0);
    memset(LockPelkAddrs(whole, 0), 'w', 32766);
    memset(LockPelkAddrs(next, 0), 'n', 100);
    EXPECT_EQ(b->mem_pages_used, 2);
    FlushPelk();
    const std::vector<uint8_t> file = ReadFile(Path("zzzswp1.zzz"));
    ASSERT_GE(file.size(), 2u * 32768);
    // Page n starts at byte n * 32768 of the file. The two unused bytes at the end of page 0 are
    // not compared.
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 32766), std::vector<uint8_t>(32766, 'w'));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 32768, file.begin() + 32868),
              std::vector<uint8_t>(100, 'n'));
    EXPECT_EQ(static_cast<const uint8_t *>(LockPelkAddrs(whole, 0))[32765], 'w');
    FreePelk();
}

TEST_F(Lifecycle, ResetStartsAFreshPageZero) {
    memory_pelk *b = NewBank(1, 64, 2);
    uint32_t h = GetPelkChunk(40);
    memset(LockPelkAddrs(h, 0), 0x55, 40);
    // Only 64 - 40 = 24 bytes are left on page 0, so this chunk opens page 1.
    GetPelkChunk(40); // page 1
    int32_t size = b->size;
    ResetPelk();
    EXPECT_EQ(b->avail, 0);
    EXPECT_EQ(b->next.index, 0xfff);
    EXPECT_EQ(b->next.offset, 0);
    // A reset restarts allocation but keeps the recorded size.
    EXPECT_EQ(b->size, size);
    EXPECT_EQ(b->top_write, 1); // the flush wrote both pages
    uint32_t h2 = GetPelkChunk(8);
    EXPECT_EQ(GetHandleAddress(h2).index, 0);
    EXPECT_EQ(GetHandleAddress(h2).offset, 0);
    const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(h2, 0));
    // The loop covers the whole 64-byte page, not just the 8 bytes asked for: none of the 0x55
    // bytes written before the reset may show through.
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(p[i], 0);
}

TEST_F(Lifecycle, FirstObjectHandle) {
    NewBank(1, 64, 2);
    VHandle v;
    // No chunk has been allocated: the handle is made from the bank number, page 0 and offset 0.
    // The argument sets the vl bit, giving 0x30000000 here and 0x20000000 for 0.
    v.h = GetPelkFirst(1);
    EXPECT_EQ(v.a.id, 1);
    EXPECT_EQ(v.a.vl, 1);
    EXPECT_EQ(v.a.index, 0);
    EXPECT_EQ(v.a.offset, 0);
    EXPECT_EQ(v.a.lock, 0);
    v.h = GetPelkFirst(0);
    EXPECT_EQ(v.h, 1u << 29);
}

#ifdef PELK_DEBUG
TEST_F(Lifecycle, SystemBankGeometryAndCurrentBank) {
    cp = 3;
    InitPelk(nullptr);
    EXPECT_EQ(cp, 1);
    ASSERT_NE(pelk[0], nullptr);
    EXPECT_EQ(pelk[0]->block_size, 2560);
    EXPECT_EQ(pelk[0]->n_mem_pages, 60);
    EXPECT_EQ(handle_first_free, 0x0fffffffu);
    EXPECT_EQ(sys_new, 1);
    EXPECT_TRUE(FileExists(Path("zzzswp0.zzz")));
    NewBank(1, 64, 2, 1);
    // For this bank, set up after InitPelk, the result has 1 in its low bits and no vl bit, unlike
    // the 0x30000000 in FirstObjectHandle.
    EXPECT_EQ(GetPelkFirst(1), (1u << 29) | 1u);
    // NewBank left bank 1 current, so this frees it before ClosePelk removes the system bank.
    FreePelk();
    ClosePelk();
    EXPECT_EQ(cp, 0);
    EXPECT_EQ(pelk[0], nullptr);
    EXPECT_FALSE(FileExists(Path("zzzswp0.zzz")));
}

TEST_F(Lifecycle, LeftoverStateFileIsOverwrittenSilentlyWithANewSystemBank) {
    WriteFile(Path("zzzswp1.zrc"), std::vector<uint8_t>(35, 0));
    InitPelk(nullptr);
    testing::internal::CaptureStdout();
    NewBank(1, 64, 2, 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The file now holds the new bank's record.
    const std::vector<uint8_t> bytes = ReadFile(Path("zzzswp1.zrc"));
    ASSERT_EQ(bytes.size(), sizeof(save_pelk));
    save_pelk r;
    memcpy(&r, bytes.data(), sizeof r);
    EXPECT_EQ(static_cast<int>(r.block_size), 64); // copies: the record's fields are unaligned
    EXPECT_EQ(static_cast<int>(r.n_mem_pages), 2);
    EXPECT_EQ(static_cast<int>(r.compress_flag), 1);
    EXPECT_EQ(static_cast<int>(r.top_write), -1);
}

#else
// Operations on an empty slot do nothing in the release configuration, and
// leave the banks and files there are alone (the debug one reports them:
// kEmptySlotFatal).
TEST_F(Lifecycle, EmptySlotOperationsDoNothing) {
    NewBank(1, 64, 2);
    const uint32_t h = AddPelkLiteral("kept");
    FlushPelk();
    const std::vector<uint8_t> file = ReadFile(Path("zzzswp1.zzz"));
    cp = 5;
    FreePelk();
    FlushPelk();
    EXPECT_EQ(GetPelkFirst(1), 0u);
    EXPECT_EQ(cp, 5);
    EXPECT_FALSE(FileExists(Path("zzzswp5.zzz")));
    EXPECT_FALSE(FileExists(Path("zzzswp5.zrc")));
    EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), file);
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(h, 0)), "kept");
    cp = 1;
    FreePelk();
}
#endif

} // namespace

namespace {

// A bank set up from this descriptor in slot 1.
std::function<void()> SetUp(uint16_t block_size, uint16_t n_mem_pages, int16_t n_file_pages, int16_t bump,
                            const char *name) {
    return [=] {
        memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
        b->block_size = block_size;
        b->n_mem_pages = n_mem_pages;
        b->n_file_pages = n_file_pages;
        b->bump_file_pages = bump;
        b->swap_file_name = const_cast<char *>(name);
        pelk[1] = b;
        cp = 1;
        AllocPelk();
    };
}

FatalRow<Lifecycle> Descriptor(const char *failure, uint16_t block_size, uint16_t n_mem_pages,
                               int16_t n_file_pages, int16_t bump, const char *name, const char *message) {
    return {failure, [=](Lifecycle &) { return SetUp(block_size, n_mem_pages, n_file_pages, bump, name); },
            std::string("!!! Error:  ") + message + "\n"};
}

// Set-ups the library refuses: impossible descriptors, and a swap file that
// can't be made.
const std::vector<FatalRow<Lifecycle>> kSetUpFatal = {
    Descriptor("PageTooLarge", 32769, 4, 0, 0, nullptr, "Invalid block_size 32769 for bank 1."),
    Descriptor("OneBuffer", 4096, 1, 0, 0, nullptr, "Invalid n_mem_pages 1 for bank 1."),
    Descriptor("NoBuffers", 4096, 0, 0, 0, nullptr, "Invalid n_mem_pages 0 for bank 1."),
    Descriptor("TooManyBuffers", 4096, 16384, 0, 0, nullptr, "Invalid n_mem_pages 16384 for bank 1."),
    Descriptor("NegativeFilePages", 4096, 4, -3, 0, nullptr, "Invalid n_file_pages 65533 for bank 1."),
    Descriptor("TooManyFilePages", 4096, 4, 4097, 0, nullptr, "Invalid n_file_pages 4097 for bank 1."),
    Descriptor("NegativeBump", 4096, 4, 0, -1, nullptr, "Invalid bump_file_pages 65535 for bank 1."),
    Descriptor("BumpTooLarge", 4096, 4, 0, 4097, nullptr, "Invalid bump_file_pages 4097 for bank 1."),
    Descriptor("StateFileName", 4096, 4, 0, 0, "state.zrc", "Invalid swap file name 'state.zrc' for bank 1."),
    Descriptor("NameWithoutExtension", 4096, 4, 0, 0, "noext", "Invalid swap file name 'noext' for bank 1."),
    Descriptor("ExtensionTooLong", 4096, 4, 0, 0, "long.exten",
               "Invalid swap file name 'long.exten' for bank 1."),
    {"UncreatableSwapFile",
     [](Lifecycle &t) {
         EXPECT_EQ(mkdir(t.Path("zzzswp1.zzz").c_str(), 0700), 0);
         return std::function<void()>([] { NewBank(1, 64, 2); });
     },
     "", [] { return std::string("!!! Error:  Can't create swap file .*zzzswp1.zzz for bank 1"); }},
};
PELK_FATAL_TABLE(SetUpFatal, Lifecycle, kSetUpFatal);

#ifdef PELK_DEBUG
// Operations on an empty slot are reported in the debug configuration (the
// release one ignores them: EmptySlotOperationsDoNothing).
FatalRow<Lifecycle> OnSlot5(const char *failure, void (*call)(), const char *message) {
    return {failure,
            [=](Lifecycle &) {
                return std::function<void()>([=] {
                    cp = 5;
                    call();
                });
            },
            message};
}

const std::vector<FatalRow<Lifecycle>> kEmptySlotFatal = {
    OnSlot5(
        "Free", [] { FreePelk(); }, "!!! Error:  Attempt to free non-existent bank 5.\n"),
    OnSlot5(
        "FirstHandle", [] { GetPelkFirst(1); }, "!!! Error:  GetPelkFirst on non-existent bank 5.\n"),
    OnSlot5(
        "Flush", [] { FlushPelk(); }, "!!! Error:  Attempt to flush non-existent page-buffer 5\n"),
};
PELK_FATAL_TABLE(EmptySlotFatal, Lifecycle, kEmptySlotFatal);
#endif

} // namespace

namespace {
class FullBank : public PelkTest {};

TEST_F(FullBank, ResetOfAFullBankStartsAgainAtPageZero) {
    memory_pelk *b = NewBank(1, 16, 2);
    // Each call adds a page without allocating a chunk, so 4096 calls use up page numbers 0 to
    // 4095, all that twelve bits can hold. One more would wrap round to page 0, so it must be
    // refused.
    for (int i = 0; i < 4096; i++)
        AddPelkBlock();
    ASSERT_EQ(b->next.index, 0xfff);
    EXPECT_PELK_EXIT(AddPelkBlock(), "!!! Error:  Bank 1 is full: a bank holds at most 4096 pages.\n");
    ResetPelk();
    uint32_t h = GetPelkChunk(4);
    EXPECT_EQ(GetHandleAddress(h).index, 0);
    EXPECT_EQ(b->next.index, 0);
}
} // namespace

namespace {
// A program's set-up (the debug configuration's system bank, then bank 1)
// that runs out of memory at its k-th guarded allocation. The child ends
// with 0 when the set-up completed, 3 when it ran out and every slot it
// used is empty again, 4 when one is still taken.
int fail_at, allocations;
int FailAtK(int kind, size_t) {
    return kind == PELK_HEAP_GUARDED && allocations++ == fail_at;
}

[[noreturn]] void SetUpRunningOut(int k) {
    if (setjmp(alloc_fail))
        _exit(pelk[0] || pelk[1] ? 4 : 3);
    memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    b->block_size = 512;
    b->n_mem_pages = 4;
    fail_at = k;
    allocations = 0;
    pelk_heap_fails = FailAtK;
#ifdef PELK_DEBUG
    InitPelk(nullptr);
#endif
    cp = 1;
    pelk[1] = b;
    AllocPelk();
    _exit(0);
}

// A child that sets a bank up with allocation k failing: its exit status.
void RunOutAt(int k, int *code) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        SetUpRunningOut(k);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    *code = WEXITSTATUS(status);
}

class SetUpMemory : public PelkTest {
  protected:
    std::vector<std::string> BankFiles() {
        std::vector<std::string> names;
        DIR *d = opendir(Path("").c_str());
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "zzzswp", 6) == 0)
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }
};

// Running out of memory anywhere in the set-up leaves no bank file behind
// and the slots empty: the run made nothing worth recovering.
TEST_F(SetUpMemory, RunningOutLeavesNoBankFile) {
    int ran_out = 0;
    for (int k = 0; k < 100; k++) {
        int code = 0;
        ASSERT_NO_FATAL_FAILURE(RunOutAt(k, &code));
        if (code == 0)
            break; // the set-up needs fewer allocations than k
        ran_out++;
        EXPECT_EQ(code, 3) << "allocation " << k << ": a slot is still taken";
        EXPECT_EQ(BankFiles(), std::vector<std::string>()) << "allocation " << k;
        for (const std::string &f : BankFiles())
            unlink(Path(f).c_str());
    }
    EXPECT_GT(ran_out, 5);
}

// What was there before a set-up that ran out before it held the swap file
// stays (another run's bank, crashed, is still recoverable); from then on the
// set-up has taken the files over, and they go.
TEST_F(SetUpMemory, FilesOfAnotherRunStayUntilTheSetUpHoldsThem) {
    const std::vector<uint8_t> swap(512, 7), state(35, 1);
    int kept = 0;
    for (int k = 0; k < 100; k++) {
        WriteFile(Path("zzzswp1.zzz"), swap);
        WriteFile(Path("zzzswp1.zrc"), state);
        int code = 0;
        ASSERT_NO_FATAL_FAILURE(RunOutAt(k, &code));
        if (code == 0)
            break;
        if (FileExists(Path("zzzswp1.zzz"))) {
            kept++;
            EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), swap) << "allocation " << k;
            EXPECT_EQ(ReadFile(Path("zzzswp1.zrc")), state) << "allocation " << k;
        } else {
            EXPECT_FALSE(FileExists(Path("zzzswp1.zrc"))) << "allocation " << k;
        }
    }
    EXPECT_GT(kept, 1);
}
} // namespace
