// persist_test.cc - detach, attach and crash recovery of banks.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dosfile.h"
#include "testutil.h"

namespace {

class Persist : public PelkTest {
  protected:
    // Bank 1 with 64-byte pages holding `n` literals "line <i>".
    std::vector<uint32_t> Fill(int n, uint16_t buffers = 2) {
        NewBank(1, 64, buffers);
        std::vector<uint32_t> hs;
        for (int i = 0; i < n; i++)
            hs.push_back(AddPelkLiteral(("line " + std::to_string(i)).c_str()));
        return hs;
    }
    void ExpectLines(const std::vector<uint32_t> &hs) {
        for (size_t i = 0; i < hs.size(); i++)
            EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(hs[i], 0)),
                         ("line " + std::to_string(i)).c_str());
    }
    size_t SwapSize() { return ReadFile(Path("zzzswp1.zzz")).size(); }
};

TEST_F(Persist, DetachOfANewBankAppendsTheRecord) {
    std::vector<uint32_t> hs = Fill(30);
    memory_pelk *b = pelk[1];
    DetachPelk();
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
    std::vector<uint8_t> f = ReadFile(Path("zzzswp1.zzz"));
    size_t pages = static_cast<size_t>(b->top_write + 1) * 64;
    ASSERT_EQ(f.size(), pages + 35);
    save_pelk r;
    memcpy(&r, f.data() + pages, 35);
    EXPECT_EQ(+r.block_size, 64);
    EXPECT_EQ(+r.top_write, b->top_write);
    EXPECT_EQ(+r.next.index, b->next.index);
    EXPECT_EQ(pelk[1], b); // the descriptor stays for a later attach
    EXPECT_EQ(b->full_name, nullptr);
    EXPECT_EQ(b->swap_file_name, nullptr);
}

TEST_F(Persist, AttachInTheSameRunBringsTheDataBack) {
    std::vector<uint32_t> hs = Fill(30);
    uint8_t *buf0 = pelk[1]->page_buffer[0];
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    EXPECT_EQ(pelk[1]->page_buffer[0], buf0); // same page size: buffers kept
    EXPECT_EQ(pelk[1]->extended_flag, 0);
    EXPECT_TRUE(FileExists(Path("zzzswp1.zrc")));
    ExpectLines(hs);
    size_t before = SwapSize();
    DetachPelk(); // no growth: the record is written over the old one
    EXPECT_EQ(SwapSize(), before);
}

TEST_F(Persist, AttachInALaterRunBuildsTheTables) {
    std::vector<uint32_t> hs = Fill(30);
    DetachPelk();
    cp = 1;
    FreePelk(); // a detached slot: memory goes, files stay
    ASSERT_TRUE(FileExists(Path("zzzswp1.zzz")));
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    memory_pelk *b = pelk[1];
    EXPECT_EQ(b->n_mem_pages, 2);
    EXPECT_EQ(b->access_flag, 2);
    for (int i = 0; i < b->n_mem_pages; i++)
        EXPECT_EQ(b->mem_index[i], 0x7fff);
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc"))); // read-only: no state file
    ExpectLines(hs);
}

TEST_F(Persist, ReadOnlyDetachChangesNothing) {
    std::vector<uint32_t> hs = Fill(30);
    DetachPelk();
    std::vector<uint8_t> before = ReadFile(Path("zzzswp1.zzz"));
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(AttachPelk(nullptr, 2), 0);
        memset(LockPelkAddrs(hs[0], 0), 'X', 4); // changes in buffers are discarded
        DetachPelk();
        EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), before);
        EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
    }
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    ExpectLines(hs); // no stale buffer of the read-only run is seen
}

// A writable bank's evicted pages go to extended memory, which its detach
// releases; attached again into the same slot, its pages come from the swap
// file, not from places that are no longer its own. A read-only bank stores
// nothing, in extended memory as in the swap file.
TEST_F(Persist, ReadOnlyDetachForgetsPagesKeptInExtendedMemory) {
    XmsOn();
    std::vector<uint32_t> hs = Fill(60);
    DetachPelk();
    const std::vector<uint8_t> before = ReadFile(Path("zzzswp1.zzz"));
    for (uint8_t access : {2, 2, 1}) {
        ASSERT_EQ(AttachPelk(nullptr, access), 0);
        ExpectLines(hs); // two buffers: most pages are evicted to extended memory
        int in_xms = 0;
        for (int p = 0; p < pelk[1]->n_file_pages; p++)
            in_xms += (pelk[1]->file_page_list[p] & 0x8000) != 0;
        if (access == 1)
            EXPECT_GT(in_xms, 0);
        else
            EXPECT_EQ(in_xms, 0) << "a read-only bank's evicted page took a place";
        DetachPelk(); // releases that extended memory
        EXPECT_EQ(PelkCheckBank(pelk[1]), nullptr);
        EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")).size(), before.size());
    }
}

