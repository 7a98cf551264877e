// bankfiles_test.cc - the bank's files in a directory others can write to:
// a link or another user's file at a bank file's name is refused with its
// reason and left as it was; a stale temporary of ours is replaced; files
// are created with the program's chosen mode; a swap file goes while its
// lock is held; a refused attach changes no file; a bank is never given a
// standard stream's descriptor; linestore keeps its bank to itself while it
// asks "Reattach? "; an attach that can't open its swap file says why.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dosfile.h"
#include "pelkint.h"
#include "progutil.h"
#include "testutil.h"

namespace {

#ifdef PELK_DEBUG
const bool kDebug = true;
#else
const bool kDebug = false;
#endif

const std::vector<std::string> kText = {"one", "two", "three"};
const char kVictim[] = "precious\n";

std::string Lines(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

class BankFiles : public ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        Put("t.txt", Lines(kText));
        Put("victim", kVictim);
    }
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> m;
        for (const auto &n : Names())
            m[n] = DescribeFile(Path(n));
        return m;
    }
    // Every file that was there before is as it was; new files may be left.
    void ExpectKept(const std::map<std::string, std::string> &before) const {
        const auto now = Files();
        for (const auto &[name, was] : before) {
            auto it = now.find(name);
            EXPECT_TRUE(it != now.end() && it->second == was) << name << " changed";
        }
    }
    void StoreAndDetach() {
        ProgramResult r = Run("linestore", {"t.txt", "detach"}, "");
        ASSERT_EQ(r.status, 0) << r.out;
    }
};

// ---- Links at a bank file's name ----------------------------------------------

struct LinkCase {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    bool stored_first;  // a detached bank is there before the link is made
    const char *at;     // bank file the link takes the place of
    bool symbolic;      // a symbolic link to the victim, else a hard link
    const char *reason; // what the refusal says of the file
};

void PrintTo(const LinkCase &c, std::ostream *os) {
    *os << c.name;
}

const LinkCase kLinkCases[] = {
    {"SetUpSwapSymlink", "linestore", {"t.txt"}, false, "zzzswp1.zzz", true, "is a symbolic link"},
    {"SetUpSwapHardLink", "linestore", {"t.txt"}, false, "zzzswp1.zzz", false, "has more than one hard link"},
    {"SetUpTemporarySymlink", "linestore", {"t.txt"}, false, "zzzswp1.zrc~", true, "is a symbolic link"},
    {"SetUpTemporaryHardLink",
     "linestore",
     {"t.txt"},
     false,
     "zzzswp1.zrc~",
     false,
     "has more than one hard link"},
    {"SetUpStateSymlink", "linestore", {"t.txt"}, false, "zzzswp1.zrc", true, "is a symbolic link"},
    {"AttachSwapSymlink", "linereattach", {"rw"}, true, "zzzswp1.zzz", true, "is a symbolic link"},
    {"LookSwapSymlink", "linereattach", {}, true, "zzzswp1.zzz", true, "is a symbolic link"},
    {"AttachSwapHardLink", "linereattach", {"rw"}, true, "zzzswp1.zzz", false, "has more than one hard link"},
    {"AttachTemporarySymlink", "linereattach", {"rw"}, true, "zzzswp1.zrc~", true, "is a symbolic link"},
    {"AttachTemporaryHardLink",
     "linereattach",
     {"rw"},
     true,
     "zzzswp1.zrc~",
     false,
     "has more than one hard link"},
    {"AttachStateSymlink", "linereattach", {"rw"}, true, "zzzswp1.zrc", true, "is a symbolic link"},
#ifdef PELK_DEBUG
    {"SetUpSystemSwapSymlink", "linestore", {"t.txt"}, false, "zzzswp0.zzz", true, "is a symbolic link"},
    {"AttachSystemTemporarySymlink",
     "linereattach",
     {"rw"},
     true,
     "zzzswp0.zrc~",
     true,
     "is a symbolic link"},
#endif
};

