// sharedhost_test.cc - a bank on a host shared with other programs and odd
// files: a second program that finds a bank open in a live program is
// refused and changes nothing, while a bank whose user was killed is still
// recovered; a FIFO in place of a bank file is refused at once, never waited
// on; a read-only look leaves every file as it was and never leaves a state
// file announcing a crash that did not happen; a state file that exists but
// can't be read is refused and kept. pelkinfo reports a bank in use and a
// FIFO in place of a bank file, waiting on nothing.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "progutil.h"
#include "testutil.h"

namespace {

// Every run must end within this; a run that waits on a file fails the test.
const int kLimitMs = 15000;
const char kTool[] = PELK_BIN_DIR "/pelkinfo";

const std::vector<std::string> kTextA = {"alpha 0", "alpha 1", "alpha 2", "alpha 3"};
const std::vector<std::string> kTextB = {"beta 0", "beta 1"};

#ifdef PELK_DEBUG
const bool kDebug = true;
const char kCrashed[] = "!!! BANK 0 crashed last usage - recovery process initialized.\n"
                        "!!! BANK 1 crashed last usage - recovery process initialized.\n";
#else
const bool kDebug = false;
const char kCrashed[] = "!!! BANK 1 crashed last usage - recovery process initialized.\n";
#endif

std::string FileText(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

std::string InUse(int bank) {
    return "!!! Error:  Bank " + std::to_string(bank) + ": zzzswp" + std::to_string(bank) +
           ".zzz is in use by another program.\n";
}

// A program refused for a bank in use names the first bank it finds in
// use: bank 1, or in the debug configuration the system bank, which every
// program sets up first (bank 1 is accepted there too).
bool NamesABankInUse(const std::string &out) {
    if (out.find(InUse(1)) != std::string::npos)
        return true;
    return kDebug && out.find(InUse(0)) != std::string::npos;
}

std::string NotRegular(const std::string &file) {
    return "!!! Error:  Bank " + file.substr(6, 1) + ": " + file + " is not a regular file.\n";
}

std::string Unreadable(const std::string &file) {
    return "!!! Error:  Bank " + file.substr(6, 1) + ": state file " + file + " exists but can't be read.\n";
}

// What a directory holds, name by name, as DescribeFile shows it.
std::map<std::string, std::string> Snapshot(const std::string &dir, const std::vector<std::string> &names) {
    std::map<std::string, std::string> snap;
    for (const auto &n : names) {
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        snap[n] = DescribeFile(p);
    }
    return snap;
}

// Runs `path` in dir with `input` on standard input and the output in
// scratch files outside dir, optionally as another user, killed after
// kLimitMs. Status 125 means the user could not be taken on.
RunOutcome RunBounded(const std::string &dir, const std::string &path, const std::vector<std::string> &args,
                      const std::string &input, uid_t as_user = 0) {
    RunOptions o;
    o.input = input;
    o.as_user = as_user;
    o.timeout_ms = kLimitMs;
    return RunToEnd(dir, path, args, o);
}

// Whether one line of `text` holds both parts.
bool HasLineWith(const std::string &text, const std::string &a, const std::string &b) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
            return true;
    return false;
}

class SharedHost : public ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        Put("A.txt", FileText(kTextA));
        Put("B.txt", FileText(kTextB));
    }
    std::map<std::string, std::string> Files() const { return Snapshot(dir_, Names()); }
    // One run to its end, failed when it takes longer than kLimitMs.
    ProgramResult RunLimited(const std::string &name, const std::vector<std::string> &args,
                             const std::string &input) const {
        RunningProgram p;
        if (!p.Start(dir_, name, args)) {
            ADD_FAILURE() << "cannot start " << name;
            return ProgramResult{};
        }
        return p.Finish(input, kLimitMs);
    }
    // linestore's bank of text A, detached on disk.
    void StoreA() {
        ProgramResult r = RunLimited("linestore", {"A.txt", "detach"}, "");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(r.out, Dialogue({}) + "Reattach? ");
    }
    // linestore killed while it answers requests, after its bank of text A
    // was made durable: a crashed bank.
    void CrashA() {
        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, "linestore", {"A.txt", "detach"}));
        ASSERT_TRUE(p.WaitFor("\nLine nos: ", kLimitMs)) << p.Output();
        p.Kill(SIGKILL);
        ASSERT_EQ(p.Wait(), 128 + SIGKILL);
        ASSERT_TRUE(Exists("zzzswp1.zrc"));
    }
    // A read-only look at text A's bank: every line, and no crash notice.
    void ExpectCleanBankA() {
        ProgramResult r = RunLimited("linereattach", {}, "0 9\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Dialogue({Listing(kTextA, 0, 9)}));
        for (const auto &n : Names())
            EXPECT_NE(n.substr(n.size() > 4 ? n.size() - 4 : 0), ".zrc") << n << " left behind";
    }
};

