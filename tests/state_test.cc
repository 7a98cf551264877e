// state_test.cc - the state record, the state file, and flushing.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// Checks how a bank's 35-byte state record is built, when it reaches its .zrc file, and what a
// flush leaves in memory and in the .zzz swap file. The tests make banks with NewBank and compare
// the files, the page tables or the shared record sav with exact values. The last two make the
// state file impossible to write and run the failing call in a child process, because the library
// ends the program there.
class State : public PelkTest {};

TEST_F(State, NewBankWritesItsRecordByteForByte) {
    NewBank(1, 4096, 4);
    std::vector<uint8_t> f = ReadFile(Path("zzzswp1.zrc"));
    const std::vector<uint8_t> want = {
        0x00, 0x10,             // block_size 4096
        0x00, 0x00, 0xff, 0x0f, // next: offset 0, page index 0xfff
        0,    0,    0,    0,    // size
        0,    0,    0,    0,    // avail
        100,  0,                // n_file_pages
        20,   0,                // bump_file_pages
        4,    0,                // n_mem_pages
        0,                      // compress_flag
        0xff, 0xff,             // top_write -1 at offsets 21 and 22
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(f, want);
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc~"))); // written beside it, then renamed over it
    FreePelk();
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
    EXPECT_FALSE(FileExists(Path("zzzswp1.zzz")));
}

TEST_F(State, ReadOnlyBankGetsNoStateFile) {
    NewBank(2, 64, 2);
    ASSERT_EQ(unlink(Path("zzzswp2.zrc").c_str()), 0);
    // Flag 2 makes SavePelkState skip the bank; flag 1 lets it write again.
    pelk[2]->access_flag = 2;
    SavePelkState(0);
    EXPECT_FALSE(FileExists(Path("zzzswp2.zrc")));
    pelk[2]->access_flag = 1;
    SavePelkState(0);
    EXPECT_TRUE(FileExists(Path("zzzswp2.zrc")));
}

TEST_F(State, SaveAllWritesOneFilePerWritableBank) {
#ifdef PELK_DEBUG
    InitPelk(nullptr);
    NewBank(1, 256, 2, 1);
    uint32_t h = GetPelkChunk(10); // a table handle: counters move
    (void)h;
#else
    NewBank(1, 256, 2);
    GetPelkChunk(10);
#endif
    NewBank(3, 128, 2);
    NewBank(4, 128, 2);
    pelk[4]->access_flag = 2;
    // NewBank has already written state files; with them gone, a file found later must come from
    // this save.
    for (const char *n : {"zzzswp1.zrc", "zzzswp3.zrc", "zzzswp4.zrc", "zzzswp0.zrc"})
        unlink(Path(n).c_str());
    // Argument 1 reaches beyond the current bank: bank 3 is current, yet bank 1 must get its file
    // too.
    cp = 3;
    SavePelkState(1);
    EXPECT_TRUE(FileExists(Path("zzzswp1.zrc")));
    EXPECT_TRUE(FileExists(Path("zzzswp3.zrc")));
    EXPECT_FALSE(FileExists(Path("zzzswp4.zrc")));
    // The last 12 of the 35 bytes hold free, count and top. They stay zero for ordinary banks even
    // in debug builds, where the handle counters have moved; bank 0's record carries those.
    for (const char *n : {"zzzswp1.zrc", "zzzswp3.zrc"}) {
        std::vector<uint8_t> f = ReadFile(Path(n));
        ASSERT_EQ(f.size(), 35u) << n;
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 23, f.end()), std::vector<uint8_t>(12, 0)) << n;
    }
#ifdef PELK_DEBUG
    std::vector<uint8_t> sys = ReadFile(Path("zzzswp0.zrc"));
    ASSERT_EQ(sys.size(), 35u);
    save_pelk r;
    memcpy(&r, sys.data(), 35);
    // The unary plus passes a copy: EXPECT_EQ takes its arguments by reference, which a packed
    // field does not allow.
    EXPECT_EQ(+r.free, handle_first_free);
    EXPECT_EQ(+r.count, handle_count);
    EXPECT_EQ(+r.top, top_handle);
    EXPECT_EQ(+r.count, 1u);
    EXPECT_EQ(+r.free, 0x0fffffffu);
    EXPECT_EQ(+r.block_size, 2560);
    EXPECT_EQ(+r.n_mem_pages, 60);
