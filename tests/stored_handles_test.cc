// stored_handles_test.cc - handles read back from disk are never trusted:
// a bank that does not exist or an offset beyond the page is refused by lock
// and unlock in both configurations, instead of reaching outside the tables.
#include <unistd.h>

#include "coreutil.h"

namespace {

class StoredHandles : public CoreTest {}; // frees the banks at the end

TEST_F(StoredHandles, ImpossibleDirectHandlesAreRefused) {
    struct Case {
        const char *what;
        uint32_t handle;
        bool unlock_refuses; // unlock reads no byte at the offset
    } cases[] = {
        {"bank 5 does not exist", 0xa0000000u, true},
        {"offset at the page end", 0x20000000u | 64, false},
        {"offset far beyond the page", 0x20000000u | 0x7ff0, false},
        {"page beyond the table", 0x20000000u | (200u << 16), true},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                dup2(2, 1);
                NewBank(1, 64, 2);
                GetPelkChunk(8);
                LockPelkAddrs(c.handle, 0);
            },
            ::testing::ExitedWithCode(1), "!!! Error:  ")
            << c.what;
        if (!c.unlock_refuses) continue;
        EXPECT_EXIT(
            {
                dup2(2, 1);
                NewBank(1, 64, 2);
                GetPelkChunk(8);
                UnlockPelkAddrs(c.handle);
            },
            ::testing::ExitedWithCode(1), "!!! Error:  ")
            << c.what;
    }
}

TEST_F(StoredHandles, TheLastOffsetOfAPageIsStillValid) {
    NewBank(1, 64, 2);
    GetPelkChunk(8);
    uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(0x20000000u | 63, 1));
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(p[1], 0); // the zero byte past the page end
    UnlockPelkAddrs(0x20000000u | 63);
}

} // namespace