// ---- One writer per bank ----------------------------------------------------

struct Program {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Program &p, std::ostream *os) {
    *os << p.name;
    for (const auto &a : p.args)
        *os << " " << a;
}

const Program kLinestore{"linestore", {"A.txt", "detach"}};
const Program kLinestoreB{"linestore", {"B.txt", "detach"}};
const Program kReader{"linereattach", {}};
const Program kWriter{"linereattach", {"rw"}};

struct HolderCase {
    const char *name;
    Program holder; // started first and left waiting at its prompt
    Program second; // run to its end while the holder waits
    bool killed;    // the holder is then killed instead of ending normally
};

void PrintTo(const HolderCase &c, std::ostream *os) {
    *os << c.name;
}

// Only two readers may share a bank (below); any writer shuts others out.
const HolderCase kHolderCases[] = {
    {"LinestoreThenLinestore", kLinestore, kLinestoreB, false},
    {"LinestoreThenReader", kLinestore, kReader, false},
    {"LinestoreThenWriter", kLinestore, kWriter, false},
    {"WriterThenLinestore", kWriter, kLinestoreB, false},
    {"WriterThenReader", kWriter, kReader, false},
    {"WriterThenWriter", kWriter, kWriter, false},
    {"ReaderThenLinestore", kReader, kLinestoreB, false},
    {"ReaderThenWriter", kReader, kWriter, false},
    // The refused program must not have taken the holder's state file.
    {"LinestoreThenLinestoreThenKilled", kLinestore, kLinestoreB, true},
    {"LinestoreThenWriterThenKilled", kLinestore, kWriter, true},
    {"WriterThenLinestoreThenKilled", kWriter, kLinestoreB, true},
};

class OneWriter : public SharedHost, public ::testing::WithParamInterface<HolderCase> {};

