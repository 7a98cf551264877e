// dosspelling_test.cc - banks written on DOS, copied to this host: the DOS
// spelling of a bank's files (ZZZSWP1.ZZZ, ZZZSWP1.ZRC, the temporary
// ZZZSWP1.ZR~) is the same file as the name the library asks for, for every
// file service that takes a name, and a program run never leaves a second
// spelling of a file beside the first.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dosfile.h"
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
    // Bank files in the directory that are not in DOS's spelling.
    std::vector<std::string> HostSpelled() const {
        std::vector<std::string> out;
        for (const std::string &n : Names())
            if (n.rfind("zzzswp", 0) == 0)
                out.push_back(n);
        return out;
    }
};

std::string ReadAll(int16_t fd) {
    std::string s;
    char buf[64];
    for (int32_t got; (got = dos_read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(got));
    return s;
}

// Each service called by the library's (lower-case) name, with the files
// before and after: DOS's spelling is used when it alone is there, the
// name's own spelling when it is there or when neither is.
TEST_F(DosSpellingTest, EveryServiceTakesTheDosSpelling) {
    struct Case {
        const char *what;
        Files before;
        std::function<void()> op;
        Files after;
    };
    auto path = [this](const char *name) { return Path(name); };
    const std::vector<Case> cases = {
        {"open reads the DOS file",
         {{"ZZZSWP1.ZZZ", "dos"}},
         [&] {
             int16_t fd = dos_open(path("zzzswp1.zzz").c_str(), DOS_RDONLY);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(ReadAll(fd), "dos");
             dos_close(fd);
         },
         {{"ZZZSWP1.ZZZ", "dos"}}},
        {"open for writing writes the DOS file",
         {{"ZZZSWP1.ZZZ", "dos"}},
         [&] {
             int16_t fd = dos_open(path("zzzswp1.zzz").c_str(), DOS_RDWR);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(dos_write(fd, "D", 1), 1);
             dos_close(fd);
         },
         {{"ZZZSWP1.ZZZ", "Dos"}}},
        {"open-or-create keeps the DOS file",
         {{"ZZZSWP1.ZZZ", "dos"}},
         [&] {
             int16_t fd = dos_open_create(path("zzzswp1.zzz").c_str());
             ASSERT_GE(fd, 0);
             EXPECT_EQ(ReadAll(fd), "dos");
             dos_close(fd);
         },
         {{"ZZZSWP1.ZZZ", "dos"}}},
        {"create cuts the DOS temporary file",
         {{"ZZZSWP1.ZR~", "old"}},
         [&] {
             int16_t fd = dos_create(path("zzzswp1.zrc~").c_str());
             ASSERT_GE(fd, 0);
             EXPECT_EQ(dos_write(fd, "new", 3), 3);
             dos_close(fd);
         },
         {{"ZZZSWP1.ZR~", "new"}}},
        {"create-new finds the DOS temporary file taken",
         {{"ZZZSWP1.ZR~", "old"}},
         [&] { EXPECT_LT(dos_create_new(path("zzzswp1.zrc~").c_str()), 0); },
         {{"ZZZSWP1.ZR~", "old"}}},
        {"probe and kind see the DOS file",
         {{"ZZZSWP1.ZRC", "state"}},
         [&] {
             EXPECT_EQ(dos_probe(path("zzzswp1.zrc").c_str()), DOS_PATH_REGULAR);
             EXPECT_EQ(dos_name_kind(path("zzzswp1.zrc").c_str()), DOS_FILE_PLAIN);
         },
         {{"ZZZSWP1.ZRC", "state"}}},
        {"an open DOS file is named by the library's name",
         {{"ZZZSWP1.ZZZ", "dos"}},
         [&] {
             int16_t fd = dos_open(path("ZZZSWP1.ZZZ").c_str(), DOS_RDONLY);
             EXPECT_EQ(dos_names_file(fd, path("zzzswp1.zzz").c_str()), 1);
             EXPECT_EQ(dos_remove_open(fd, path("zzzswp1.zzz").c_str()), 0);
         },
         {}},
        {"remove removes the DOS file",
         {{"ZZZSWP1.ZRC", "state"}, {"ZZZSWP1.ZZZ", "dos"}},
         [&] { EXPECT_EQ(dos_remove(path("zzzswp1.zrc").c_str()), 0); },
         {{"ZZZSWP1.ZZZ", "dos"}}},
        {"rename replaces the DOS state file with the DOS temporary file",
         {{"ZZZSWP1.ZR~", "new"}, {"ZZZSWP1.ZRC", "old"}},
         [&] { EXPECT_EQ(dos_rename(path("zzzswp1.zrc~").c_str(), path("zzzswp1.zrc").c_str()), 0); },
         {{"ZZZSWP1.ZRC", "new"}}},
        {"rename over the DOS state file from a temporary file of this host",
         {{"zzzswp1.zrc~", "new"}, {"ZZZSWP1.ZRC", "old"}},
         [&] { EXPECT_EQ(dos_rename(path("zzzswp1.zrc~").c_str(), path("zzzswp1.zrc").c_str()), 0); },
         {{"ZZZSWP1.ZRC", "new"}}},
        {"the name's own spelling comes first",
         {{"ZZZSWP1.ZZZ", "dos"}, {"zzzswp1.zzz", "host"}},
         [&] {
             int16_t fd = dos_open(path("zzzswp1.zzz").c_str(), DOS_RDONLY);
             EXPECT_EQ(ReadAll(fd), "host");
             dos_close(fd);
             EXPECT_EQ(dos_remove(path("zzzswp1.zzz").c_str()), 0);
         },
         {{"ZZZSWP1.ZZZ", "dos"}}},
        {"a new file takes the name's own spelling",
         {},
         [&] {
             int16_t fd = dos_open_create(path("zzzswp1.zzz").c_str());
             EXPECT_GE(fd, 0);
             dos_close(fd);
         },
         {{"zzzswp1.zzz", ""}}},
    };
    for (const Case &c : cases) {
        for (const std::string &n : Names())
            Remove(n);
        for (const auto &[name, bytes] : c.before)
            Put(name, bytes);
        c.op();
        EXPECT_EQ(Listing(), c.after) << c.what;
    }
}

const char kText[] = "one\ntwo\nthree\n";
const char kLines[] = "  0: one\n  1: two\n  2: three\n";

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
    EXPECT_EQ(r.out, "linestore: can't store ZZZSWP1.ZZZ: it is the bank's file zzzswp1.zzz.\n");
    EXPECT_TRUE(Listing() == before) << "a file changed, or went (" << Names().size() << " left)";
}

// A bank whose program crashed on DOS: its DOS state file tells the crash
// and is replaced and removed in its own spelling.
TEST_F(DosSpellingTest, CrashedDosBankRecovers) {
    Put("t.txt", kText);
    RunningProgram p;
    ASSERT_TRUE(p.Start(dir_, "linestore", {"t.txt"}));
    ASSERT_TRUE(p.WaitFor("\nLine nos: ")) << p.Output();
    p.Kill(SIGKILL);
    p.Wait();
    ToDosSpelling();
    ASSERT_TRUE(Exists("ZZZSWP1.ZRC"));
    ProgramResult r = Run("linereattach", {"rw"}, "0 3\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kCrashed + Dialogue({kLines}));
    EXPECT_EQ(HostSpelled(), std::vector<std::string>{});
    EXPECT_FALSE(Exists("ZZZSWP1.ZRC")); // a clean detach leaves no state file
    EXPECT_EQ(Run("linereattach", {}, "0 3\n").out, Dialogue({kLines}));
}

} // namespace
