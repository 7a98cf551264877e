// programs_test.cc - end-to-end tests of linestore and linereattach: the
// built programs of this binary's configuration run in scratch directories,
// fed through pipes or a pseudo-terminal, and their output, exit status and
// the bank files they leave are checked.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pelk.h"
#include "progutil.h"
#include "testutil.h"

namespace {

const std::vector<std::string> kAbc = {"a", "b", "c"};

#ifdef PELK_DEBUG
const std::vector<std::string> kSwapFiles = {"zzzswp0.zzz", "zzzswp1.zzz"};
const std::vector<std::string> kStateFiles = {"zzzswp0.zrc", "zzzswp1.zrc"};
const char kCrashed[] = "!!! BANK 0 crashed last usage - recovery process initialized.\n"
                        "!!! BANK 1 crashed last usage - recovery process initialized.\n";
#else
const std::vector<std::string> kSwapFiles = {"zzzswp1.zzz"};
const std::vector<std::string> kStateFiles = {"zzzswp1.zrc"};
const char kCrashed[] = "!!! BANK 1 crashed last usage - recovery process initialized.\n";
#endif

std::string FileText(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

// n characters that show where a piece was cut.
std::string Pattern(size_t n, char first = 'a') {
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>(first + i % 26);
    return s;
}

// A text of n numbered lines of varied length (7 to 78 characters).
std::vector<std::string> NumberedLines(size_t n) {
    std::vector<std::string> lines;
    for (size_t k = 0; k < n; k++) {
        std::string l = "line " + std::to_string(k) + " ";
        l += Pattern((k * 37) % 80, static_cast<char>('A' + k % 7));
        lines.push_back(l.substr(0, 78));
    }
    return lines;
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

class Programs : public ProgramDirTest {
  protected:
    // Files left in the directory that are state files.
    std::vector<std::string> StateFilesLeft() const {
        std::vector<std::string> left;
        for (const auto &n : Names())
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".zrc") == 0)
                left.push_back(n);
        return left;
    }
    // linestore with the detach step and input ending at once: the bank of
    // `lines` stays detached on disk.
    void StoreAndDetach(const std::vector<std::string> &lines, const EnvList &env = {}) {
        Put("text.txt", FileText(lines));
        ProgramResult r = Run("linestore", {"text.txt", "detach"}, "", env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(r.out, Dialogue({}) + "Reattach? ");
        ASSERT_EQ(Names(), Plus({"text.txt"}, kSwapFiles));
    }
};

// ---- Range requests -------------------------------------------------------

struct RangeCase {
    const char *request;
    size_t from, to; // the lines of a, b, c printed
};

// One session: each request acts on the range the previous ones left.
const RangeCase kRangeSession[] = {
    {"0 3", 0, 3},                             // three lines, numbers right-aligned in three columns
    {"1 2", 1, 2},                             // the end is not printed
    {"2 2", 0, 0},                             // an empty range
    {"", 0, 0},                                // an empty line repeats the previous range
    {"1 9", 1, 3},                             // an end beyond the last line stops after it
    {"", 1, 3},                                // repeated again
    {"no numbers", 1, 3},                      // a line without numbers also repeats
    {"0", 0, 3},                               // one number changes only the start (end stays 9)
    {"5 9", 0, 0},                             // a start beyond the last line
    {"-1 3", 0, 0},                            // -1 arrives as 65535
    {"0 -1", 0, 3},                            // an end of 65535 reaches every line
    {"2", 2, 3},          {"  1   2  ", 1, 2}, // blanks around the numbers
    {"0 3 7", 0, 3},                           // a third number is not looked at
    {"1 2\r", 1, 2},                           // a request ending in CR LF
};

TEST_F(Programs, RangeRequestsInBothPrograms) {
    Put("abc.txt", FileText(kAbc));
    std::string input;
    std::vector<std::string> replies;
    for (const auto &c : kRangeSession) {
        input += std::string(c.request) + "\n";
        replies.push_back(Listing(kAbc, c.from, c.to));
    }
    ProgramResult r = Run("linestore", {"abc.txt", "detach"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue(replies) + "Reattach? ");

    r = Run("linereattach", {}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue(replies));
}

TEST_F(Programs, WithoutDetachTheBankIsFreed) {
    Put("abc.txt", FileText(kAbc));
    ProgramResult r = Run("linestore", {"abc.txt"}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue({"  0: a\n  1: b\n  2: c\n"}));
    EXPECT_EQ(Names(), std::vector<std::string>{"abc.txt"}); // no swap or state file left
}

// ---- How the text file becomes lines --------------------------------------

struct PiecesCase {
    const char *name;
    std::string file;
    std::vector<std::string> lines;
};

void PrintTo(const PiecesCase &c, std::ostream *os) {
    *os << c.name;
}

class LinePieces : public Programs, public ::testing::WithParamInterface<PiecesCase> {};

TEST_P(LinePieces, StoredAsTheseLines) {
    const PiecesCase &c = GetParam();
    Put("f.txt", c.file);
    ProgramResult r = Run("linestore", {"f.txt"}, "0 -1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue({Listing(c.lines, 0, 65535)}));
}

const std::string k79 = Pattern(79), k78 = Pattern(78);

INSTANTIATE_TEST_SUITE_P(
    Programs, LinePieces,
    ::testing::Values(
        PiecesCase{"Hundred", Pattern(100) + "\n", {Pattern(79), Pattern(100).substr(79)}},
        PiecesCase{"Eighty", Pattern(80) + "\n", {Pattern(79), Pattern(80).substr(79)}},
        PiecesCase{"Exactly79", k79 + "\nnext\n", {k79, "next"}},
        PiecesCase{"Exactly79CrLf", k79 + "\r\nnext\r\n", {k79, "next"}},
        PiecesCase{"TwoFullPieces", Pattern(158) + "\n", {Pattern(79), Pattern(158).substr(79)}},
        PiecesCase{"FullPieceAtEnd", k79, {k79}}, PiecesCase{"CrLf", "a\r\nb\r\n\r\nc", {"a", "b", "", "c"}},
        PiecesCase{"LoneCr", "a\rb\nx\r\r\n", {"a\rb", "x\r"}},
        PiecesCase{"CrEndsFullPiece", k78 + "\rz\n", {k78 + "\r", "z"}},
        PiecesCase{"CrAfterFullPiece", k79 + "\rz\n", {k79, "\rz"}},
        PiecesCase{"NoFinalNewline", "a\nb", {"a", "b"}}, PiecesCase{"EmptyLines", "\n\n", {"", ""}},
        PiecesCase{"EmptyFile", "", {}}),
    [](const ::testing::TestParamInfo<PiecesCase> &i) { return std::string(i.param.name); });

// ---- Many lines -----------------------------------------------------------

TEST_F(Programs, LinesAroundTheArrayGrowth) {
    // Lines 0 to 100 fit the array's first capacity; line 101 doubles it,
    // and the later lines double it again.
    std::vector<std::string> lines = NumberedLines(450);
    std::string input = "99 103\n0 2\n440 -1\n0 -1\n";
    std::vector<std::string> replies = {Listing(lines, 99, 103), Listing(lines, 0, 2),
                                        Listing(lines, 440, 450), Listing(lines, 0, 450)};
    Put("many.txt", FileText(lines));
    ProgramResult r = Run("linestore", {"many.txt", "detach"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue(replies) + "Reattach? ");
    r = Run("linereattach", {}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue(replies));
}

struct MemoryCase {
    const char *name;
    EnvList env;
};

void PrintTo(const MemoryCase &c, std::ostream *os) {
    *os << c.name;
}

class Paging : public Programs, public ::testing::WithParamInterface<MemoryCase> {};

// A text far larger than four page buffers (and than the small extended
// memory) reads back the same whichever store the evicted pages go to.
TEST_P(Paging, SameLinesWhereverThePagesGo) {
    std::vector<std::string> lines = NumberedLines(6000);
    std::string input = "0 -1\n5990 6000\n0 3\n3000 3004\n";
    std::vector<std::string> replies = {Listing(lines, 0, 6000), Listing(lines, 5990, 6000),
                                        Listing(lines, 0, 3), Listing(lines, 3000, 3004)};
    Put("big.txt", FileText(lines));
    ProgramResult r = Run("linestore", {"big.txt", "detach"}, input, GetParam().env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue(replies) + "Reattach? ");
    EXPECT_TRUE(StateFilesLeft().empty());
    r = Run("linereattach", {}, input, GetParam().env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue(replies));
    r = Run("linereattach", {"rw"}, input, GetParam().env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue(replies));
    EXPECT_TRUE(StateFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Paging,
    ::testing::Values(MemoryCase{"DefaultExtendedMemory", {}},
                      MemoryCase{"NoExtendedMemory", {{"PELK_XMS_KB", "0"}}},
                      MemoryCase{"TinyExtendedMemory", {{"PELK_XMS_KB", "200"}, {"PELK_XMS_HANDLES", "2"}}}),
    [](const ::testing::TestParamInfo<MemoryCase> &i) { return std::string(i.param.name); });

struct LongFileCase {
    const char *name;
    size_t lines;
};

void PrintTo(const LongFileCase &c, std::ostream *os) {
    *os << c.name;
}

class LongFile : public Programs, public ::testing::WithParamInterface<LongFileCase> {};

// Line numbers reach the array and the ends of requests as 16 bits, an end
// being exclusive: 65535 lines are the most a file may have, so that a
// request reaches every one of them, and a longer one is refused rather
// than keeping a line no request prints or wrapping onto line 0.
TEST_P(LongFile, StoredOrRefused) {
    size_t n = GetParam().lines;
    std::vector<std::string> lines;
    for (size_t k = 0; k < n; k++)
        lines.push_back("l" + std::to_string(k));
    Put("long.txt", FileText(lines));
    ProgramResult r = Run("linestore", {"long.txt"}, "0 2\n65530 -1\n");
    if (n <= 65535) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Dialogue({Listing(lines, 0, 2), Listing(lines, 65530, n)})) << "the last line too";
    } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out,
                  "linestore: long.txt has more than 65535 lines; line numbers reach only 0 to 65534.\n");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"long.txt"}); // the bank is gone either way
}

INSTANTIATE_TEST_SUITE_P(Programs, LongFile,
                         ::testing::Values(LongFileCase{"Lines65535", 65535},
                                           LongFileCase{"Lines65536", 65536},
                                           LongFileCase{"Lines65537", 65537}),
                         [](const ::testing::TestParamInfo<LongFileCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- Command lines that cannot work ---------------------------------------

struct RefusalCase {
    const char *name;
    std::vector<std::string> args;
    const char *out;
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class Refusals : public Programs, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, MessageAndStatusOne) {
    ProgramResult r = Run("linestore", GetParam().args, "0 3\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_TRUE(Names().empty()); // the library was never touched
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Refusals,
    ::testing::Values(RefusalCase{"MissingFile", {"nosuch.txt"}, " can't open file.\n"},
                      RefusalCase{"MissingFileWithDetach", {"nosuch.txt", "d"}, " can't open file.\n"},
                      RefusalCase{
                          "NoArgument", {}, "usage: linestore textfile [detach]  (see linestore(1))\n"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

// ---- The detached bank and linereattach -----------------------------------

TEST_F(Programs, ReadOnlyReattachLeavesTheBankAsItWas) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach(kAbc));
    std::vector<std::string> before;
    for (const auto &f : kSwapFiles)
        before.push_back(Bytes(f));

    const std::string want = Dialogue({Listing(kAbc, 0, 3), ""});
    for (int run = 0; run < 2; run++) {
        ProgramResult r = Run("linereattach", {}, "0 3\n5 9\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want) << "run " << run;
        for (size_t i = 0; i < kSwapFiles.size(); i++)
            EXPECT_TRUE(Bytes(kSwapFiles[i]) == before[i]) << kSwapFiles[i] << " changed in run " << run;
        EXPECT_EQ(Names(), Plus({"text.txt"}, kSwapFiles)); // and no state file
    }
}

TEST_F(Programs, ReadWriteReattachKeepsTheBank) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach(kAbc));
    const std::string want = Dialogue({Listing(kAbc, 0, 3)});
    for (const auto &args :
         {std::vector<std::string>{"rw"}, std::vector<std::string>{"rw"}, std::vector<std::string>{}}) {
        ProgramResult r = Run("linereattach", args, "0 3\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(Names(), Plus({"text.txt"}, kSwapFiles));
    }
}

TEST_F(Programs, EmptyBankPrintsNothing) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach({}));
    ProgramResult r = Run("linereattach", {}, "0 9\n\n0 -1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue({"", "", ""}));
}

struct MissingBankCase {
    const char *name;
    const char *remove; // swap file taken away after the detach; null: no bank at all
};

void PrintTo(const MissingBankCase &c, std::ostream *os) {
    *os << c.name;
}

class MissingBank : public Programs, public ::testing::WithParamInterface<MissingBankCase> {};

TEST_P(MissingBank, CannotAttach) {
    if (GetParam().remove) {
        ASSERT_NO_FATAL_FAILURE(StoreAndDetach(kAbc));
        Remove(GetParam().remove);
    }
    std::vector<std::string> files = Names();
    for (const auto &args : {std::vector<std::string>{}, std::vector<std::string>{"rw"}}) {
        ProgramResult r = Run("linereattach", args, "0 3\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "Can't attach bank!\n");
        EXPECT_EQ(Names(), files); // nothing created, no state file left
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, MissingBank,
                         ::testing::Values(MissingBankCase{"NoBankFiles", nullptr},
                                           MissingBankCase{"TextBankMissing", "zzzswp1.zzz"}
#ifdef PELK_DEBUG
                                           ,
                                           MissingBankCase{"SystemBankMissing", "zzzswp0.zzz"}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<MissingBankCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- The reattach dialogue on a terminal ----------------------------------

// Waits until the program's key read has taken the terminal out of line
// mode, so that a key written now reaches it as one key (a ^D written while
// the terminal is still in line mode would arrive as an end of input).
bool AwaitingKey(const RunningProgram &p) {
    for (int i = 0; i < 1000; i++) {
        termios t{};
        if (tcgetattr(p.TerminalFd(), &t) != 0)
            return false;
        if (!(t.c_lflag & ICANON))
            return true;
        usleep(10000);
    }
    return false;
}

TEST_F(Programs, ReattachDialogueOnATerminal) {
    Put("abc.txt", FileText(kAbc));
    RunningProgram p;
    ASSERT_TRUE(p.Start(dir_, "linestore", {"abc.txt", "detach"}, true));
    ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
    p.Write("0 3\n");
    ASSERT_TRUE(p.WaitFor(Listing(kAbc, 0, 3) + "\nLine nos: ")) << p.Output();
    p.Write("\x04"); // end of input
    ASSERT_TRUE(p.WaitFor("Reattach? ")) << p.Output();
    ASSERT_TRUE(AwaitingKey(p));
    p.Write("y"); // taken without Enter
    ASSERT_TRUE(p.WaitFor("y\nLine nos: ")) << p.Output();
    p.Write("1 2\n");
    ASSERT_TRUE(p.WaitFor("  1: b\n\nLine nos: ")) << p.Output();
    p.Write("\n"); // repeats 1 2 on the re-attached bank
    ASSERT_TRUE(p.WaitFor("  1: b\n\nLine nos: ")) << p.Output();
    p.Write("\x04"); // an end of input again: the terminal is back in line mode
    ASSERT_TRUE(p.WaitFor("Reattach? ")) << p.Output();
    ASSERT_TRUE(AwaitingKey(p));
    p.Write("n");
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Output(), Dialogue({Listing(kAbc, 0, 3)}) + "Reattach? y" +
                              Dialogue({"  1: b\n", "  1: b\n"}) + "Reattach? n");

    ProgramResult r = Run("linereattach", {}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue({Listing(kAbc, 0, 3)}));
    EXPECT_EQ(Names(), Plus({"abc.txt"}, kSwapFiles));
}

// Only a lower-case y attaches again; any other key, taken without Enter,
// ends the program with the bank left detached.
class OtherAnswers : public Programs, public ::testing::WithParamInterface<const char *> {};

TEST_P(OtherAnswers, EndTheProgram) {
    Put("abc.txt", FileText(kAbc));
    RunningProgram p;
    ASSERT_TRUE(p.Start(dir_, "linestore", {"abc.txt", "detach"}, true));
    ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
    p.Write("\x04");
    ASSERT_TRUE(p.WaitFor("Reattach? ")) << p.Output();
    ASSERT_TRUE(AwaitingKey(p));
    p.Write(GetParam());
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Output(), Dialogue({}) + "Reattach? " + GetParam()); // the key is echoed
    EXPECT_EQ(Names(), Plus({"abc.txt"}, kSwapFiles));
}

INSTANTIATE_TEST_SUITE_P(Programs, OtherAnswers, ::testing::Values("n", "Y", "\n", "\x04"));

TEST_F(Programs, InterruptedKeyReadRestoresTheTerminal) {
    Put("abc.txt", FileText(kAbc));
    RunningProgram p;
    ASSERT_TRUE(p.Start(dir_, "linestore", {"abc.txt", "detach"}, true));
    ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
    p.Write("\x04");
    ASSERT_TRUE(p.WaitFor("Reattach? ")) << p.Output();
    ASSERT_TRUE(AwaitingKey(p));
    termios t{};
    ASSERT_EQ(tcgetattr(p.TerminalFd(), &t), 0);
    EXPECT_FALSE(t.c_lflag & ECHO);
    p.Write("\x03"); // ^C: SIGINT
    EXPECT_EQ(p.Wait(), 128 + SIGINT);
    ASSERT_EQ(tcgetattr(p.TerminalFd(), &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_lflag & ECHO); // as the test terminal had it
}

// ---- Crash recovery -------------------------------------------------------

struct CrashCase {
    const char *name;
    size_t lines;      // of the text
    bool detach_first; // linestore detaches, then `program` attaches it
    const char *program;
    std::vector<std::string> args;
    std::vector<std::string> recover_args; // of the linereattach that recovers
};

void PrintTo(const CrashCase &c, std::ostream *os) {
    *os << c.name;
}

class CrashRecovery : public Programs, public ::testing::WithParamInterface<CrashCase> {};

// A program killed in its query loop leaves its state files; the next
// attach reports the crash and rebuilds the bank from them; a writable
// attach removes them.
TEST_P(CrashRecovery, NextAttachRebuildsTheBank) {
    const CrashCase &c = GetParam();
    std::vector<std::string> lines = c.lines == 3 ? kAbc : NumberedLines(c.lines);
    std::vector<std::string> args = c.args;
    if (c.detach_first) {
        ASSERT_NO_FATAL_FAILURE(StoreAndDetach(lines));
    } else {
        Put("text.txt", FileText(lines));
        args.insert(args.begin(), "text.txt");
    }
    {
        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, c.program, args));
        ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
        p.Kill(SIGKILL);
        EXPECT_EQ(p.Wait(), 128 + SIGKILL);
    }
    EXPECT_EQ(StateFilesLeft(), kStateFiles);

    const std::string input = "0 3\n" + std::to_string(lines.size() - 2) + " -1\n";
    const std::string want = Dialogue({Listing(lines, 0, 3), Listing(lines, lines.size() - 2, lines.size())});
    ProgramResult r = Run("linereattach", c.recover_args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kCrashed + want);

    if (c.recover_args.empty()) {
        // A read-only recovery writes nothing back, so the state files, the
        // only record of the crashed run, stay until a writable attach.
        EXPECT_EQ(StateFilesLeft(), kStateFiles);
        r = Run("linereattach", {}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kCrashed + want);
        r = Run("linereattach", {"rw"}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kCrashed + want);
    }
    EXPECT_TRUE(StateFilesLeft().empty());

    // Written back by a read-write attach, the bank now ends with its state
    // record and attaches cleanly.
    r = Run("linereattach", {}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(StateFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CrashRecovery,
    ::testing::Values(CrashCase{"Linestore", 3, false, "linestore", {}, {}},
                      CrashCase{"LinestoreRecoveredReadWrite", 3, false, "linestore", {"detach"}, {"rw"}},
                      CrashCase{"LinestoreBigText", 6000, false, "linestore", {}, {}},
                      CrashCase{"LinestoreBigTextRecoveredReadWrite", 6000, false, "linestore", {}, {"rw"}},
                      CrashCase{"LinereattachReadWrite", 3, true, "linereattach", {"rw"}, {}}),
    [](const ::testing::TestParamInfo<CrashCase> &i) { return std::string(i.param.name); });

// ---- Standard handles and output ------------------------------------------

std::string ReadText(const char *path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A shell command run in the test's directory, where $LS and $LR name this
// configuration's linestore and linereattach; its output and errors go to
// files outside the directory.
ProgramResult Shell(const std::string &dir, const std::string &command) {
    std::string out_name = TempRoot() + "/progshell-out-XXXXXX",
                err_name = TempRoot() + "/progshell-err-XXXXXX";
    int out = mkstemp(out_name.data()), err = mkstemp(err_name.data());
    ProgramResult r;
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    if (out < 0 || err < 0) {
        unlink(out_name.c_str());
        unlink(err_name.c_str());
        return r;
    }
    const std::string full = "cd '" + dir + "' && LS='" + ProgramPath("linestore") + "' LR='" +
                             ProgramPath("linereattach") + "' PELK_XMS_KB= sh -c '" + command + "' >" +
                             out_name + " 2>" + err_name;
    int ws = system(full.c_str());
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = ReadText(out_name.c_str());
    r.err = ReadText(err_name.c_str());
    unlink(out_name.c_str());
    unlink(err_name.c_str());
    return r;
}

// Bank files that descriptors 0 to 2 of process `pid` name, sampled until it
// ends (at most 20 s).
std::vector<std::string> BankFilesAsStandardHandles(pid_t pid) {
    std::vector<std::string> seen;
    for (int i = 0; i < 2000 && kill(pid, 0) == 0; i++) {
        for (int fd = 0; fd <= 2; fd++) {
            char target[4096];
            const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            std::string t(target, static_cast<size_t>(n));
            if (t.find("zzzswp") != std::string::npos && std::find(seen.begin(), seen.end(), t) == seen.end())
                seen.push_back(t);
        }
        usleep(10000);
    }
    return seen;
}

struct ClosedHandleCase {
    const char *name;
    const char *program; // run on a detached bank of a, b, c (text.txt), its requests on standard input
    const char *closed;  // the redirection that closes a handle
    const char *out;     // what it prints; null: not looked at (output closed)
};

void PrintTo(const ClosedHandleCase &c, std::ostream *os) {
    *os << c.name;
}

class ClosedHandles : public Programs, public ::testing::WithParamInterface<ClosedHandleCase> {};

// A program started with a standard handle closed neither writes its
// output into a bank file nor reads a bank file (or its text) as requests:
// while it runs none of its standard handles is a bank file, and the bank
// reads back whole afterwards.
TEST_P(ClosedHandles, NoBankFileBecomesAStandardHandle) {
    const ClosedHandleCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach(kAbc));
    // The requests come after a second, while the program waits for them.
    const std::string log = dir_ + ".out";
    ProgramResult r = Shell(dir_, std::string("(sleep 1; printf \"0 3\\n\") | exec ") + c.program + " >" +
                                      log + " " + c.closed + " & echo $!");
    ASSERT_EQ(r.status, 0) << r.err;
    const pid_t pid = static_cast<pid_t>(atoi(r.out.c_str()));
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_EQ(BankFilesAsStandardHandles(pid), std::vector<std::string>{});
    ASSERT_NE(kill(pid, 0), 0) << "still running";
    if (c.out) {
        EXPECT_EQ(ReadText(log.c_str()), c.out);
    }
    unlink(log.c_str());
    for (const auto &f : kSwapFiles)
        EXPECT_EQ(Bytes(f).find("Line nos"), std::string::npos) << f;
    // The same run waited for: the handle's absence is no error. (A program
    // without input may end before the requests are written: the writer's
    // complaint about the closed pipe is not the program's.)
    r = Shell(dir_, std::string("{ printf \"0 3\\n\" 2>/dev/null; } | ") + c.program + " " + c.closed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.out) {
        EXPECT_EQ(r.out, c.out);
    }
    r = Run("linereattach", {}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue({Listing(kAbc, 0, 3)}));
    EXPECT_EQ(Names(), Plus({"text.txt"}, kSwapFiles)); // no state file left
}

const char kStoreAbc[] = "\nLine nos:   0: a\n  1: b\n  2: c\n\nLine nos: Reattach? ";
const char kReattachAbc[] = "\nLine nos:   0: a\n  1: b\n  2: c\n\nLine nos: ";

INSTANTIATE_TEST_SUITE_P(
    Programs, ClosedHandles,
    ::testing::Values(ClosedHandleCase{"ReattachWithoutOutput", "$LR rw", ">&-", nullptr},
                      ClosedHandleCase{"ReattachWithoutInput", "$LR rw", "<&-", "\nLine nos: "},
                      ClosedHandleCase{"ReattachWithoutErrors", "$LR rw", "2>&-", kReattachAbc},
                      ClosedHandleCase{"ReadOnlyLookWithoutOutput", "$LR", ">&-", nullptr},
                      ClosedHandleCase{"StoreWithoutOutput", "$LS text.txt detach", ">&-", nullptr},
                      ClosedHandleCase{"StoreWithoutInput", "$LS text.txt detach", "<&-",
                                       "\nLine nos: Reattach? "},
                      ClosedHandleCase{"StoreWithoutErrors", "$LS text.txt detach", "2>&-", kStoreAbc}),
    [](const ::testing::TestParamInfo<ClosedHandleCase> &i) { return std::string(i.param.name); });

struct FullOutputCase {
    const char *name;
    const char *command; // on a detached bank of a, b, c (text.txt), output to /dev/full
    const char *err;
    bool bank_kept; // detached at the end rather than freed
};

void PrintTo(const FullOutputCase &c, std::ostream *os) {
    *os << c.name;
}

class FullOutput : public Programs, public ::testing::WithParamInterface<FullOutputCase> {};

// Output that can't be written ends the program with a message and status
// 1, after the bank was freed or detached as at a normal end.
TEST_P(FullOutput, MessageAndStatusOne) {
    const FullOutputCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach(kAbc));
    const std::string requests = dir_ + ".in"; // a file: a pipe's writer could see the program gone
    {
        FILE *f = fopen(requests.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("0 3\n", f);
        fclose(f);
    }
    ProgramResult r = Shell(dir_, std::string("exec ") + c.command + " <" + requests + " >/dev/full");
    unlink(requests.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    if (!c.bank_kept) {
        EXPECT_EQ(Names(), std::vector<std::string>{"text.txt"});
        return;
    }
    EXPECT_EQ(Names(), Plus({"text.txt"}, kSwapFiles)); // no state file
    r = Run("linereattach", {}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Dialogue({Listing(kAbc, 0, 3)}));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FullOutput,
    ::testing::Values(
        FullOutputCase{"Store", "$LS text.txt", "linestore: can't write the output.\n", false},
        FullOutputCase{"StoreAndDetach", "$LS text.txt detach", "linestore: can't write the output.\n", true},
        FullOutputCase{"Reattach", "$LR", "linereattach: can't write the output.\n", true},
        FullOutputCase{"ReattachReadWrite", "$LR rw", "linereattach: can't write the output.\n", true}),
    [](const ::testing::TestParamInfo<FullOutputCase> &i) { return std::string(i.param.name); });

// ---- The bank's files and the text -----------------------------------------

// Whether the library creates its files with swap_file_mode: a bank set up
// in this process under umask 022 with the mode 0600.
bool LibraryHonoursFileMode(const std::string &dir) {
    char *saved_path = swap_path;
    const unsigned int saved_mode = swap_file_mode;
    const int8_t saved_cp = cp;
    const mode_t saved_umask = umask(022);
    std::string prefix = dir + "/probe-";
    swap_path = const_cast<char *>(prefix.c_str());
    swap_file_mode = 0600;
    cp = 5;
    pelk[5] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    pelk[5]->block_size = 256;
    pelk[5]->n_mem_pages = 2;
    AllocPelk();
    struct stat st;
    const bool honoured = stat(pelk[5]->full_name, &st) == 0 && (st.st_mode & 0777) == 0600;
    FreePelk();
    cp = saved_cp;
    umask(saved_umask);
    swap_file_mode = saved_mode;
    swap_path = saved_path;
    return honoured;
}

// linestore's bank files are no more readable than the text they copy, and
// their owner can always write them.
TEST_F(Programs, BankFilesNoMoreReadableThanTheText) {
    if (!LibraryHonoursFileMode(dir_))
        GTEST_SKIP() << "the library does not create its files with swap_file_mode";
    const mode_t saved_umask = umask(022);
    const struct {
        mode_t text, bank;
    } kModes[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0400, 0600},
                  {0444, 0644}, {0755, 0644}, {0666, 0644}};
    for (const auto &m : kModes) {
        Put("text.txt", FileText(kAbc));
        ASSERT_EQ(chmod(Path("text.txt").c_str(), m.text), 0);
        ProgramResult r = Run("linestore", {"text.txt", "detach"}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &f : kSwapFiles) {
            struct stat st;
            ASSERT_EQ(stat(Path(f).c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_mode & 0777, m.bank) << f << " of a text of mode " << std::oct << m.text;
            Remove(f);
        }
        Remove("text.txt");
    }
    umask(saved_umask);
}

// A bank of a read-only text stays its owner's to write: linereattach rw
// and a second linestore take it. The state file a writer makes has the
// swap file's mode, whatever the umask would give.
TEST_F(Programs, OwnerWritesTheBankOfAReadOnlyText) {
    if (!LibraryHonoursFileMode(dir_))
        GTEST_SKIP() << "the library does not create its files with swap_file_mode";
    const mode_t saved_umask = umask(022);
    Put("text.txt", FileText(kAbc));
    ASSERT_EQ(chmod(Path("text.txt").c_str(), 0444), 0);
    EXPECT_EQ(Run("linestore", {"text.txt", "detach"}, "").status, 0);
    ProgramResult rw = Run("linereattach", {"rw"}, "0 2\n");
    EXPECT_EQ(rw.status, 0) << rw.out;
    ProgramResult again = Run("linestore", {"text.txt", "detach"}, "");
    EXPECT_EQ(again.status, 0) << again.out;
    Put("private.txt", FileText(kAbc));
    ASSERT_EQ(chmod(Path("private.txt").c_str(), 0600), 0);
    EXPECT_EQ(Run("linestore", {"private.txt", "detach"}, "").status, 0);
    RunningProgram p;
    ASSERT_TRUE(p.Start(dir_, "linereattach", {"rw"}));
    ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
    struct stat st;
    ASSERT_EQ(stat(Path("zzzswp1.zrc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    p.Finish("", 15000);
    umask(saved_umask);
}

struct OwnFileCase {
    const char *name;
    const char *text; // the name linestore is given
    const char *link; // when set, a hard link at `text` to this bank file
    const char *file; // the bank file named in the refusal
};

void PrintTo(const OwnFileCase &c, std::ostream *os) {
    *os << c.name;
}

class BankFileAsText : public Programs, public ::testing::WithParamInterface<OwnFileCase> {};

// A text that is one of the bank's own files, by any name, is refused
// before anything is touched (setting up the bank would empty it).
TEST_P(BankFileAsText, RefusedAndNothingTouched) {
    const OwnFileCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach(kAbc));
    Put("zzzswp1.zrc", "a state file's name\n");
    Put("zzzswp1.zrc~", "the temporary's name\n");
    if (c.link) {
        ASSERT_EQ(link(Path(c.link).c_str(), Path(c.text).c_str()), 0);
    }
    std::vector<std::string> names = Names();
    std::vector<std::string> before;
    for (const auto &n : names)
        before.push_back(Bytes(n));
    for (const auto &args : {std::vector<std::string>{c.text}, std::vector<std::string>{c.text, "keep"}}) {
        ProgramResult r = Run("linestore", args, "0 3\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, std::string("linestore: can't store ") + c.text + ": it is the bank's file " +
                             c.file + ".\n");
        ASSERT_EQ(Names(), names);
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_TRUE(Bytes(names[i]) == before[i]) << names[i] << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BankFileAsText,
    ::testing::Values(OwnFileCase{"SwapFile", "zzzswp1.zzz", nullptr, "zzzswp1.zzz"},
                      OwnFileCase{"SwapFileByAnotherPath", "./zzzswp1.zzz", nullptr, "zzzswp1.zzz"},
                      OwnFileCase{"HardLinkToTheSwapFile", "copy.txt", "zzzswp1.zzz", "zzzswp1.zzz"},
                      OwnFileCase{"StateFile", "zzzswp1.zrc", nullptr, "zzzswp1.zrc"},
                      OwnFileCase{"Temporary", "zzzswp1.zrc~", nullptr, "zzzswp1.zrc~"}
#ifdef PELK_DEBUG
                      ,
                      OwnFileCase{"SystemBankSwapFile", "zzzswp0.zzz", nullptr, "zzzswp0.zzz"}
#endif
                      ),
    [](const ::testing::TestParamInfo<OwnFileCase> &i) { return std::string(i.param.name); });

// ---- A bank whose writer died before storing the text ----------------------

// linestore killed while it waits for its text (a FIFO): its bank, set up but
// never given the line array, is recovered as a bank without pages, which
// linereattach refuses in plain words and pelkinfo reports as such.
TEST_F(Programs, BankWithoutTheLineArray) {
    ASSERT_EQ(mkfifo(Path("text.fifo").c_str(), 0600), 0);
    {
        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, "linestore", {"text.fifo"}));
        int w = open(Path("text.fifo").c_str(), O_WRONLY); // waits for linestore's open
        ASSERT_GE(w, 0);
        ASSERT_EQ(write(w, "a\nb\n", 4), 4);
        for (int i = 0; i < 500 && StateFilesLeft() != kStateFiles; i++)
            usleep(10000);
        ASSERT_EQ(StateFilesLeft(), kStateFiles);
        p.Kill(SIGKILL);
        EXPECT_EQ(p.Wait(), 128 + SIGKILL);
        close(w);
    }
    Remove("text.fifo");
    for (const auto &args : {std::vector<std::string>{}, std::vector<std::string>{"rw"}}) {
        ProgramResult r = Run("linereattach", args, "0 3\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, std::string(kCrashed) + "linereattach: the bank holds no line array.\n");
    }
    EXPECT_TRUE(StateFilesLeft().empty()); // the writable attach took the crash in
    ProgramResult r = Shell(dir_, std::string("exec ") + PELK_BIN_DIR + "/pelkinfo --check zzzswp1.zzz");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "zzzswp1.zzz: consistent, but it holds no first object\n");
}

// ---- Stored data judged before use ---------------------------------------

// A bank whose line array's records are not the 4-byte handles the programs
// read (one bit of the header's size flipped) is refused in plain words,
// read-only and read-write, before any record is read.
class RecordSize : public Programs, public ::testing::WithParamInterface<int> {};

TEST_P(RecordSize, OtherThanFourIsRefused) {
    std::vector<std::string> lines;
    for (int k = 0; k < 30; k++)
        lines.push_back("line " + std::to_string(k));
    Put("t.txt", FileText(lines));
    ASSERT_EQ(Run("linestore", {"t.txt", "d"}, "").status, 0);
    std::string swap = Bytes("zzzswp1.zzz");
    ASSERT_EQ(swap[14], 4) << "the header's size field";
    swap[14] = static_cast<char>(GetParam());
    Put("zzzswp1.zzz", swap);
    for (const auto &args : {std::vector<std::string>{}, std::vector<std::string>{"rw"}}) {
        ProgramResult r = Run("linereattach", args, "0 12\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "linereattach: the bank's line array has records of " + std::to_string(GetParam()) +
                             " bytes, not 4.\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RecordSize, ::testing::Values(5, 6, 20),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return "Bytes" + std::to_string(i.param);
                         });

#ifdef PELK_DEBUG
// A table entry that names another bank than its handle's is refused by the
// lock, as pelkinfo refuses it, instead of reading that bank's bytes.
TEST_F(Programs, TableEntryOfAnotherBankIsRefused) {
    std::vector<std::string> lines;
    for (int k = 0; k < 30; k++)
        lines.push_back("line " + std::to_string(k));
    Put("t.txt", FileText(lines));
    ASSERT_EQ(Run("linestore", {"t.txt", "d"}, "").status, 0);
    std::string sys = Bytes("zzzswp0.zzz");
    for (int i = 50; i < 54; i++)
        sys[static_cast<size_t>(i)] = 0; // entry 5's address: bank 0, page 0, offset 0
    Put("zzzswp0.zzz", sys);
    ProgramResult r = Run("linereattach", {}, "0 30\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("!!! Error:  Handle 20000005 of bank 1: its entry names bank 0.\n"),
              std::string::npos)
        << r.out;
}
#endif

} // namespace