#else
    EXPECT_FALSE(FileExists(Path("zzzswp0.zrc")));
#endif
    pelk[4]->access_flag = 1;
}

TEST_F(State, LoadPelkSaveCopiesTheDescriptor) {
    memory_pelk *b = NewBank(5, 512, 3);
    AddPelkBlock();
    // Taking 30 bytes from the fresh page 0 moves next to index 0, offset 30.
    GetPelkChunk(30);
    LoadPelkSave(b);
    EXPECT_EQ(+sav.block_size, 512);
    EXPECT_EQ(+sav.next.index, 0);
    EXPECT_EQ(+sav.next.offset, 30);
    EXPECT_EQ(+sav.size, b->size);
    EXPECT_EQ(+sav.avail, b->avail);
    EXPECT_EQ(+sav.n_mem_pages, 3);
    EXPECT_EQ(+sav.top_write, -1);
    EXPECT_EQ(+sav.count, 0u);
}

TEST_F(State, FlushEmptiesEveryBufferIntoTheSwapFile) {
    memory_pelk *b = NewBank(1, 64, 3);
    // Five pages share three buffers, so at least two must leave memory before the flush. Page 0
    // is filled with 'a', page 4 with 'e'.
    for (int i = 0; i < 5; i++) {
        int16_t buf = AddPelkBlock();
        memset(b->page_buffer[buf], 'a' + i, 64);
    }
    uint32_t h = GetPelkChunk(0); // offset 0 of page 4, resident
    LockPelkAddrs(h, 1);          // a flush drops locks too
    FlushPelk();
    EXPECT_EQ(b->mem_pages_used, 3);
    for (int i = 0; i < b->mem_pages_used; i++) {
        EXPECT_EQ(b->mem_index[i], 0x7fff);
        EXPECT_EQ(b->page_locks[i], 0);
        EXPECT_EQ(b->page_weight[i], 0);
    }
    for (int p = 0; p <= 4; p++) {
        EXPECT_TRUE(b->file_page_list[p] & 0x4000) << p;
        EXPECT_FALSE(b->file_page_list[p] & 0x8000) << p;
    }
    std::vector<uint8_t> f = ReadFile(Path("zzzswp1.zzz"));
    ASSERT_EQ(f.size(), 5u * 64);
    // Each page must lie at its number times 64: byte 63 is 'a' and byte 319 is 'e'.
    for (int p = 0; p < 5; p++)
        EXPECT_EQ(f[p * 64 + 63], 'a' + p);
}

// A directory at the state file's name can't be replaced: the set-up is
// refused before it touches anything.
TEST_F(State, UnwritableStateFileEndsTheProgram) {
    ASSERT_EQ(mkdir(Path("zzzswp1.zrc").c_str(), 0700), 0);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            NewBank(1, 64, 2);
        },
        ::testing::ExitedWithCode(1), "!!! Error:  Bank 1: .*zzzswp1.zrc is not a regular file");
}

// A state file that cannot be written whole (a full disk) is not left
// behind half-written: it would make the next attach take the bank for a
// crashed one whose record is unusable.
TEST_F(State, FailedStateFileWriteLeavesNoBrokenStateFile) {
    NewBank(1, 64, 2);
    uint32_t h = AddPelkLiteral("kept");
    DetachPelk();
    const std::vector<uint8_t> swap = ReadFile(Path("zzzswp1.zzz"));
    // Without this flush the child would inherit any buffered text and print it a second time.
    fflush(stdout);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        // By default, passing the size limit kills the process; with the signal ignored, the write
        // fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = 20; // the record's first 20 bytes fit
        setrlimit(RLIMIT_FSIZE, &rl);
        AttachPelk(nullptr, 1); // writes the state file
        // Reached only if AttachPelk returns, so status 9 tells a missed failure from the expected
        // 1.
        _exit(9);
    }
    // While the parent holds the write end, the read below would block forever if the child
    // printed nothing.
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    char text[512] = {};
    ssize_t got = read(out[0], text, sizeof text - 1);
    close(out[0]);
    ASSERT_GT(got, 0);
    EXPECT_NE(strstr(text, "!!! Error:  Can't write state file "), nullptr) << text;
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
    EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), swap);
    testing::internal::CaptureStdout();
    // The failed attach must leave the bank usable: the old handle still finds its text.
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // a clean attach, no crash notice
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(h, 0)), "kept");
}

} // namespace
