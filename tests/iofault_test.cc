// iofault_test.cc - I/O faults: the swap file on a full file system (a small
// tmpfs, or a file-size limit with SIGXFSZ ignored), a swap path that does
// not exist, and a read-only directory. Each ends with a clear "!!! Error:  "
// message and status 1 (linereattach, whose bank cannot be opened, says
// "Can't attach bank!" as it must), and what was stored before the fault is
// still there in the files on disk.
//
// Mounting needs the privilege to mount; without it the tmpfs cases are
// skipped, and the file-size limit covers the full disk.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "progutil.h"
#include "testutil.h"

namespace {

std::string FileText(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

std::vector<std::string> ManyLines(size_t n) {
    std::vector<std::string> lines;
    for (size_t k = 0; k < n; k++)
        lines.push_back("line " + std::to_string(k) + std::string(k % 60, 'x'));
    return lines;
}

// A run of a function in a child process: its exit status (128 + signal
// when a signal ended it) and what it wrote to standard output.
struct ChildResult {
    int status = -1;
    std::string out;
};

ChildResult InChild(const std::function<void()> &body, int timeout_s = 60) {
    ChildResult r;
    std::string tmpl = TempRoot() + "/pelkchild-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return r;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        alarm(static_cast<unsigned>(timeout_s));
        body();
        fflush(stdout);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    std::vector<uint8_t> bytes = ReadFile(tmpl);
    r.out.assign(bytes.begin(), bytes.end());
    close(fd);
    unlink(tmpl.c_str());
    return r;
}

// Chunk i of the test banks: 100 bytes at a place fixed by i (10 to a page of
// 1000 bytes), each byte naming the chunk and its position.
const uint16_t kBlock = 1000;
uint32_t ChunkHandle(int i) {
    return 1u << 29 | static_cast<uint32_t>(i / 10) << 16 | static_cast<uint32_t>(i % 10) * 100;
}
uint8_t ChunkByte(int i, int j) {
    return static_cast<uint8_t>(i * 7 + j + 1);
}

// In a child: bank 1 in `swap_path`, with direct handles and three buffers.
void SetUpBank(const std::string &path) {
    static std::string keep;
    keep = path;
    swap_path = const_cast<char *>(keep.c_str());
    XmsOff();
    if (setjmp(alloc_fail)) {
        printf("allocation failure\n");
        exit(2);
    }
    memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    b->block_size = kBlock;
    b->n_mem_pages = 3;
    cp = 1;
    pelk[1] = b;
    AllocPelk();
}

void StoreChunk(int i) {
    uint32_t h = GetPelkChunk(100);
    if (h != ChunkHandle(i)) {
        printf("chunk %d got handle %x\n", i, h);
        exit(3);
    }
    uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(h, 0));
    for (int j = 0; j < 100; j++)
        p[j] = ChunkByte(i, j);
}

// In a child: the bank attached read-only, its first n chunks checked.
void AttachAndCheck(const std::string &path, int n) {
    static std::string keep;
    keep = path;
    swap_path = const_cast<char *>(keep.c_str());
    XmsOff();
    if (setjmp(alloc_fail))
        exit(2);
    cp = 1;
    if (AttachPelk(nullptr, 2) != 0) {
        printf("attach refused\n");
        exit(4);
    }
    for (int i = 0; i < n; i++) {
        const uint8_t *p = static_cast<const uint8_t *>(LockPelkAddrs(ChunkHandle(i), 0));
        for (int j = 0; j < 100; j++)
            if (p[j] != ChunkByte(i, j)) {
                printf("chunk %d byte %d lost\n", i, j);
                exit(5);
            }
    }
    printf("all %d chunks\n", n);
    DetachPelk();
}

class IoFault : public ProgramDirTest {
  protected:
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
        ProgramDirTest::TearDown();
    }
    // A tmpfs of `kb` KB at sub; false when this process may not mount.
    bool MountTmpfs(const std::string &sub, int kb) {
        std::string d = Path(sub);
        mkdir(d.c_str(), 0755);
        std::string opt = "size=" + std::to_string(kb) + "k";
        if (mount("tmpfs", d.c_str(), "tmpfs", 0, opt.c_str()) != 0)
            return false;
        mounts_.push_back(d);
        return true;
    }
    bool RemountReadOnly(const std::string &sub) {
        return mount(nullptr, Path(sub).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills the file system that holds sub until a write fails.
    void Fill(const std::string &sub) {
        int fd = open((Path(sub) + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    ProgramResult RunIn(const std::string &sub, const std::string &name, const std::vector<std::string> &args,
                        const std::string &input, const EnvList &env = {}) const {
        return RunProgram(Path(sub), name, args, input, env);
    }
    // The bank files in sub and their contents.
    std::vector<std::pair<std::string, std::string>> Files(const std::string &sub) const {
        std::vector<std::pair<std::string, std::string>> f;
        for (const char *n : {"zzzswp0.zzz", "zzzswp0.zrc", "zzzswp1.zzz", "zzzswp1.zrc"}) {
            std::string p = sub + "/" + n;
            if (Exists(p))
                f.emplace_back(n, Bytes(p));
        }
        return f;
    }
    std::vector<std::string> mounts_;
};

bool ClearError(const std::string &out) {
    return out.find("!!! Error:  ") != std::string::npos;
}

// ---- A full file system ----------------------------------------------------

enum class Full { kTmpfs, kFileSizeLimit };

struct FullCase {
    const char *name;
    Full how;
};

class FullDisk : public IoFault, public ::testing::WithParamInterface<FullCase> {
  protected:
    // The directory for the bank, on a 64 KB file system or, for the
    // file-size limit, anywhere (the limit is set in the child).
    std::string BankDir() {
        if (GetParam().how == Full::kTmpfs) {
            if (!MountTmpfs("fs", 64))
                return "";
        } else {
            mkdir(Path("fs").c_str(), 0755);
        }
        return Path("fs") + "/";
    }
    void LimitFileSize() const {
        if (GetParam().how != Full::kFileSizeLimit)
            return;
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &r);
    }
};

void PrintTo(const FullCase &c, std::ostream *os) {
    *os << c.name;
}

// A bank that fills the disk after a checkpoint (flush and state file): the
// write that fails ends the program with a message, and the bank attached
// again has every chunk stored before the checkpoint.
TEST_P(FullDisk, FailedPageWriteEndsTheProgramAndKeepsTheCheckpoint) {
    std::string dir = BankDir();
    if (dir.empty())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const int kept = 40;
    ChildResult r = InChild([&] {
        LimitFileSize();
        SetUpBank(dir);
        for (int i = 0; i < kept; i++)
            StoreChunk(i);
        FlushPelk();
        SavePelkState(0);
        for (int i = kept; i < 100000; i++)
            StoreChunk(i);
        printf("the disk never filled\n");
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(ClearError(r.out)) << r.out;
    EXPECT_NE(r.out.find("zzzswp1.zzz"), std::string::npos) << "the message names the file: " << r.out;

    std::vector<uint8_t> swap = ReadFile(dir + "zzzswp1.zzz");
    ChildResult a = InChild([&] { AttachAndCheck(dir, kept); });
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_NE(a.out.find("!!! BANK 1 crashed last usage - recovery process initialized.\n"),
              std::string::npos)
        << a.out;
    EXPECT_NE(a.out.find("all 40 chunks"), std::string::npos) << a.out;
    EXPECT_EQ(ReadFile(dir + "zzzswp1.zzz"), swap) << "the read-only attach changed the swap file";
}

INSTANTIATE_TEST_SUITE_P(IoFault, FullDisk,
                         ::testing::Values(FullCase{"Tmpfs", Full::kTmpfs},
                                           FullCase{"FileSizeLimit", Full::kFileSizeLimit}),
                         [](const ::testing::TestParamInfo<FullCase> &i) {
                             return std::string(i.param.name);
                         });

// linestore loading a file that the disk cannot hold, with and without
// extended memory in front of the swap file (with it, the pages reach the
// disk at the checkpoint after the load): a message and status 1, and a
// later linereattach refuses the half-stored bank with a message.
TEST_F(IoFault, LinestoreOnAFullDisk) {
    if (!MountTmpfs("fs", 64))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    Put("text.txt", FileText(ManyLines(3000)));
    for (const char *kb : {"0", "400"}) {
        SCOPED_TRACE(std::string("PELK_XMS_KB=") + kb);
        for (const char *n : {"zzzswp0.zzz", "zzzswp0.zrc", "zzzswp1.zzz", "zzzswp1.zrc"})
            Remove(std::string("fs/") + n);
        ProgramResult r = RunIn("fs", "linestore", {Path("text.txt")}, "0 3\n", {{"PELK_XMS_KB", kb}});
        EXPECT_EQ(r.status, 1) << r.out.substr(0, 2000);
        EXPECT_TRUE(ClearError(r.out)) << r.out.substr(0, 2000);
        ProgramResult a = RunIn("fs", "linereattach", {}, "0 3\n");
        EXPECT_EQ(a.status, 1) << a.out.substr(0, 2000);
        EXPECT_TRUE(ClearError(a.out) || a.out.find("Can't attach bank!\n") != std::string::npos ||
                    a.out.find("linereattach: the bank holds no line array.\n") != std::string::npos)
            << a.out;
    }
}

// A bank on a disk that is full by the time linereattach attaches it
// read-write: the state file cannot be written, which ends the program with
// a message; once there is room again the bank is still all there. The bank
// was detached cleanly, or its last user was killed in its query loop (then
// the state file is its only record).
class FullDiskAttach : public IoFault, public ::testing::WithParamInterface<bool> {};

TEST_P(FullDiskAttach, ReadWriteAttachFailsAndTheBankStays) {
    const bool crashed = GetParam();
    if (!MountTmpfs("fs", 64))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::vector<std::string> lines = {"a", "b", "c"};
    Put("fs/text.txt", FileText(lines));
    if (crashed) {
        RunningProgram p;
        ASSERT_TRUE(p.Start(Path("fs"), "linestore", {"text.txt"}));
        ASSERT_TRUE(p.WaitFor("\nLine nos: "));
        p.Kill(SIGKILL);
        ASSERT_EQ(p.Wait(), 128 + SIGKILL);
    } else {
        ASSERT_EQ(RunIn("fs", "linestore", {"text.txt", "detach"}, "").status, 0);
    }
    Remove("fs/text.txt");
    ASSERT_NO_FATAL_FAILURE(Fill("fs"));

    ProgramResult r = RunIn("fs", "linereattach", {"rw"}, "0 3\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(ClearError(r.out)) << r.out;

    Remove("fs/filler");
    ProgramResult a = RunIn("fs", "linereattach", {}, "0 3\n");
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_NE(a.out.find(Listing(lines, 0, 3)), std::string::npos) << a.out;
}

INSTANTIATE_TEST_SUITE_P(IoFault, FullDiskAttach, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Crashed" : "Detached");
                         });

// ---- A swap path that does not exist -----------------------------------------

TEST_F(IoFault, SwapPathThatDoesNotExist) {
    const std::string missing = Path("missing") + "/";
    ChildResult set_up = InChild([&] { SetUpBank(missing); });
    EXPECT_EQ(set_up.status, 1) << set_up.out;
    EXPECT_NE(set_up.out.find("!!! Error:  Can't create swap file " + missing + "zzzswp1.zzz"),
              std::string::npos)
        << set_up.out;

    ChildResult attach = InChild([&] {
        swap_path = const_cast<char *>(missing.c_str());
        XmsOff();
        cp = 1;
        exit(AttachPelk(nullptr, 1) == 1 ? 0 : 9);
    });
    EXPECT_EQ(attach.status, 0) << "AttachPelk of a missing swap file must return 1: " << attach.out;
}

// The programs' swap path is their working directory: one that was removed.
TEST_F(IoFault, ProgramsInARemovedDirectory) {
    Put("text.txt", "a\nb\n");
    struct Case {
        const char *program;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"linestore", {Path("text.txt")}, "!!! Error:  "},
        {"linereattach", {}, "Can't attach bank!\n"},
        {"linereattach", {"rw"}, "Can't attach bank!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        int out_fd = open(Path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out_fd, 0);
        const std::string gone = Path("gone");
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            mkdir(gone.c_str(), 0755);
            if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
                _exit(126);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out_fd, 1);
            alarm(60);
            std::string path = ProgramPath(c.program);
            std::vector<char *> argv{path.data()};
            std::vector<std::string> args = c.args;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        close(out_fd);
        std::string out = Bytes("out.txt");
        ASSERT_TRUE(WIFEXITED(st)) << "ended by a signal: " << out;
        EXPECT_EQ(WEXITSTATUS(st), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// ---- A read-only directory --------------------------------------------------------

// A bank stored and detached in a directory that is then made read-only:
// nothing can create or write a file there; each program ends with its
// message and status 1 and leaves the files as they were, except the
// read-only linereattach, which needs no write and prints the lines.
TEST_F(IoFault, ReadOnlyDirectory) {
    if (!MountTmpfs("ro", 256))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::vector<std::string> lines = {"one", "two", "three"};
    Put("ro/text.txt", FileText(lines));
    ASSERT_EQ(RunIn("ro", "linestore", {"text.txt", "detach"}, "").status, 0);
    if (!RemountReadOnly("ro"))
        GTEST_SKIP() << "cannot make the tmpfs read-only";
    const auto before = Files("ro");
    ASSERT_FALSE(before.empty());

    ProgramResult store = RunIn("ro", "linestore", {"text.txt"}, "0 3\n");
    EXPECT_EQ(store.status, 1) << store.out;
    EXPECT_TRUE(ClearError(store.out)) << store.out;
    EXPECT_EQ(Files("ro"), before);

    ProgramResult rw = RunIn("ro", "linereattach", {"rw"}, "0 3\n");
    EXPECT_EQ(rw.status, 1) << rw.out;
    EXPECT_NE(rw.out.find("Can't attach bank!\n"), std::string::npos) << rw.out;
    EXPECT_EQ(Files("ro"), before);

    ProgramResult ro = RunIn("ro", "linereattach", {}, "0 3\n");
    EXPECT_EQ(ro.status, 0) << ro.out;
    EXPECT_EQ(ro.out, Dialogue({Listing(lines, 0, 3)}));
    EXPECT_EQ(Files("ro"), before);

    // The library itself: a bank cannot be set up there.
    const std::string dir = Path("ro") + "/";
    ChildResult set_up = InChild([&] { SetUpBank(dir); });
    EXPECT_EQ(set_up.status, 1) << set_up.out;
    EXPECT_NE(set_up.out.find("!!! Error:  Can't create swap file"), std::string::npos) << set_up.out;
    EXPECT_EQ(Files("ro"), before);
}

} // namespace
