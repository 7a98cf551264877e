// diskio_test.cc - swap-file page I/O: fixed places, gap filling, read-only
// banks, 32-bit offsets and checked transfers.
#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "coreutil.h"

#if PELK_FLUSH_RUNS
// The run writer's system call, taken over here so that a write can stop
// part way, as a full disk or a signal may make it: when run_cut_after is
// set, the next call writes that many bytes only, and clears it.
static long run_cut_after = 0;
extern "C" ssize_t pwritev(int fd, const struct iovec *iov, int n, off_t offset) {
    std::vector<struct iovec> cut(iov, iov + n);
    if (run_cut_after > 0) {
        size_t left = static_cast<size_t>(run_cut_after);
        for (struct iovec &v : cut) {
            v.iov_len = std::min(v.iov_len, left);
            left -= v.iov_len;
        }
        run_cut_after = 0;
    }
    return syscall(SYS_pwritev, fd, cut.data(), n, offset, 0);
}
#endif

namespace {

class DiskIo : public PelkTest {
  public:
    // Bank 1 with one resident page in buffer 0, filled with `fill`.
    memory_pelk *BankWithBuffer(uint16_t block_size, uint8_t fill) {
        memory_pelk *b = NewBank(1, block_size, 4);
        // Later calls pass buffer 0 by number, so the new page has to land there.
        int16_t buf = AddPelkBlock();
        EXPECT_EQ(buf, 0);
        memset(b->page_buffer[0], fill, block_size);
        return b;
    }
    std::vector<uint8_t> Swap() { return ReadFile(Path("zzzswp1.zzz")); }
};

TEST_F(DiskIo, WritesFillTheGapFromTopWrite) {
    // With top_write -1, writing page 5 puts the fill in pages 0 to 5. With top_write 5, page 2
    // changes alone and page 6 follows without a gap.
    struct Case {
        int16_t top_write_before;
        int16_t page;
        int first_written; // pages first_written..page carry the fill
        int16_t top_write_after;
    } cases[] = {{-1, 5, 0, 5}, {5, 2, 2, 5}, {5, 6, 6, 6}, {-1, 0, 0, 0}};
    for (const Case &c : cases) {
        memory_pelk *b = BankWithBuffer(64, 0x11);
        // Pages up to top_write_before exist, holding 0x22.
        memset(b->page_buffer[0], 0x22, 64);
        // Runs zero times for -1, leaving the file empty for that case.
        for (int16_t p = 0; p <= c.top_write_before; p++)
            DiskWritePage(b, p, 0);
        ASSERT_EQ(b->top_write, c.top_write_before);
        memset(b->page_buffer[0], 0x11, 64);
        DiskWritePage(b, c.page, 0);
        EXPECT_EQ(b->top_write, c.top_write_after);
        std::vector<uint8_t> f = Swap();
        ASSERT_EQ(f.size(), static_cast<size_t>(c.top_write_after + 1) * 64);
        for (size_t i = 0; i < f.size(); i++) {
            int page = static_cast<int>(i / 64);
            uint8_t want = (page >= c.first_written && page <= c.page) ? 0x11 : 0x22;
            ASSERT_EQ(f[i], want) << "page " << page << " case page " << c.page;
        }
        // The next case needs bank 1 to start again with nothing written.
        FreePelk();
    }
}

TEST_F(DiskIo, ReadOnlyBankWritesNothing) {
    memory_pelk *b = BankWithBuffer(64, 0x33);
    DiskWritePage(b, 0, 0);
    // The buffer now differs from the file, so a write that slipped through would show as 0x44.
    memset(b->page_buffer[0], 0x44, 64);
    b->access_flag = 2;
    DiskWritePage(b, 0, 0);
    // Page 3 lies past the end: a read-only bank must not fill the gap or move top_write either.
    DiskWritePage(b, 3, 0);
    EXPECT_EQ(b->top_write, 0);
    DiskReadPage(b, 0, 0); // reading is allowed whatever the access
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(b->page_buffer[0][i], 0x33);
    EXPECT_EQ(Swap(), std::vector<uint8_t>(64, 0x33));
    b->access_flag = 1;
}

TEST_F(DiskIo, OffsetsBeyond64KiBAreComputedIn32Bits) {
    memory_pelk *b = BankWithBuffer(4096, 0x5a);
    // With 99 recorded as written, page 100 leaves no gap to fill. It belongs at 100 * 4096 =
    // 409600; cut to 16 bits that would be 16384, and the file would be too short.
    b->top_write = 99; // pages below are of no interest here
    DiskWritePage(b, 100, 0);
    std::vector<uint8_t> f = Swap();
    ASSERT_EQ(f.size(), 101u * 4096);
    EXPECT_EQ(f[100 * 4096], 0x5a);
    EXPECT_EQ(f[101 * 4096 - 1], 0x5a);
    // Cleared so that 0x5a can only come from the read.
    memset(b->page_buffer[0], 0, 4096);
    DiskReadPage(b, 100, 0);
    EXPECT_EQ(b->page_buffer[0][4095], 0x5a);
}

TEST_F(DiskIo, ReadPastTheEndZeroFills) {
    memory_pelk *b = BankWithBuffer(64, 0x77);
    DiskWritePage(b, 0, 0);
    // A file that ends inside page 1: 10 bytes of it are there.
    int fd = open(Path("zzzswp1.zzz").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    DiskReadPage(b, 1, 0);
    EXPECT_EQ(0, memcmp(b->page_buffer[0], "0123456789", 10));
    for (int i = 10; i < 64; i++)
        ASSERT_EQ(b->page_buffer[0][i], 0) << i;
    memset(b->page_buffer[0], 0x77, 64);
    DiskReadPage(b, 7, 0); // a page the file never received
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(b->page_buffer[0][i], 0) << i;
}

#if PELK_FLUSH_RUNS
// A run written with one call leaves the file as the same pages written one
// at a time: gap filling from top_write included, and also when the call
// stops part way (cut_after bytes, inside a page or at its end) and the rest
// is written after it.
TEST_F(DiskIo, RunWritesAsPageByPage) {
    struct Case {
        int16_t top_write_before, first, count;
        long cut_after; // 0: the call writes everything
    } cases[] = {{-1, 0, 3, 0},           {-1, 4, 2, 0}, {6, 2, 3, 0},        {6, 5, 4, 0},
                 {3, 4, 70, 0},           {0, 9, 1, 0},  {-1, 0, 3, 64 + 37}, {6, 5, 4, 128},
                 {3, 4, 70, 63 * 64 + 1}, {0, 9, 1, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << ", cut after " << c.cut_after);
        std::vector<std::vector<uint8_t>> pages(c.count, std::vector<uint8_t>(64));
        std::vector<const void *> bufs;
        for (int k = 0; k < c.count; k++) {
            for (int j = 0; j < 64; j++) // a byte tells its page and its place
                pages[k][j] = static_cast<uint8_t>(0x40 + k * 64 + j);
            bufs.push_back(pages[k].data());
        }
        std::vector<uint8_t> want;
        for (int run = 0; run < 2; run++) {
            memory_pelk *b = BankWithBuffer(64, 0x22);
            for (int16_t p = 0; p <= c.top_write_before; p++)
                DiskWritePage(b, p, 0);
            if (run == 0) {
                for (int k = 0; k < c.count; k++) {
                    memcpy(b->page_buffer[0], pages[k].data(), 64);
                    DiskWritePage(b, static_cast<int16_t>(c.first + k), 0);
                }
                want = Swap();
            } else {
                run_cut_after = c.cut_after;
                DiskWriteRun(b, c.first, c.count, bufs.data());
                EXPECT_EQ(run_cut_after, 0) << "the run was written with one call";
                EXPECT_EQ(Swap(), want);
            }
            EXPECT_EQ(b->top_write, std::max<int16_t>(c.top_write_before, c.first + c.count - 1));
            FreePelk();
        }
    }
}

#endif

// The file may grow to `bytes` at most; a write beyond fails instead of
// raising SIGXFSZ.
void LimitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &rl);
}

