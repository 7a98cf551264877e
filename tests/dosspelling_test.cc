// dosspelling_test.cc - banks written on DOS, copied to this host: the DOS
// spelling of a bank's files (ZZZSWP1.ZZZ, ZZZSWP1.ZRC, the temporary
// ZZZSWP1.ZR~) is taken for the whole bank when its swap file is spelled so,
// never file by file; a program run never leaves a second spelling of a
// file beside the first, and never touches the other spelling's files.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "dosfile.h"
#include "pelk.h"
#include "progutil.h"

namespace {

#ifdef PELK_DEBUG
const std::vector<std::string> kBanks = {"zzzswp0", "zzzswp1"};
const char kCrashed[] = "!!! BANK 0 crashed last usage - recovery process initialized.\n"
                        "!!! BANK 1 crashed last usage - recovery process initialized.\n";
#else
const std::vector<std::string> kBanks = {"zzzswp1"};
const char kCrashed[] = "!!! BANK 1 crashed last usage - recovery process initialized.\n";
#endif

using Files = std::map<std::string, std::string>; // name -> bytes

const char kText[] = "one\ntwo\nthree\n";
const char kLines[] = "  0: one\n  1: two\n  2: three\n";

class DosSpellingTest : public ProgramDirTest {
  protected:
    Files Listing() const {
        Files f;
        for (const std::string &n : Names())
            f[n] = Bytes(n);
        return f;
    }
    // Renames each bank file that is there to the name DOS gives it.
    void ToDosSpelling() const {
        for (const std::string &bank : kBanks)
            for (const char *ext : {".zzz", ".zrc"}) {
                std::string from = bank + ext, to = from;
                for (char &c : to)
                    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                if (Exists(from)) {
                    ASSERT_EQ(rename(Path(from).c_str(), Path(to).c_str()), 0);
                }
            }
    }
    // A bank of kText left by a linestore killed while it waits for
    // requests, its files then spelled as DOS spells them.
    void CrashedDosBank() {
        Put("t.txt", kText);
        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, "linestore", {"t.txt"}));
        ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
        p.Kill(SIGKILL);
        p.Wait();
        ToDosSpelling();
    }
    // Bank files in the directory that are not in DOS's spelling.
    std::vector<std::string> HostSpelled() const {
        std::vector<std::string> out;
        for (const std::string &n : Names())
            if (n.rfind("zzzswp", 0) == 0)
                out.push_back(n);
        return out;
    }
};

// The keeper spells a bank's whole set of files as its swap file is found:
// the library's spelling when anything is at it, DOS's when only a bank
// copied from DOS is there, the library's when neither is; other files of
// either spelling change nothing.
TEST_F(DosSpellingTest, TheSwapFileSpellsTheWholeSet) {
    struct Case {
        const char *what;
        std::vector<const char *> present;
        std::vector<std::string> want; // swap file, state file, temporary
    };
    const std::vector<std::string> host = {"zzzswp1.zzz", "zzzswp1.zrc", "zzzswp1.zrc~"};
    const std::vector<std::string> dos = {"ZZZSWP1.ZZZ", "ZZZSWP1.ZRC", "ZZZSWP1.ZR~"};
    const Case cases[] = {
        {"nothing there", {}, host},
        {"a DOS bank", {"ZZZSWP1.ZZZ"}, dos},
        {"a crashed DOS bank", {"ZZZSWP1.ZZZ", "ZZZSWP1.ZRC"}, dos},
        {"a host bank", {"zzzswp1.zzz"}, host},
        {"a host bank beside a crashed DOS bank", {"zzzswp1.zzz", "ZZZSWP1.ZZZ", "ZZZSWP1.ZRC"}, host},
        {"a DOS bank beside a host state file", {"ZZZSWP1.ZZZ", "zzzswp1.zrc"}, dos},
        {"a DOS state file alone", {"ZZZSWP1.ZRC"}, host},
    };
    const std::string path = dir_ + "/";
    swap_path = const_cast<char *>(path.c_str());
    for (const Case &c : cases) {
        for (const std::string &n : Names())
            Remove(n);
        for (const char *n : c.present)
            Put(n, "x");
        for (int which = 0; which < 3; which++) {
            char out[4096];
            ASSERT_NE(PelkBankFileName(1, nullptr, which, out, sizeof out), nullptr);
            EXPECT_EQ(std::string(out), path + c.want[which]) << c.what << " " << which;
        }
    }
    char small[8];
    EXPECT_EQ(PelkBankFileName(1, nullptr, 0, small, sizeof small), nullptr);
    swap_path = const_cast<char *>("");
}

// The file services take a name as it is spelled: no service looks for
// another spelling of it.
TEST_F(DosSpellingTest, ServicesTakeTheNameAsGiven) {
    Put("ZZZSWP1.ZZZ", "dos");
    EXPECT_LT(dos_open(Path("zzzswp1.zzz").c_str(), DOS_RDONLY), 0);
    EXPECT_EQ(dos_open_error(), DOS_OPEN_MISSING);
    EXPECT_EQ(dos_name_kind(Path("zzzswp1.zzz").c_str()), DOS_FILE_MISSING);
    EXPECT_EQ(dos_remove(Path("zzzswp1.zzz").c_str()), 0);
    int16_t fd = dos_open_create(Path("zzzswp1.zzz").c_str());
    EXPECT_GE(fd, 0);
    dos_close(fd);
    EXPECT_EQ(Listing(), (Files{{"ZZZSWP1.ZZZ", "dos"}, {"zzzswp1.zzz", ""}}));
}