// While the holder runs, the second program is refused with a message
// naming the bank in use, status 1, and changes no file. The holder then
// ends normally, its bank holding text A with no state file left to announce
// a crash; or it is killed, and the next attach recovers text A.
TEST_P(OneWriter, SecondProgramIsRefusedWhileTheFirstRuns) {
    const HolderCase &c = GetParam();
    if (std::string(c.holder.name) == "linereattach") {
        ASSERT_NO_FATAL_FAILURE(StoreA());
    }
    RunningProgram holder;
    ASSERT_TRUE(holder.Start(dir_, c.holder.name, c.holder.args));
    ASSERT_TRUE(holder.WaitFor("\nLine nos: ", kLimitMs)) << holder.Output();
    const auto before = Files();

    ProgramResult r = RunLimited(c.second.name, c.second.args, "0 9\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(NamesABankInUse(r.out)) << r.out;
    EXPECT_EQ(r.out.find("crashed"), std::string::npos) << r.out;
    EXPECT_EQ(Files(), before);

    if (c.killed) {
        holder.Kill(SIGKILL);
        EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
        ProgramResult rec = RunLimited("linereattach", {"rw"}, "0 9\n");
        EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
        EXPECT_EQ(rec.out, kCrashed + Dialogue({Listing(kTextA, 0, 9)}));
        ExpectCleanBankA();
        return;
    }
    ASSERT_TRUE(holder.Write("0 9\n"));
    ProgramResult h = holder.Finish("", kLimitMs);
    EXPECT_EQ(h.status, 0) << h.out << h.err;
    const std::string reattach = std::string(c.holder.name) == "linestore" ? "Reattach? " : "";
    EXPECT_EQ(h.out, Dialogue({Listing(kTextA, 0, 9)}) + reattach);
    ExpectCleanBankA();
}

std::string HolderName(const ::testing::TestParamInfo<HolderCase> &i) {
    return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(SharedHost, OneWriter, ::testing::ValuesIn(kHolderCases), HolderName);

// Two read-only looks share a bank, neither taking the other for a crashed
// user.
TEST_F(SharedHost, TwoReadersShareABank) {
    ASSERT_NO_FATAL_FAILURE(StoreA());
    RunningProgram holder;
    ASSERT_TRUE(holder.Start(dir_, "linereattach", {}));
    ASSERT_TRUE(holder.WaitFor("\nLine nos: ", kLimitMs)) << holder.Output();
    ProgramResult r = RunLimited("linereattach", {}, "0 9\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, Dialogue({Listing(kTextA, 0, 9)}));
    ProgramResult h = holder.Finish("0 9\n", kLimitMs);
    EXPECT_EQ(h.status, 0) << h.out << h.err;
    EXPECT_EQ(h.out, Dialogue({Listing(kTextA, 0, 9)}));
    ExpectCleanBankA();
}

// A writer killed while it holds the bank leaves no live lock holder: its
// state file is a crash, and the next attach recovers every line.
class KilledWriter : public SharedHost, public ::testing::WithParamInterface<Program> {};

TEST_P(KilledWriter, NextAttachIsACrashRecovery) {
    const Program &w = GetParam();
    if (std::string(w.name) == "linereattach") {
        ASSERT_NO_FATAL_FAILURE(StoreA());
    }
    {
        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, w.name, w.args));
        ASSERT_TRUE(p.WaitFor("\nLine nos: ", kLimitMs)) << p.Output();
        p.Kill(SIGKILL);
        EXPECT_EQ(p.Wait(), 128 + SIGKILL);
    }
    ProgramResult r = RunLimited("linereattach", {"rw"}, "0 9\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kCrashed + Dialogue({Listing(kTextA, 0, 9)}));
    ExpectCleanBankA();
}

INSTANTIATE_TEST_SUITE_P(SharedHost, KilledWriter, ::testing::Values(kLinestore, kWriter),
                         [](const ::testing::TestParamInfo<Program> &i) {
                             return std::string(i.param.name) == "linestore" ? "Linestore" : "LinereattachRw";
                         });

// pelkinfo --check on a bank open in a live program says so (and does not
// take the holder for a crashed user), changes no file, and finds the bank
// consistent once the holder has ended.
class InUseCheck : public SharedHost, public ::testing::WithParamInterface<Program> {};

TEST_P(InUseCheck, PelkinfoReportsTheBankInUse) {
    const Program &w = GetParam();
    if (std::string(w.name) == "linereattach") {
        ASSERT_NO_FATAL_FAILURE(StoreA());
    }
    RunningProgram holder;
    ASSERT_TRUE(holder.Start(dir_, w.name, w.args));
    ASSERT_TRUE(holder.WaitFor("\nLine nos: ", kLimitMs)) << holder.Output();
    const auto before = Files();
    RunOutcome o = RunBounded(dir_, kTool, {"--check", "zzzswp1.zzz"}, "");
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(HasLineWith(o.out, "zzzswp1.zzz", "in use by another program")) << o.out;
    EXPECT_EQ(o.out.find("crash"), std::string::npos) << o.out;
    EXPECT_EQ(Files(), before);

    ProgramResult h = holder.Finish("", kLimitMs);
    EXPECT_EQ(h.status, 0) << h.out << h.err;
    o = RunBounded(dir_, kTool, {"--check", "zzzswp1.zzz"}, "");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "zzzswp1.zzz: consistent\n");
}

INSTANTIATE_TEST_SUITE_P(SharedHost, InUseCheck, ::testing::Values(kLinestore, kWriter),
                         [](const ::testing::TestParamInfo<Program> &i) {
                             return std::string(i.param.name) == "linestore" ? "Linestore" : "LinereattachRw";
                         });

// ---- Links at a state file's name ---------------------------------------------

// A symbolic link at the state file's or the temporary's name is never
// opened through, by the attach (read-only or not) or by pelkinfo: the file
// it leads to sees no open, and each refuses the bank with status 1.
TEST_F(SharedHost, LinksAreNeverOpenedThrough) {
    const struct {
        const char *path;
        std::vector<std::string> args;
    } runs[] = {
        {"linereattach", {}},
        {"linereattach", {"rw"}},
        {"pelkinfo", {"--check", "zzzswp1.zzz"}},
    };
    for (const char *at : {"zzzswp1.zrc", "zzzswp1.zrc~"}) {
        for (const auto &run : runs) {
            for (const auto &n : Names())
                Remove(n);
            Put("A.txt", FileText(kTextA));
            ASSERT_NO_FATAL_FAILURE(StoreA());
            Put("target", FileText(kTextB));
            ASSERT_EQ(symlink("target", Path(at).c_str()), 0);
            int in = inotify_init1(IN_NONBLOCK);
            ASSERT_GE(in, 0);
            ASSERT_GE(inotify_add_watch(in, Path("target").c_str(), IN_OPEN), 0);
            const std::string path = std::string(run.path) == "pelkinfo" ? kTool : ProgramPath(run.path);
            RunOutcome o = RunBounded(dir_, path, run.args, "0 9\n");
            alignas(inotify_event) char buf[4096];
            const ssize_t events = read(in, buf, sizeof buf);
            close(in);
            EXPECT_LE(events, 0) << run.path << " opened " << at << "'s target";
            EXPECT_EQ(o.status, 1) << run.path << " " << at << "\n" << o.out;
            EXPECT_NE(o.out.find(std::string(at) + " is a symbolic link"), std::string::npos)
                << run.path << "\n"
                << o.out;
        }
    }
}

// ---- Files that are not regular files ------------------------------------------

struct FifoCase {
    const char *name;
    const char *file;       // replaced by a FIFO next to a detached bank
    bool directory = false; // a directory instead: it can't even be opened for writing
};

void PrintTo(const FifoCase &c, std::ostream *os) {
    *os << c.file;
}

const FifoCase kFifoState{"StateFile", "zzzswp1.zrc"};
const FifoCase kFifoSwap{"SwapFile", "zzzswp1.zzz"};
const FifoCase kDirectorySwap{"SwapDirectory", "zzzswp1.zzz", true};
#ifdef PELK_DEBUG
const FifoCase kFifoSystemState{"SystemStateFile", "zzzswp0.zrc"};
#define FIFO_CASES kFifoState, kFifoSwap, kDirectorySwap, kFifoSystemState
#define FIFO_STATE_CASES kFifoState, kFifoSystemState
#else
#define FIFO_CASES kFifoState, kFifoSwap, kDirectorySwap
#define FIFO_STATE_CASES kFifoState
#endif

class FifoInPlace : public SharedHost {
  protected:
    // A detached bank of text A with a FIFO at `file`; a swap file it
    // replaces is kept aside.
    void MakeFifo(const FifoCase &c) {
        ASSERT_NO_FATAL_FAILURE(StoreA());
        if (Exists(c.file)) {
            ASSERT_EQ(rename(Path(c.file).c_str(), Path("kept").c_str()), 0);
        }
        if (c.directory) {
            ASSERT_EQ(mkdir(Path(c.file).c_str(), 0777), 0) << strerror(errno);
        } else {
            ASSERT_EQ(mkfifo(Path(c.file).c_str(), 0666), 0) << strerror(errno);
        }
    }
    // Takes the FIFO away again: the bank must be as it was.
    void RestoreAndCheck(const FifoCase &c) {
        if (c.directory)
            rmdir(Path(c.file).c_str());
        else
            Remove(c.file);
        if (Exists("kept")) {
            ASSERT_EQ(rename(Path("kept").c_str(), Path(c.file).c_str()), 0);
        }
        ExpectCleanBankA();
    }
};

class FifoAttach : public FifoInPlace, public ::testing::WithParamInterface<std::tuple<FifoCase, Program>> {};

// The attach is refused at once with a message naming the file, status 1,
// and every file stays as it was.
TEST_P(FifoAttach, IsRefused) {
    const FifoCase &c = std::get<0>(GetParam());
    const Program &p = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(MakeFifo(c));
    const auto before = Files();
    ProgramResult r = RunLimited(p.name, p.args, "0 9\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(NotRegular(c.file)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("crashed"), std::string::npos) << r.out;
    EXPECT_EQ(Files(), before);
    RestoreAndCheck(c);
}

INSTANTIATE_TEST_SUITE_P(SharedHost, FifoAttach,
                         ::testing::Combine(::testing::Values(FIFO_CASES),
                                            ::testing::Values(kReader, kWriter)),
                         [](const ::testing::TestParamInfo<std::tuple<FifoCase, Program>> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param).args.empty() ? "ReadOnly" : "ReadWrite");
                         });