class Links : public BankFiles, public ::testing::WithParamInterface<LinkCase> {};

// The program ends with the refusal naming the file and its reason, status
// 1, and every file that was there (the victim above all) is as it was.
TEST_P(Links, AreRefusedAndTheTargetKept) {
    const LinkCase &c = GetParam();
    if (c.stored_first) {
        ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
    }
    if (Exists(c.at)) { // the bank's own file becomes the victim
        ASSERT_EQ(rename(Path(c.at).c_str(), Path("victim").c_str()), 0);
    }
    if (c.symbolic) {
        ASSERT_EQ(symlink("victim", Path(c.at).c_str()), 0);
    } else {
        ASSERT_EQ(link(Path("victim").c_str(), Path(c.at).c_str()), 0);
    }
    const auto before = Files();
    ProgramResult r = Run(c.program, c.args, "0 3\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string bank(c.at + 6, 1);
    EXPECT_NE(r.out.find("!!! Error:  Bank " + bank + ": " + c.at + " " + c.reason + ".\n"),
              std::string::npos)
        << r.out;
    ExpectKept(before);
}

INSTANTIATE_TEST_SUITE_P(BankFiles, Links, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase> &i) {
                             return std::string(i.param.name);
                         });

// Something that is not a regular file at the state file's or the
// temporary's name refuses the set-up before anything is touched: the bank
// that was there keeps its swap file, and a refused set-up leaves no file of
// its own behind (no system bank that would pass for a crashed one).
TEST_F(BankFiles, SetUpRefusesANonFileBeforeTouching) {
    const struct {
        const char *at;
        bool fifo; // else a directory
        bool stored_first;
    } cases[] = {
        {"zzzswp1.zrc~", true, true},  {"zzzswp1.zrc~", false, true}, {"zzzswp1.zrc", true, true},
        {"zzzswp1.zrc~", true, false}, {"zzzswp1.zrc", false, false},
    };
    for (const auto &c : cases) {
        for (const auto &n : Names())
            Remove(n);
        rmdir(Path(c.at).c_str());
        Put("t.txt", Lines(kText));
        if (c.stored_first) {
            ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
        }
        if (c.fifo) {
            ASSERT_EQ(mkfifo(Path(c.at).c_str(), 0644), 0);
        } else {
            ASSERT_EQ(mkdir(Path(c.at).c_str(), 0755), 0);
        }
        const auto before = Files();
        ProgramResult r = Run("linestore", {"t.txt"}, "0 3\n");
        EXPECT_EQ(r.status, 1) << c.at << "\n" << r.out;
        EXPECT_EQ(r.out, std::string("!!! Error:  Bank 1: ") + c.at + " is not a regular file.\n") << c.at;
        EXPECT_EQ(Files(), before) << c.at << (c.stored_first ? " beside a bank" : " alone");
        rmdir(Path(c.at).c_str());
    }
}

// A set-up over an existing swap file starts the bank in a new file: a
// descriptor someone opened on the earlier bank's file (of a public text)
// never sees the new bank (of a private one), which has the private mode.
TEST_F(BankFiles, SetUpOverABankMakesANewFile) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
    int earlier = open(Path("zzzswp1.zzz").c_str(), O_RDONLY);
    ASSERT_GE(earlier, 0);
    Put("private.txt", Lines({"secret 0", "secret 1"}));
    ASSERT_EQ(chmod(Path("private.txt").c_str(), 0600), 0);
    ProgramResult r = Run("linestore", {"private.txt", "detach"}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat was, now;
    ASSERT_EQ(fstat(earlier, &was), 0);
    ASSERT_EQ(stat(Path("zzzswp1.zzz").c_str(), &now), 0);
    EXPECT_NE(was.st_ino, now.st_ino) << "the same file holds the new bank";
    EXPECT_EQ(now.st_mode & 0777, 0600u);
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = pread(earlier, buf, sizeof buf, static_cast<off_t>(seen.size()))) > 0;)
        seen.append(buf, static_cast<size_t>(n));
    close(earlier);
    EXPECT_EQ(seen.find("secret"), std::string::npos);
    ProgramResult look = Run("linereattach", {}, "0 2\n");
    EXPECT_EQ(look.out, Dialogue({Listing({"secret 0", "secret 1"}, 0, 2)}));
}