// A bank of all 4096 pages has next page index 0xfff, like a bank without
// pages; the attach tells them apart from the record.
TEST_F(Persist, FullBankTravels) {
    memory_pelk *b = NewBank(1, 16, 2);
    for (int i = 0; i < 4096; i++)
        AddPelkBlock();
    uint32_t last = AddPelkLiteral("last page"); // in page 4095
    ASSERT_EQ(GetHandleAddress(last).index, 0xfff);
    ASSERT_GT(b->n_file_pages, 4096); // the page table grew in steps of 20
    DetachPelk();
    cp = 1;
    FreePelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    EXPECT_EQ(PelkCheckBank(pelk[1]), nullptr);
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(last, 0)), "last page");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            AddPelkBlock();
        },
        ::testing::ExitedWithCode(1), "!!! Error:  Bank 1 is full");

    ResetPelk(); // now without pages
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    EXPECT_EQ(GetHandleAddress(GetPelkChunk(4)).index, 0);
}

// An array can take the bank's last page whole: the bank then has 4096
// pages with nothing used or left in the newest one, and must still come
// back with every record.
TEST_F(Persist, FullBankBuiltThroughAnArrayTravels) {
    cp = 1;
    pelk[1] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    pelk[1]->block_size = 8192;
    pelk[1]->n_mem_pages = 4;
    ASSERT_EQ(AllocPelk(), 0);
    const uint32_t n = 4094;
    uint32_t hv = GetVlarray(n, 8192);
    auto *vl = static_cast<VLArray *>(LockPelkAddrs(hv, 1));
    for (uint32_t k = 0; k < n; k++)
        snprintf(static_cast<char *>(IndexPelk(vl, k, 0)), 16, "record %u", k);
    UnlockPelkAddrs(hv);
    ASSERT_EQ(pelk[1]->next.index, 0xfff);
    DetachPelk();
    FreePelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    EXPECT_EQ(PelkCheckBank(pelk[1]), nullptr);
    vl = static_cast<VLArray *>(LockPelkAddrs(hv, 1));
    for (uint32_t k = 0; k < n; k++) {
        char want[16];
        snprintf(want, sizeof want, "record %u", k);
        ASSERT_STREQ(static_cast<const char *>(IndexPelk(vl, k, 0)), want);
    }
    UnlockPelkAddrs(hv);
}

TEST_F(Persist, EmptyBankAttachedIntoTheSlotOfAFullOne) {
    cp = 2;
    pelk[2] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    char other[] = "other.dat";
    pelk[2]->block_size = 16;
    pelk[2]->n_mem_pages = 2;
    pelk[2]->n_file_pages = 4096;
    pelk[2]->swap_file_name = other;
    ASSERT_EQ(AllocPelk(), 0);
    DetachPelk();
    FreePelk();
    cp = 1;
    pelk[1] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    pelk[1]->block_size = 16;
    pelk[1]->n_mem_pages = 2;
    pelk[1]->n_file_pages = 4096;
    ASSERT_EQ(AllocPelk(), 0);
    for (int i = 0; i < 4096; i++)
        AddPelkBlock();
    DetachPelk();
    ASSERT_EQ(AttachPelk(other, 1), 0); // same page size and table: the tables stay
    EXPECT_EQ(PelkCheckBank(pelk[1]), nullptr);
    EXPECT_EQ(GetHandleAddress(GetPelkChunk(4)).index, 0);
}

TEST_F(Persist, ReadOnlyDetachOfABankWritableEarlierDeletesItsStateFile) {
    std::vector<uint32_t> hs = Fill(10);
    DetachPelk();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    ChangeBankAccess(2);
    DetachPelk();
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
    testing::internal::CaptureStdout();
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no crash to report
    ExpectLines(hs);
}

