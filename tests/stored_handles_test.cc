// stored_handles_test.cc - handles read back from disk are never trusted:
// a bank that does not exist or an offset beyond the page is refused by lock
// and unlock in both configurations, instead of reaching outside the tables.
#include <unistd.h>

#include "coreutil.h"

namespace {

class StoredHandles : public CoreTest {}; // frees the banks at the end

#ifdef PELK_DEBUG
// The debug configuration names the missing bank.
const char *const kNoBankLock = "!!! Error:  Invalid bank 5 in LockPelkAddrs.\n";
const char *const kNoBankUnlock = "!!! Error:  Invalid bank 5 in UnlockPelkAddrs.\n";
#else
const char *const kNoBankLock = "!!! Error:  Attempt to lock invalid handle '0'h.\n";
const char *const kNoBankUnlock = "!!! Error:  Attempt to unlock invalid handle '0'.\n";
#endif

// `handle` given to lock (or unlock) in bank 1 of two 64-byte pages, one
// chunk in page 0.
FatalRow<StoredHandles> Given(const char *failure, uint32_t handle, bool lock, const char *message) {
    return {failure,
            [=](StoredHandles &) {
                return std::function<void()>([=] {
                    NewBank(1, 64, 2);
                    GetPelkChunk(8);
                    if (lock)
                        LockPelkAddrs(handle, 0);
                    else
                        UnlockPelkAddrs(handle);
                });
            },
            message};
}

// Handles read back that lock and unlock refuse (unlock reads no byte at the
// offset, so an offset beyond the page is no fault of its).
const std::vector<FatalRow<StoredHandles>> kStoredHandleFatal = {
    Given("LockInBankThatDoesNotExist", 0xa0000000u, true, kNoBankLock),
    Given("UnlockInBankThatDoesNotExist", 0xa0000000u, false, kNoBankUnlock),
    Given("LockAtThePageEnd", 0x20000000u | 64, true, "!!! Error:  Attempt to lock invalid handle '40'h.\n"),
    Given("LockFarBeyondThePage", 0x20000000u | 0x7ff0, true,
          "!!! Error:  Attempt to lock invalid handle '7ff0'h.\n"),
    Given("LockBeyondTheTable", 0x20000000u | (200u << 16), true,
          "!!! Error:  Attempt to lock invalid handle '0'h.\n"),
    Given("UnlockBeyondTheTable", 0x20000000u | (200u << 16), false,
          "!!! Error:  Attempt to unlock invalid handle '0'.\n"),
    Given("LockInAPageNeverAdded", 0x20000000u | (5u << 16), true,
          "!!! Error:  Attempt to lock invalid handle '0'h.\n"),
    Given("UnlockInAPageNeverAdded", 0x20000000u | (5u << 16), false,
          "!!! Error:  Attempt to unlock invalid handle '0'.\n"),
    // A page list whose handle carries the array mark would be locked as a
    // header in turn, without end.
    {"PageListMarkedAsAnArray",
     [](StoredHandles &) {
         return std::function<void()>([] {
             NewBank(1, 256, 4);
             uint32_t h = GetVlarray(10, 4);
             uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(h, 0));
             uint32_t hplist;
             memcpy(&hplist, p + offsetof(VLArray, hplist), 4);
             hplist |= 0x10000000u;
             memcpy(p + offsetof(VLArray, hplist), &hplist, 4);
             LockPelkAddrs(h, 1);
         });
     },
     "!!! Error:  The page list of an array in bank 1 is marked as an array itself"},
};
PELK_FATAL_TABLE(StoredHandleFatal, StoredHandles, kStoredHandleFatal);

TEST_F(StoredHandles, TheLastOffsetOfAPageIsStillValid) {
    NewBank(1, 64, 2);
    GetPelkChunk(8);
    uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(0x20000000u | 63, 1));
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(p[1], 0); // the zero byte past the page end
    UnlockPelkAddrs(0x20000000u | 63);
}

} // namespace

namespace {

#ifdef PELK_DEBUG
class StoredArrays : public PelkTest {};

// A flush drops the locks of an array; unlocking its header then finds the
// header's page out, and the page list's lock bit stays behind. Locking the
// header again must still work.
TEST_F(StoredArrays, ArrayLocksAgainAfterAFlushDroppedItsLocks) {
    InitPelk(nullptr);
    NewBank(1, 256, 4, 1);
    uint32_t h = GetVlarray(10, 4);
    VLArray *v = static_cast<VLArray *>(LockPelkAddrs(h, 1));
    uint32_t x = 7;
    memcpy(IndexPelk(v, 3, 0), &x, 4);
    FlushPelk();
    UnlockPelkAddrs(h);
    v = static_cast<VLArray *>(LockPelkAddrs(h, 1));
    memcpy(&x, IndexPelk(v, 3, 0), 4);
    EXPECT_EQ(x, 7u);
    UnlockPelkAddrs(h);
    v = static_cast<VLArray *>(LockPelkAddrs(h, 1)); // and again, with nothing stale
    UnlockPelkAddrs(h);
}

// A page list named by a table handle must be a number of the table: an
// entry past the last one issued, or entry 0, describes no list. Both the
// lock of the header and the access to a record resolve the list.
TEST_F(StoredArrays, PageListThatIsNoHandleIsRefused) {
    struct Case {
        const char *what;
        uint32_t past_count; // the list's number: handle_count + past_count, or 0 when ~0u
        bool by_index;       // reached by IndexPelk rather than by the header's lock
    } cases[] = {
        {"number 0, locked", ~0u, false},
        {"number past the table, locked", 1, false},
        {"number past the table, indexed", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                InitPelk(nullptr);
                NewBank(1, 256, 4, 1);
                uint32_t h = GetVlarray(10, 4);
                VLArray *v = static_cast<VLArray *>(LockPelkAddrs(h, 0));
                const uint32_t n = c.past_count == ~0u ? 0 : handle_count + c.past_count;
                v->hplist = (1u << 29) | n;
                if (c.by_index)
                    IndexPelk(v, 0, 0);
                else
                    LockPelkAddrs(h, 1);
            },
            ::testing::ExitedWithCode(1),
            "!!! Error:  The array in bank 1 names page list [0-9a-f]+, which is no handle");
    }
}

TEST_F(StoredArrays, SystemBankOfAnotherPageSizeIsRefused) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
            b->block_size = 4096;
            b->n_mem_pages = 60;
            pelk[0] = b;
            cp = 0;
            AllocPelk();
        },
        ::testing::ExitedWithCode(1), "!!! Error:  Invalid block_size of the system bank 4096");
    save_pelk r;
    memset(&r, 0, sizeof r);
    r.block_size = 4096;
    r.next.index = 0xfff;
    r.n_file_pages = 100;
    r.bump_file_pages = 20;
    r.n_mem_pages = 60;
    r.top_write = -1;
    r.free = 0x0fffffffu;
    std::vector<uint8_t> f(35);
    memcpy(f.data(), &r, 35);
    WriteFile(Path("zzzswp0.zzz"), f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AttachSystem(nullptr), 1);
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("a system bank whose pages are not 2560 bytes"),
              std::string::npos);
    EXPECT_EQ(ReadFile(Path("zzzswp0.zzz")), f);
}
#endif

} // namespace