// A temporary record left by a crash between its write and its rename is a
// plain file of ours: it is replaced, and the run goes on.
TEST_F(BankFiles, StaleTemporaryOfOursIsReplaced) {
    Put("zzzswp1.zrc~", "left by a crash");
    ProgramResult r = Run("linestore", {"t.txt", "detach"}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Dialogue({Listing(kText, 0, 3)}) + "Reattach? ");
    EXPECT_FALSE(Exists("zzzswp1.zrc~"));
}

// ---- A refused attach changes nothing -------------------------------------------

#ifdef PELK_DEBUG
// A reader still holds the system bank (it has let go of bank 1 and is about
// to let go of bank 0): a writer that takes bank 1 and then finds bank 0
// held is refused, and leaves no state file that would announce a crash.
TEST_F(BankFiles, WriterRefusedForAHeldSystemBankLeavesNoStateFile) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
    const auto before = Files();
    int reader = open(Path("zzzswp0.zzz").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0);
    ProgramResult r = Run("linereattach", {"rw"}, "0 3\n");
    close(reader);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("!!! Error:  Bank 0: zzzswp0.zzz is in use by another program.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Files(), before);
    ProgramResult look = Run("linereattach", {}, "0 3\n");
    EXPECT_EQ(look.status, 0) << look.out;
    EXPECT_EQ(look.out, Dialogue({Listing(kText, 0, 3)})); // no crash notice
}
#endif

// ---- An attach that can't open its swap file says why ---------------------------

struct UnopenableCase {
    const char *name;
    bool directory; // a directory takes the swap file's place, else nothing
    const char *reason;
};

void PrintTo(const UnopenableCase &c, std::ostream *os) {
    *os << c.name;
}

class Unopenable : public BankFiles, public ::testing::WithParamInterface<UnopenableCase> {};

const UnopenableCase kUnopenable[] = {
    {"Missing", false, nullptr}, // no bank is no fault: the result alone says so
    {"Directory", true, "is not a regular file"},
};

TEST_P(Unopenable, ReadWriteAttachPrintsTheReason) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
    Remove("zzzswp1.zzz");
    if (GetParam().directory) {
        ASSERT_EQ(mkdir(Path("zzzswp1.zzz").c_str(), 0755), 0);
    }
    const auto before = Files();
    ProgramResult r = Run("linereattach", {"rw"}, "0 3\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string why =
        GetParam().reason ? std::string("!!! Error:  Bank 1: zzzswp1.zzz ") + GetParam().reason + ".\n" : "";
    EXPECT_EQ(r.out, why + "Can't attach bank!\n");
    EXPECT_EQ(Files(), before);
}