// A bank that grew while writable and was then switched to read-only keeps
// what it wrote: its swap file ends with a record of it again, whether the
// attach was read-write or read-only and switched.
TEST_F(Persist, BankGrownThenMadeReadOnlyTravels) {
    for (uint8_t first_access : {1, 2}) {
        SCOPED_TRACE(first_access == 1 ? "attached read-write" : "attached read-only, then switched");
        std::vector<uint32_t> hs = Fill(10);
        DetachPelk();
        ASSERT_EQ(AttachPelk(nullptr, first_access), 0);
        if (first_access == 2)
            ChangeBankAccess(1);
        for (int i = 10; i < 40; i++) // grows the file over its old record
            hs.push_back(AddPelkLiteral(("line " + std::to_string(i)).c_str()));
        ChangeBankAccess(2);
        DetachPelk();
        EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
        testing::internal::CaptureStdout();
        const uint8_t attached = AttachPelk(nullptr, 2);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(attached, 0);
        ExpectLines(hs);
        FreePelk();
    }
}

TEST_F(Persist, FatalErrorLeavesTheStateFileForRecovery) {
    std::vector<uint32_t> hs = Fill(10);
    FlushPelk();
    SavePelkState(0);
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(open("/dev/null", O_WRONLY), 1);
        AddPelkLiteral("more");
        PELK_Error();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(FileExists(Path("zzzswp1.zrc")));
    // This process's bank is put aside as a detached slot, as if this were
    // a new run.
    memory_pelk *old = pelk[1];
    dos_close(old->swap_file);
    Qfree(old->full_name);
    old->full_name = nullptr;
    pelk[1] = nullptr;
    cp = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!! BANK 1 crashed last usage - recovery process initialized.\n");
    ExpectLines(hs);
    cp = 5;
    pelk[5] = old;
    FreePelk();
}

TEST_F(Persist, AnotherPageSizeReplacesTheBuffers) {
    Fill(5);
    DetachPelk();
    // Another bank with 128-byte pages left under bank 1's name.
    std::vector<uint8_t> f = ReadFile(Path("zzzswp1.zzz"));
    save_pelk r;
    memcpy(&r, f.data() + f.size() - 35, 35);
    ASSERT_EQ(r.block_size, 64);
    r.block_size = 128;
    r.top_write = static_cast<int16_t>((f.size() - 35) / 128 - 1);
    memcpy(f.data() + f.size() - 35, &r, 35);
    WriteFile(Path("zzzswp1.zzz"), f);
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    EXPECT_EQ(pelk[1]->block_size, 128);
    EXPECT_EQ(pelk[1]->mem_pages_used, 0);
    EXPECT_EQ(pelk[1]->page_buffer[0], nullptr);
}

TEST_F(Persist, MissingSwapFileReturnsOneAndLeavesTheSlot) {
    cp = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(AttachPelk(nullptr, 1), 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pelk[2], nullptr);
}

TEST_F(Persist, DamagedRecordsAreRefusedWithoutChangingTheFile) {
    Fill(20);
    DetachPelk();
    cp = 1;
    FreePelk();
    const std::vector<uint8_t> good = ReadFile(Path("zzzswp1.zzz"));
    struct Case {
        const char *what;
        void (*damage)(std::vector<uint8_t> &f);
    } cases[] = {
        {"short file", [](std::vector<uint8_t> &f) { f.resize(20); }},
        {"block_size 0", [](std::vector<uint8_t> &f) { f[f.size() - 35] = 0, f[f.size() - 34] = 0; }},
        {"block_size 40000",
         [](std::vector<uint8_t> &f) { f[f.size() - 35] = 0x40, f[f.size() - 34] = 0x9c; }},
        {"n_mem_pages 1",
         [](std::vector<uint8_t> &f) { f[f.size() - 35 + 18] = 1, f[f.size() - 35 + 19] = 0; }},
        {"n_file_pages 0",
         [](std::vector<uint8_t> &f) { f[f.size() - 35 + 14] = 0, f[f.size() - 35 + 15] = 0; }},
        {"next beyond table", [](std::vector<uint8_t> &f) { f[f.size() - 35 + 4] = 200; }},
        {"top_write beyond file", [](std::vector<uint8_t> &f) { f[f.size() - 35 + 21] = 90; }},
        {"avail beyond page", [](std::vector<uint8_t> &f) { f[f.size() - 35 + 11] = 1; }},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> f = good;
        c.damage(f);
        WriteFile(Path("zzzswp1.zzz"), f);
        cp = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(AttachPelk(nullptr, 1), 1) << c.what;
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("!!! Error:  Bank 1: "), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find("zzzswp1.zzz"), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), f) << c.what;
        EXPECT_EQ(pelk[1], nullptr) << c.what;
        EXPECT_FALSE(FileExists(Path("zzzswp1.zrc"))) << c.what;
    }
}