// A bank detached on DOS, attached here read-only and read-write, and the
// programs run again in its directory: every run finds it, none adds a file
// of its own spelling.
TEST_F(DosSpellingTest, DetachedDosBankAttaches) {
    Put("t.txt", kText);
    ASSERT_EQ(Run("linestore", {"t.txt", "x"}, "", {}).status, 0);
    ToDosSpelling();
    const std::string want = Dialogue({kLines});
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"rw"}, {}}) {
        ProgramResult r = Run("linereattach", args, "0 3\n");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, want) << (args.empty() ? "read-only" : "read-write");
        EXPECT_EQ(HostSpelled(), std::vector<std::string>{});
    }
    // linestore starts its bank over in the DOS files.
    ProgramResult r = Run("linestore", {"t.txt"}, "0 3\n");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(HostSpelled(), std::vector<std::string>{});
}

// linestore given one of the DOS bank's files as its text refuses it, as it
// does its own, and the bank stays as it was.
TEST_F(DosSpellingTest, DosBankFileRefusedAsText) {
    Put("t.txt", kText);
    ASSERT_EQ(Run("linestore", {"t.txt", "x"}, "", {}).status, 0);
    ToDosSpelling();
    const Files before = Listing();
    ProgramResult r = Run("linestore", {"ZZZSWP1.ZZZ"}, "0 3\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "linestore: can't store ZZZSWP1.ZZZ: it is the bank's file ZZZSWP1.ZZZ.\n");
    EXPECT_TRUE(Listing() == before) << "a file changed, or went (" << Names().size() << " left)";
}

// A bank whose program crashed on DOS: its DOS state file tells the crash
// and is replaced and removed in its own spelling.
TEST_F(DosSpellingTest, CrashedDosBankRecovers) {
    ASSERT_NO_FATAL_FAILURE(CrashedDosBank());
    ASSERT_TRUE(Exists("ZZZSWP1.ZRC"));
    ProgramResult r = Run("linereattach", {"rw"}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kCrashed + Dialogue({kLines}));
    EXPECT_EQ(HostSpelled(), std::vector<std::string>{});
    EXPECT_FALSE(Exists("ZZZSWP1.ZRC")); // a clean detach leaves no state file
    EXPECT_EQ(Run("linereattach", {}, "0 3\n").out, Dialogue({kLines}));
}

// A detached bank of this host beside a crashed bank copied from DOS: the
// swap file's spelling decides the whole set, so each program takes the
// host bank (its own spelling first) with the host bank's record, and never
// reads, renames or removes a file of the DOS bank, which recovers later.
TEST_F(DosSpellingTest, HostBankBesideCrashedDosBank) {
    const char kHostText[] = "alpha\nbeta\ngamma\n";
    const char kHostLines[] = "  0: alpha\n  1: beta\n  2: gamma\n";
    Put("h.txt", kHostText);
    ASSERT_EQ(Run("linestore", {"h.txt", "x"}, "", {}).status, 0);
    for (const std::string &bank : kBanks)
        ASSERT_EQ(rename(Path(bank + ".zzz").c_str(), Path(bank + ".host").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(CrashedDosBank());
    for (const std::string &bank : kBanks)
        ASSERT_EQ(rename(Path(bank + ".host").c_str(), Path(bank + ".zzz").c_str()), 0);
    Files dos;
    for (const auto &[name, bytes] : Listing())
        if (name.rfind("ZZZSWP", 0) == 0)
            dos[name] = bytes;
    ASSERT_TRUE(dos.count("ZZZSWP1.ZRC"));
    auto dos_kept = [&] {
        Files now;
        for (const auto &[name, bytes] : Listing())
            if (name.rfind("ZZZSWP", 0) == 0)
                now[name] = bytes;
        return now == dos;
    };
    const struct {
        const char *program;
        std::vector<std::string> args;
    } runs[] = {{"linereattach", {}}, {"linereattach", {"rw"}}, {"linestore", {"h.txt"}}};
    for (const auto &run : runs) {
        ProgramResult r = Run(run.program, run.args, "0 3\n");
        EXPECT_EQ(r.status, 0) << run.program << "\n" << r.out;
        EXPECT_EQ(r.out, Dialogue({kHostLines})) << run.program;
        EXPECT_TRUE(dos_kept()) << run.program << " changed a file of the DOS bank";
    }
    for (const std::string &bank : kBanks)
        Remove(bank + ".zzz");
    ProgramResult r = Run("linereattach", {"rw"}, "0 3\n");
    EXPECT_EQ(r.out, kCrashed + Dialogue({kLines}));
    EXPECT_EQ(HostSpelled(), std::vector<std::string>{});
}

// A refusal of a DOS-spelled bank's file names the file as it is spelled.
TEST_F(DosSpellingTest, RefusalNamesTheDosFile) {
    Put("t.txt", kText);
    Put("victim", "precious\n");
    ASSERT_EQ(Run("linestore", {"t.txt", "x"}, "", {}).status, 0);
    ToDosSpelling();
    ASSERT_EQ(symlink("victim", Path("ZZZSWP1.ZRC").c_str()), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"rw"}}) {
        ProgramResult r = Run("linereattach", args, "0 3\n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("!!! Error:  Bank 1: ZZZSWP1.ZRC is a symbolic link.\n"), std::string::npos)
            << r.out;
    }
    EXPECT_EQ(Bytes("victim"), "precious\n");
}

} // namespace