INSTANTIATE_TEST_SUITE_P(BankFiles, Unopenable, ::testing::ValuesIn(kUnopenable),
                         [](const ::testing::TestParamInfo<UnopenableCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- Closed standard streams ------------------------------------------------------

// With output closed, the swap file would be descriptor 1 and receive the
// dialogue: the bank's files must come out as they went in.
TEST_F(BankFiles, ClosedOutputNeverReachesTheBank) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
    const auto before = Files();
    const std::string prog = ProgramPath("linereattach");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        close(1);
        if (chdir(dir_.c_str()) != 0)
            _exit(125);
        execl(prog.c_str(), prog.c_str(), "rw", static_cast<char *>(nullptr));
        _exit(125);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_EQ(Files(), before);
}

// ---- Reattach? ---------------------------------------------------------------------

// What is done to the bank while linestore waits at "Reattach? ".
struct WaitCase {
    const char *name;
    bool remove_swap;   // the swap file's name is taken away meanwhile
    const char *answer; // what linestore then prints after the key
};

void PrintTo(const WaitCase &c, std::ostream *os) {
    *os << c.name;
}

class ReattachWait : public BankFiles, public ::testing::WithParamInterface<WaitCase> {};

// While linestore asks, its bank stays its own: a writer and a reader are
// refused. A bank it can't take again is reported, with status 1.
TEST_P(ReattachWait, KeepsTheBank) {
    const WaitCase &c = GetParam();
    Put("other.txt", Lines({"other 0", "other 1"}));
    RunningProgram p;
    ASSERT_TRUE(p.Start(dir_, "linestore", {"t.txt", "detach"}, true));
    ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
    p.Write("\x04");
    ASSERT_TRUE(p.WaitFor("Reattach? ")) << p.Output();
    bool raw = false; // the key is read with the terminal out of line mode
    for (int i = 0; i < 1000 && !raw; i++) {
        termios t{};
        ASSERT_EQ(tcgetattr(p.TerminalFd(), &t), 0);
        raw = !(t.c_lflag & ICANON);
        if (!raw)
            usleep(10000);
    }
    ASSERT_TRUE(raw);
    ProgramResult other = Run("linestore", {"other.txt", "detach"}, "");
    EXPECT_EQ(other.status, 1) << other.out;
    ProgramResult writer = Run("linereattach", {"rw"}, "0 3\n");
    EXPECT_EQ(writer.status, 1) << writer.out;
    ProgramResult reader = Run("linereattach", {}, "0 3\n");
    EXPECT_EQ(reader.status, 1) << reader.out;
    EXPECT_NE(reader.out.find("is in use by another program.\n"), std::string::npos) << reader.out;
    if (c.remove_swap)
        Remove("zzzswp1.zzz");
    p.Write("y");
    if (!c.remove_swap) {
        ASSERT_TRUE(p.WaitFor("y\nLine nos: ")) << p.Output();
        p.Write("0 3\n");
        ASSERT_TRUE(p.WaitFor(Listing(kText, 0, 3) + "\nLine nos: ")) << p.Output();
        p.Write("\x04");
        ASSERT_TRUE(p.WaitFor("Reattach? ")) << p.Output();
        p.Write("n");
        EXPECT_EQ(p.Wait(), 0);
        ProgramResult look = Run("linereattach", {}, "0 3\n");
        EXPECT_EQ(look.out, Dialogue({Listing(kText, 0, 3)}));
    } else {
        EXPECT_EQ(p.Wait(), 1);
        EXPECT_NE(p.Output().find(c.answer), std::string::npos) << p.Output();
    }
}

const WaitCase kWaitCases[] = {
    {"Untouched", false, ""},
    {"SwapFileRemoved", true, "linestore: can't attach the bank again.\n"},
};

INSTANTIATE_TEST_SUITE_P(BankFiles, ReattachWait, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- Another user's files ---------------------------------------------------------

// Files made beforehand by `nobody` in a sticky directory anyone may write.
class OtherUser : public BankFiles {
  protected:
    void SetUp() override {
        BankFiles::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as a second user (nobody)";
        struct passwd *pw = getpwnam("nobody");
        if (!pw)
            GTEST_SKIP() << "no user nobody on this machine";
        nobody_ = pw->pw_uid;
        nogroup_ = pw->pw_gid;
        ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    }
    // Creates `name` as nobody with `bytes` and mode 0666; false when the
    // user could not be taken on.
    bool PutAsNobody(const std::string &name, const std::string &bytes) {
        const std::string path = Path(name);
        pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(nogroup_) != 0 || setuid(nobody_) != 0)
                _exit(125);
            umask(0);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                _exit(1);
            _exit(0);
        }
        int ws = 0;
        return pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
    }
    uid_t nobody_ = 0;
    gid_t nogroup_ = 0;
};