TEST_F(Persist, LeftoverStateFileRebuildsTheBankFromIt) {
    std::vector<uint32_t> hs = Fill(10);
    FlushPelk();
    SavePelkState(0); // the recovery point of this run
    std::vector<uint8_t> state = ReadFile(Path("zzzswp1.zrc"));
    DetachPelk();
    cp = 1;
    FreePelk();
    WriteFile(Path("zzzswp1.zrc"), state); // as if the run had crashed
    testing::internal::CaptureStdout();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!! BANK 1 crashed last usage - recovery process initialized.\n");
    // A fresh state file for the writable attach, from the recovered record.
    EXPECT_EQ(ReadFile(Path("zzzswp1.zrc")), state);
    ExpectLines(hs);
    DetachPelk();
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
}

TEST_F(Persist, ReadOnlyRecoveryKeepsTheStateFile) {
    std::vector<uint32_t> hs = Fill(10);
    FlushPelk();
    SavePelkState(0);
    std::vector<uint8_t> state = ReadFile(Path("zzzswp1.zrc"));
    std::vector<uint8_t> pages = ReadFile(Path("zzzswp1.zzz")); // no record at its end: a crash
    cp = 1;
    FreePelk();
    WriteFile(Path("zzzswp1.zzz"), pages);
    WriteFile(Path("zzzswp1.zrc"), state);
    for (int run = 0; run < 2; run++) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(AttachPelk(nullptr, 2), 0) << run;
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "!!! BANK 1 crashed last usage - recovery process initialized.\n");
        ExpectLines(hs);
        DetachPelk();
        EXPECT_EQ(ReadFile(Path("zzzswp1.zrc")), state) << run;
        EXPECT_EQ(ReadFile(Path("zzzswp1.zzz")), pages) << run;
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0); // a writable attach completes the recovery
    testing::internal::GetCapturedStdout();
    DetachPelk();
    EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    ExpectLines(hs);
}

// Where a rename can't replace a file (DOS), the state file is deleted
// before the temporary takes its name: a crash in between leaves the record
// only in the temporary, which then counts as the state file. A temporary
// cut short is a first state file never finished, and the bank is as its
// swap file says.
TEST_F(Persist, LeftoverTemporaryAloneIsTheStateFileWhenWhole) {
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole record" : "cut short");
        std::vector<uint32_t> hs = Fill(10);
        FlushPelk();
        SavePelkState(0);
        std::vector<uint8_t> state = ReadFile(Path("zzzswp1.zrc"));
        if (whole) { // crashed: pages without the record at their end
            std::vector<uint8_t> pages = ReadFile(Path("zzzswp1.zzz"));
            cp = 1;
            FreePelk();
            WriteFile(Path("zzzswp1.zzz"), pages);
        } else { // detached whole
            DetachPelk();
            state.resize(10);
        }
        WriteFile(Path("zzzswp1.zrc~"), state);
        testing::internal::CaptureStdout();
        ASSERT_EQ(AttachPelk(nullptr, 1), 0);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  whole ? "!!! BANK 1 crashed last usage - recovery process initialized.\n" : "");
        ExpectLines(hs);
        DetachPelk();
        EXPECT_FALSE(FileExists(Path("zzzswp1.zrc")));
        EXPECT_FALSE(FileExists(Path("zzzswp1.zrc~")));
        cp = 1;
        FreePelk();
    }
}

