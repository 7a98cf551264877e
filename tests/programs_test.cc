// programs_test.cc - end-to-end tests of linestore and linereattach: the
// built programs of this binary's configuration run in scratch directories,
// fed through pipes or a pseudo-terminal, and their output, exit status and
// the bank files they leave are checked.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "progutil.h"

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
// The system bank comes first in the debug configuration.
const int kFirstBank = static_cast<int>(kSwapFiles.size() == 1);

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

// Line numbers reach the array as 16 bits: 65536 lines are the most a file
// may have, and a longer one is refused rather than wrapping onto line 0.
TEST_P(LongFile, StoredOrRefused) {
    size_t n = GetParam().lines;
    std::vector<std::string> lines;
    for (size_t k = 0; k < n; k++)
        lines.push_back("l" + std::to_string(k));
    Put("long.txt", FileText(lines));
    ProgramResult r = Run("linestore", {"long.txt"}, "0 2\n65530 -1\n");
    if (n <= 65536) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Dialogue({Listing(lines, 0, 2), Listing(lines, 65530, 65535)}));
    } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out,
                  "linestore: long.txt has more than 65536 lines; line numbers reach only 0 to 65535.\n");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"long.txt"}); // the bank is gone either way
}

INSTANTIATE_TEST_SUITE_P(Programs, LongFile,
                         ::testing::Values(LongFileCase{"Lines65536", 65536},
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
    int missing;        // the bank the attach finds missing first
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
        const std::string b = std::to_string(GetParam().missing);
        EXPECT_EQ(r.out,
                  "!!! Error:  Bank " + b + ": zzzswp" + b + ".zzz does not exist.\nCan't attach bank!\n");
        EXPECT_EQ(Names(), files); // nothing created, no state file left
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, MissingBank,
                         ::testing::Values(MissingBankCase{"NoBankFiles", nullptr, kFirstBank},
                                           MissingBankCase{"TextBankMissing", "zzzswp1.zzz", 1}
#ifdef PELK_DEBUG
                                           ,
                                           MissingBankCase{"SystemBankMissing", "zzzswp0.zzz", 0}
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

} // namespace