struct ForeignCase {
    const char *name;
    bool stored_first;
    const char *planted; // made by nobody; a copy of ours when it is there
    const char *program;
    std::vector<std::string> args;
};

void PrintTo(const ForeignCase &c, std::ostream *os) {
    *os << c.name;
}

class ForeignFile : public OtherUser, public ::testing::WithParamInterface<ForeignCase> {};

// Set-up and a read-write attach refuse a bank file of another user, with
// status 1 and every file as it was.
TEST_P(ForeignFile, IsRefused) {
    const ForeignCase &c = GetParam();
    if (c.stored_first) {
        ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
    }
    std::string bytes = "planted";
    const std::string swap = std::string(c.planted, 7) + ".zzz";
    if (c.stored_first &&
        std::string(c.planted).substr(8) == "zrc") // a record it would adopt: the bank's own
        bytes = Bytes(swap).substr(Bytes(swap).size() - 35);
    else if (Exists(c.planted))
        bytes = Bytes(c.planted);
    Remove(c.planted);
    ASSERT_TRUE(PutAsNobody(c.planted, bytes));
    const auto before = Files();
    ProgramResult r = Run(c.program, c.args, "0 3\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string bank(c.planted + 6, 1);
    EXPECT_NE(r.out.find("!!! Error:  Bank " + bank + ": " + c.planted + " belongs to another user.\n"),
              std::string::npos)
        << r.out;
    ExpectKept(before);
}

const ForeignCase kForeignCases[] = {
    {"SetUpSwapFile", false, "zzzswp1.zzz", "linestore", {"t.txt"}},
    {"SetUpTemporary", false, "zzzswp1.zrc~", "linestore", {"t.txt"}},
    {"SetUpStateFile", false, "zzzswp1.zrc", "linestore", {"t.txt"}},
    {"AttachSwapFile", true, "zzzswp1.zzz", "linereattach", {"rw"}},
    {"AttachStateFile", true, "zzzswp1.zrc", "linereattach", {"rw"}},
    {"AttachTemporary", true, "zzzswp1.zrc~", "linereattach", {"rw"}},
#ifdef PELK_DEBUG
    {"SetUpSystemSwapFile", false, "zzzswp0.zzz", "linestore", {"t.txt"}},
    {"AttachSystemSwapFile", true, "zzzswp0.zzz", "linereattach", {"rw"}},
    {"AttachSystemStateFile", true, "zzzswp0.zrc", "linereattach", {"rw"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(BankFiles, ForeignFile, ::testing::ValuesIn(kForeignCases),
                         [](const ::testing::TestParamInfo<ForeignCase> &i) {
                             return std::string(i.param.name);
                         });

// Another user's record beside a detached bank is not the bank's record: a
// read-only look refuses a state file or temporary of anyone but the swap
// file's owner, naming it, and never adopts it; a file of the other
// spelling is not one of the bank's files at all.
TEST_F(OtherUser, ReadOnlyLookRefusesAnotherUsersRecord) {
    const struct {
        const char *planted;
        bool refused;
    } cases[] = {
        {"zzzswp1.zrc", true},
        {"zzzswp1.zrc~", true},
        {"ZZZSWP1.ZRC", false},
        {"ZZZSWP1.ZR~", false},
    };
    for (const auto &c : cases) {
        for (const auto &n : Names())
            Remove(n);
        Put("t.txt", Lines(kText));
        ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
        const std::string swap = Bytes("zzzswp1.zzz");
        ASSERT_TRUE(PutAsNobody(c.planted, swap.substr(swap.size() - 35)));
        const auto before = Files();
        ProgramResult r = Run("linereattach", {}, "0 3\n");
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << c.planted << "\n" << r.out;
            EXPECT_EQ(r.out, std::string("!!! Error:  Bank 1: ") + c.planted +
                                 " belongs to another user.\nCan't attach bank!\n")
                << c.planted;
        } else {
            EXPECT_EQ(r.status, 0) << c.planted << "\n" << r.out;
            EXPECT_EQ(r.out, Dialogue({Listing(kText, 0, 3)})) << c.planted;
        }
        EXPECT_EQ(Files(), before) << c.planted;
    }
}

// A read-only look reads another user's bank as far as permissions allow.
TEST_F(OtherUser, ReadOnlyLookReadsAnotherUsersBank) {
    ASSERT_NO_FATAL_FAILURE(StoreAndDetach());
    for (const char *n : {"zzzswp0.zzz", "zzzswp1.zzz"})
        if (Exists(n)) {
            const std::string bytes = Bytes(n);
            Remove(n);
            ASSERT_TRUE(PutAsNobody(n, bytes));
        }
    const auto before = Files();
    ProgramResult r = Run("linereattach", {}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Dialogue({Listing(kText, 0, 3)}));
    EXPECT_EQ(Files(), before);
}

// ---- In the library -----------------------------------------------------------------

class LibraryBankFiles : public PelkTest {};

// The swap file has swap_file_mode and its owner's reading and writing, less
// the umask; a swap file that set-up starts over is never made more open
// than it was; the state file has the swap file's mode.
TEST_F(LibraryBankFiles, BankFilesTakeTheChosenMode) {
    const struct {
        unsigned mode, mask;
        unsigned existing; // mode of a swap file already there; 0: none
        unsigned swap_want, state_want;
    } cases[] = {
        {0666, 022, 0, 0644, 0644},    {0600, 022, 0, 0600, 0600},    {0640, 0, 0, 0640, 0640},
        {0600, 022, 0644, 0600, 0600}, {0666, 022, 0600, 0600, 0600}, {0400, 022, 0, 0600, 0600},
        {0444, 0, 0, 0644, 0644},
    };
    for (const auto &c : cases) {
        ResetLibraryGlobals();
        swap_path = const_cast<char *>(swap_path_.c_str());
        if (c.existing) {
            WriteFile(Path("zzzswp1.zzz"), {1, 2, 3});
            ASSERT_EQ(chmod(Path("zzzswp1.zzz").c_str(), c.existing), 0);
        }
        swap_file_mode = c.mode;
        mode_t old = umask(c.mask);
        NewBank(1, 512, 4);
        umask(old);
        struct stat swap, state;
        ASSERT_EQ(stat(Path("zzzswp1.zzz").c_str(), &swap), 0);
        ASSERT_EQ(stat(Path("zzzswp1.zrc").c_str(), &state), 0); // renamed from the temporary
        EXPECT_EQ(swap.st_mode & 0777, c.swap_want) << std::oct << c.mode << " " << c.existing;
        EXPECT_EQ(state.st_mode & 0777, c.state_want) << std::oct << c.mode << " " << c.existing;
        FreePelk();
    }
}

// FreePelk takes the swap file's name away while its handle, and so its
// lock, is still open: the name goes (link count changes) before the close.
TEST_F(LibraryBankFiles, FreeRemovesTheSwapFileBeforeItsLockGoes) {
    NewBank(1, 512, 4);
    int in = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, Path("zzzswp1.zzz").c_str(), IN_ATTRIB | IN_CLOSE_WRITE), 0);
    FreePelk();
    std::vector<uint32_t> seen;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
        for (char *p = buf; p < buf + n;
             p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
            seen.push_back(reinterpret_cast<inotify_event *>(p)->mask & (IN_ATTRIB | IN_CLOSE_WRITE));
    close(in);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], static_cast<uint32_t>(IN_ATTRIB)) << "closed before its name went";
    EXPECT_FALSE(FileExists(Path("zzzswp1.zzz")));
}