TEST_F(Persist, RecoveredBankNeverWritesItsRecordOverPages) {
    NewBank(1, 64, 2);
    SavePelkState(0); // the record as set up: no page written yet
    std::vector<uint8_t> state = ReadFile(Path("zzzswp1.zrc"));
    std::vector<uint32_t> hs;
    for (int i = 0; i < 10; i++)
        hs.push_back(AddPelkLiteral(("line " + std::to_string(i)).c_str()));
    DetachPelk();
    cp = 1;
    FreePelk();
    WriteFile(Path("zzzswp1.zrc"), state);
    testing::internal::CaptureStdout();
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    testing::internal::GetCapturedStdout();
    // The recovered bank has no page; it grows over the old file.
    std::vector<uint32_t> again;
    for (int i = 0; i < 40; i++)
        again.push_back(AddPelkLiteral(("line " + std::to_string(i)).c_str()));
    memory_pelk *b = pelk[1];
    DetachPelk();
    std::vector<uint8_t> f = ReadFile(Path("zzzswp1.zzz"));
    size_t pages = static_cast<size_t>(b->top_write + 1) * 64;
    ASSERT_GE(f.size(), pages + 35);
    save_pelk r;
    memcpy(&r, f.data() + f.size() - 35, 35);
    EXPECT_EQ(+r.top_write, b->top_write);
    ASSERT_EQ(AttachPelk(nullptr, 2), 0);
    ExpectLines(again);
}

#ifdef PELK_DEBUG
TEST_F(Persist, SystemBankTravelsWithItsCounters) {
    InitPelk(nullptr);
    NewBank(1, 64, 2, 1);
    std::vector<uint32_t> hs;
    for (int i = 0; i < 300; i++)
        hs.push_back(AddPelkLiteral(("line " + std::to_string(i)).c_str()));
    uint32_t count = handle_count, top = top_handle, head = handle_first_free;
    DetachPelk();
    DetachSystem();
    EXPECT_EQ(cp, 0);
    FreePelk(); // the detached system slot: memory only
    cp = 1;
    FreePelk();
    handle_count = 0;
    top_handle = 0;
    EXPECT_EQ(AttachSystem(nullptr), 0);
    EXPECT_EQ(cp, 1);
    EXPECT_EQ(handle_count, count);
    EXPECT_EQ(top_handle, top);
    EXPECT_EQ(handle_first_free, head);
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    ExpectLines(hs);
}

TEST_F(Persist, AttachSystemLeavesBankOneCurrentEvenWhenItFails) {
    cp = 4;
    EXPECT_EQ(AttachSystem(nullptr), 1);
    EXPECT_EQ(cp, 1);
}

TEST_F(Persist, CrashedSystemBankUnlocksEveryHandle) {
    InitPelk(nullptr);
    NewBank(1, 64, 2, 1);
    uint32_t h = AddPelkLiteral("locked");
    LockPelkAddrs(h, 1);
    FlushPelk();
    cp = 0;
    FlushPelk();
    SavePelkState(1);
    std::vector<uint8_t> s0 = ReadFile(Path("zzzswp0.zrc")), s1 = ReadFile(Path("zzzswp1.zrc"));
    DetachPelk(); // bank 0
    cp = 1;
    DetachPelk();
    FreePelk();
    cp = 0;
    FreePelk();
    WriteFile(Path("zzzswp0.zrc"), s0);
    WriteFile(Path("zzzswp1.zrc"), s1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(AttachSystem(nullptr), 0);
    ASSERT_EQ(AttachPelk(nullptr, 1), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!! BANK 0 crashed last usage - recovery process initialized.\n"
              "!!! BANK 1 crashed last usage - recovery process initialized.\n");
    EXPECT_EQ(sys_new, 0);
    EXPECT_STREQ(static_cast<const char *>(LockPelkAddrs(h, 1)), "locked"); // no "already locked"
    UnlockPelkAddrs(h);
}

TEST_F(Persist, SetUpAfterAnAttachedSystemBankReportsALeftoverStateFile) {
    InitPelk(nullptr);
    NewBank(2, 64, 2, 1);
    uint32_t a = AddPelkLiteral("two");
    (void)a;
    NewBank(1, 64, 2, 1);
    AddPelkLiteral("one");
    uint32_t before = handle_count;
    cp = 2;
    DetachPelk();
    cp = 1;
    DetachPelk();
    DetachSystem();
    FreePelk();
    cp = 1;
    FreePelk();
    cp = 2;
    FreePelk();
    WriteFile(Path("zzzswp1.zrc"), std::vector<uint8_t>(35, 0)); // bank 1's user crashed
    sys_new = 0;                                                 // as in a new run
    ASSERT_EQ(AttachSystem(nullptr), 0);
    EXPECT_EQ(handle_count, before);
    testing::internal::CaptureStdout();
    NewBank(1, 64, 2, 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!! BANK 1 crashed last usage - recovery process initialized.\n");
    EXPECT_EQ(handle_count, 1u); // bank 1's handles cleared and trimmed; bank 2's kept
}
#endif

} // namespace