class FifoTool : public FifoInPlace, public ::testing::WithParamInterface<std::tuple<FifoCase, bool>> {};

// pelkinfo, reporting or checking, names the file as not a regular file,
// exits with status 1, waits on nothing and changes nothing.
TEST_P(FifoTool, PelkinfoReportsIt) {
    const FifoCase &c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(MakeFifo(c));
    const auto before = Files();
    std::vector<std::string> args{"zzzswp1.zzz"};
    if (std::get<1>(GetParam()))
        args.insert(args.begin(), "--check");
    RunOutcome o = RunBounded(dir_, kTool, args, "");
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(HasLineWith(o.out + o.err, c.file, "not a regular file")) << o.out << o.err;
    EXPECT_EQ(Files(), before);
    RestoreAndCheck(c);
}

std::string FifoToolName(const ::testing::TestParamInfo<std::tuple<FifoCase, bool>> &i) {
    return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Check" : "Report");
}

INSTANTIATE_TEST_SUITE_P(SharedHost, FifoTool,
                         ::testing::Combine(::testing::Values(kFifoSwap, FIFO_STATE_CASES),
                                            ::testing::Bool()),
                         FifoToolName);

// ---- A read-only look changes nothing ------------------------------------------

enum class Setup { kCrashed, kMissingBank, kTruncatedBank, kDamagedArray };