// detach_keeps_lock: while a writer's bank is detached, no other program
// may lock its swap file; a later attach holds the file as it asks (a
// read-only one lets the writer's lock go), and FreePelk lets go of it.
TEST_F(LibraryBankFiles, DetachThatKeepsTheLock) {
    const struct {
        uint8_t keep;
        uint8_t access;     // of the attach that follows
        int while_detached; // another program's shared lock meanwhile
        int when_attached;  // and after the attach
    } cases[] = {
        {0, 1, DOS_LOCK_TAKEN, DOS_LOCK_IN_USE},
        {1, 1, DOS_LOCK_IN_USE, DOS_LOCK_IN_USE},
        {1, 2, DOS_LOCK_IN_USE, DOS_LOCK_TAKEN},
    };
    auto other_lock = [this] {
        int16_t other = dos_open(Path("zzzswp1.zzz").c_str(), DOS_RDONLY);
        int r = other < 0 ? -1 : dos_lock(other, 0);
        dos_close(other);
        return r;
    };
    for (const auto &c : cases) {
        ResetLibraryGlobals();
        swap_path = const_cast<char *>(swap_path_.c_str());
        detach_keeps_lock = c.keep;
        NewBank(1, 512, 4);
        DetachPelk();
        EXPECT_FALSE(FileExists(Path("zzzswp1.zrc"))) << "detached as usual";
        EXPECT_EQ(other_lock(), c.while_detached) << int(c.keep);
        ASSERT_EQ(AttachPelk(nullptr, c.access), 0) << int(c.keep);
        EXPECT_EQ(other_lock(), c.when_attached) << int(c.keep) << " " << int(c.access);
        DetachPelk();
        FreePelk(); // of the detached slot: the kept file is let go
        EXPECT_EQ(other_lock(), DOS_LOCK_TAKEN) << int(c.keep) << " " << int(c.access);
    }
}