// The ways a failed transfer ends the program, naming what it failed on.
const std::vector<FatalRow<DiskIo>> kDiskIoFatal = {
    {"FailedWriteNamesBankPageAndFile",
     [](DiskIo &t) -> std::function<void()> {
         memory_pelk *b = t.BankWithBuffer(4096, 1);
         return [b] {
             LimitFileSize(8192);
             DiskWritePage(b, 5, 0); // pages 0 and 1 fit, page 2 does not
         };
     },
     "", [] { return std::string("!!! Error:  Can't write page 2 of bank 1, file .*zzzswp1.zzz"); }},
#if PELK_FLUSH_RUNS
    {"FailedRunNamesThePageItStoppedAt",
     [](DiskIo &t) -> std::function<void()> {
         memory_pelk *b = t.BankWithBuffer(4096, 1);
         return [b] {
             static uint8_t pages[6][4096];
             const void *bufs[6] = {pages[0], pages[1], pages[2], pages[3], pages[4], pages[5]};
             LimitFileSize(4 * 4096 + 100);
             DiskWriteRun(b, 1, 6, bufs); // pages 1 to 3 fit, page 4 in part
         };
     },
     "", [] { return std::string("!!! Error:  Can't write page 4 of bank 1, file .*zzzswp1.zzz"); }},
#endif
    {"FailedRead",
     [](DiskIo &t) -> std::function<void()> {
         memory_pelk *b = t.BankWithBuffer(64, 1);
         return [b, dir = t.Path(".")] {
             close(b->swap_file);
             b->swap_file = static_cast<int16_t>(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
             DiskReadPage(b, 0, 0);
         };
     },
     "", [] { return std::string("!!! Error:  Can't read page 0 of bank 1"); }},
};
PELK_FATAL_TABLE(DiskIoFatal, DiskIo, kDiskIoFatal);

} // namespace