struct LookCase {
    const char *name;
    Setup setup;
};

void PrintTo(const LookCase &c, std::ostream *os) {
    *os << c.name;
}

const LookCase kCrashedLook{"AfterACrash", Setup::kCrashed}; // recovers, writes nothing back
// Each ends in an error: before the attach, at it, or after it.
const LookCase kMissingBank{"MissingSwapFile", Setup::kMissingBank};
const LookCase kTruncatedBank{"TruncatedSwapFile", Setup::kTruncatedBank};
const LookCase kDamagedArray{"DamagedLineArray", Setup::kDamagedArray};

class ReadOnlyLook : public SharedHost, public ::testing::WithParamInterface<LookCase> {};

// Two read-only runs in a row print the same and leave every file
// byte-identical. After one that ended in an error, the repaired bank
// attaches without a crash notice; after a crash, the writable attach still
// recovers every line.
TEST_P(ReadOnlyLook, LeavesEveryFileAsItWas) {
    const LookCase &c = GetParam();
    std::string kept;
    if (c.setup == Setup::kCrashed) {
        ASSERT_NO_FATAL_FAILURE(CrashA());
    } else {
        ASSERT_NO_FATAL_FAILURE(StoreA());
        kept = Bytes("zzzswp1.zzz");
        if (c.setup == Setup::kMissingBank) {
            Remove("zzzswp1.zzz");
        } else if (c.setup == Setup::kTruncatedBank) {
            ASSERT_EQ(truncate(Path("zzzswp1.zzz").c_str(), 20), 0);
        } else {
            Put("zzzswp1.zzz", std::string(4096, '\0') + kept.substr(4096)); // page 0 holds the array
        }
    }
    const auto before = Files();
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ProgramResult r = RunLimited("linereattach", {}, "0 9\n");
        if (c.setup == Setup::kCrashed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, kCrashed + Dialogue({Listing(kTextA, 0, 9)}));
        } else {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out.find("crashed"), std::string::npos) << r.out;
        }
        EXPECT_EQ(Files(), before);
    }
    if (c.setup == Setup::kCrashed) {
        ProgramResult r = RunLimited("linereattach", {"rw"}, "0 9\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kCrashed + Dialogue({Listing(kTextA, 0, 9)}));
    } else {
        Put("zzzswp1.zzz", kept);
    }
    ExpectCleanBankA();
}