// ---- The manual pages -----------------------------------------------------------

// The reasons the manual pages of linestore and linereattach give for a
// refused bank file ("!!! Error:  Bank n: file <reason>.") are the library's
// list, no more and no less: a reason ending in "(" reason ")" stands for
// every reason of the list that begins so.
TEST(ManualPages, ListTheLibrarysRefusals) {
    std::vector<std::string> exact, prefixes;
    for (const char *page : {"/man/linestore.1", "/man/linereattach.1"}) {
        std::ifstream in(std::string(PELK_SOURCE_DIR) + page);
        ASSERT_TRUE(in) << page;
        const std::string file = "\" file \" ", state = "\": state file \" file \" ";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(".BI \"!!! Error:  Bank \" n ", 0) != 0)
                continue;
            size_t at = line.find(file);
            at = at != std::string::npos ? at + file.size() : line.find(state);
            if (at == std::string::npos)
                continue;
            if (line.compare(at, state.size(), state) == 0)
                at += state.size();
            std::string why = line.substr(at);
            const size_t open = why.find("(\" reason");
            if (open != std::string::npos)
                prefixes.push_back(why.substr(0, open + 1));
            else if (why.size() > 2 && why.compare(why.size() - 2, 2, ".\"") == 0)
                exact.push_back(why.substr(0, why.size() - 2));
            else
                ADD_FAILURE() << page << ": can't read " << line;
        }
    }
    auto documented = [&](const std::string &why) {
        for (const auto &e : exact)
            if (e == why)
                return true;
        for (const auto &p : prefixes)
            if (why.rfind(p, 0) == 0)
                return true;
        return false;
    };
    std::vector<std::string> library(kPelkFileRefusals, kPelkFileRefusals + kPelkFileRefusalCount);
    for (const auto &why : library)
        EXPECT_TRUE(documented(why)) << "not in the manual pages: " << why;
    for (const auto &e : exact)
        EXPECT_NE(std::find(library.begin(), library.end(), e), library.end()) << "not the library's: " << e;
    for (const auto &p : prefixes)
        EXPECT_TRUE(std::any_of(library.begin(), library.end(),
                                [&](const std::string &w) { return w.rfind(p, 0) == 0; }))
            << "not the library's: " << p;
}

} // namespace