std::string LookName(const ::testing::TestParamInfo<LookCase> &i) {
    return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(SharedHost, ReadOnlyLook,
                         ::testing::Values(kCrashedLook, kMissingBank, kTruncatedBank, kDamagedArray),
                         LookName);

// ---- State files that can't be read ------------------------------------------

enum class Damage { kDanglingLink, kLoopingLink, kNoPermission };

struct UnreadableCase {
    const char *name;
    const char *file; // the crashed bank's state file made unreadable
    Damage damage;
};

void PrintTo(const UnreadableCase &c, std::ostream *os) {
    *os << c.name;
}

const UnreadableCase kUnreadableCases[] = {
    {"DanglingLink", "zzzswp1.zrc", Damage::kDanglingLink},
    {"LoopingLink", "zzzswp1.zrc", Damage::kLoopingLink},
    {"ModeZero", "zzzswp1.zrc", Damage::kNoPermission},
#ifdef PELK_DEBUG
    {"SystemDanglingLink", "zzzswp0.zrc", Damage::kDanglingLink},
    {"SystemModeZero", "zzzswp0.zrc", Damage::kNoPermission},
#endif
};

class UnreadableState : public SharedHost,
                        public ::testing::WithParamInterface<std::tuple<UnreadableCase, Program>> {};

// The attach is refused with a message naming the state file, status 1;
// the state file and every other file stay as they were, and once it can
// be read again the bank is recovered with every line.
TEST_P(UnreadableState, AttachIsRefusedAndTheFileKept) {
    const UnreadableCase &c = std::get<0>(GetParam());
    const Program &p = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(CrashA());
    const std::string saved = Bytes(c.file);
    // Root reads a file of mode 000: that case runs as an unprivileged user,
    // in a directory it may change, on files it may write.
    uid_t user = 0;
    switch (c.damage) {
    case Damage::kDanglingLink:
        Remove(c.file);
        ASSERT_EQ(symlink("nowhere.zrc", Path(c.file).c_str()), 0);
        break;
    case Damage::kLoopingLink:
        Remove(c.file);
        ASSERT_EQ(symlink(c.file, Path(c.file).c_str()), 0);
        break;
    case Damage::kNoPermission:
        if (geteuid() == 0) {
            user = 65534;
            ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
            for (const auto &n : Names()) // the user's own bank: a writer takes no other
                ASSERT_EQ(chown(Path(n).c_str(), user, user), 0);
        }
        ASSERT_EQ(chmod(Path(c.file).c_str(), 0), 0);
        break;
    }
    const auto before = Files();
    RunOutcome o = RunBounded(dir_, ProgramPath(p.name), p.args, "0 9\n", user);
    if (user != 0 && o.status == 125)
        GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find(Unreadable(c.file)), std::string::npos) << o.out;
    EXPECT_EQ(Files(), before);

    Remove(c.file);
    Put(c.file, saved);
    if (user != 0) { // a record is the bank's only when the swap file's owner made it
        ASSERT_EQ(chown(Path(c.file).c_str(), user, user), 0);
    }
    ProgramResult r = RunLimited("linereattach", {}, "0 9\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kCrashed + Dialogue({Listing(kTextA, 0, 9)}));
}

INSTANTIATE_TEST_SUITE_P(SharedHost, UnreadableState,
                         ::testing::Combine(::testing::ValuesIn(kUnreadableCases),
                                            ::testing::Values(kReader, kWriter)),
                         [](const ::testing::TestParamInfo<std::tuple<UnreadableCase, Program>> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param).args.empty() ? "ReadOnly" : "ReadWrite");
                         });

} // namespace
