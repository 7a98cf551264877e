// dosfile_test.cc - the file services that look at a name before the
// library trusts it: opening without waiting, creating without cutting,
// cutting, probing what a name is, telling a regular file, the advisory
// lock between programs (a child process holds the other end), reads that
// leave the access time, what stands between a file and a writer (links,
// owners), whether a name still names an open file, creating only at a free
// name, and never a standard descriptor.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dosfile.h"
#include "testutil.h"

namespace {

class DosFileTest : public PelkTest {
  protected:
    void Put(const std::string &name, const std::string &text) {
        WriteFile(Path(name), std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string Text(const std::string &name) {
        auto b = ReadFile(Path(name));
        return std::string(b.begin(), b.end());
    }
};

// What dos_probe answers for each kind of name.
TEST_F(DosFileTest, ProbeTellsWhatANameIs) {
    Put("file", "bytes");
    Put("empty", "");
    mkdir(Path("dir").c_str(), 0755);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop2", Path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", Path("loop2").c_str()), 0);
    const struct {
        const char *name;
        int want;
    } cases[] = {
        {"missing", DOS_PATH_MISSING}, {"file/below", DOS_PATH_MISSING},  {"file", DOS_PATH_REGULAR},
        {"empty", DOS_PATH_REGULAR},   {"link", DOS_PATH_REGULAR},        {"dir", DOS_PATH_OTHER},
        {"fifo", DOS_PATH_OTHER},      {"dangling", DOS_PATH_UNREADABLE}, {"loop1", DOS_PATH_UNREADABLE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dos_probe(Path(c.name).c_str()), c.want) << c.name;
    EXPECT_EQ(dos_probe("/dev/null"), DOS_PATH_OTHER);
}

// Mode 000 keeps out everyone but the superuser: looked at as another user.
TEST_F(DosFileTest, ProbeOfAFileWithoutReadPermission) {
    Put("closed", "bytes");
    ASSERT_EQ(chmod(Path("closed").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(dos_probe(Path("closed").c_str()));
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), DOS_PATH_UNREADABLE);
}

// Opens that must not wait, and what each kind of name gives.
TEST_F(DosFileTest, OpensNeverWait) {
    Put("file", "bytes");
    mkdir(Path("dir").c_str(), 0755);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    const struct {
        const char *name;
        int mode;
        bool opens;
        int regular;
    } cases[] = {
        {"file", DOS_RDONLY, true, 1},     {"file", DOS_RDWR, true, 1},  {"fifo", DOS_RDONLY, true, 0},
        {"fifo", DOS_RDWR, true, 0},       {"dir", DOS_RDONLY, true, 0}, {"dir", DOS_RDWR, false, 0},
        {"missing", DOS_RDONLY, false, 0},
    };
    for (const auto &c : cases) {
        // In a child, so that an open that waits fails the case instead of
        // hanging the test.
        pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            int16_t fd = dos_open(Path(c.name).c_str(), c.mode);
            if (fd < 0)
                _exit(2);
            char b[8];
            // A read of the FIFO, which no one writes, must not wait either.
            if (!dos_is_regular(fd))
                dos_read(fd, b, sizeof b);
            _exit(dos_is_regular(fd));
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << c.name << " waited";
        EXPECT_EQ(WEXITSTATUS(st), c.opens ? c.regular : 2) << c.name << " mode " << c.mode;
    }
    EXPECT_EQ(dos_is_regular(-1), 0);
}

// Reading pages leaves the file's access time alone, even where the file
// system would stamp it (an access time older than a day always is).
TEST_F(DosFileTest, ReadsLeaveTheAccessTime) {
    Put("file", "bytes");
    const struct timespec old[2] = {{1000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("file").c_str(), old, 0), 0);
    int16_t fd = dos_open(Path("file").c_str(), DOS_RDWR);
    ASSERT_GE(fd, 0);
    char b[5];
    EXPECT_EQ(dos_read_at(fd, 0, b, sizeof b), 5);
    dos_close(fd);
    struct stat st;
    ASSERT_EQ(stat(Path("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
}

// Creating for the lock keeps the contents; creating the swap file cuts
// them; cutting an open file.
TEST_F(DosFileTest, CreateKeepOrCut) {
    Put("kept", "0123456789");
    int16_t fd = dos_open_create(Path("kept").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_file_length(fd), 10) << "opening for the lock cuts nothing";
    EXPECT_EQ(dos_truncate(fd, 4), 0);
    EXPECT_EQ(dos_file_length(fd), 4);
    char b[16] = {};
    EXPECT_EQ(dos_read_at(fd, 0, b, sizeof b), 4);
    EXPECT_EQ(std::string(b), "0123");
    EXPECT_EQ(dos_truncate(fd, 0), 0);
    EXPECT_EQ(dos_file_length(fd), 0);
    dos_close(fd);

    fd = dos_open_create(Path("new").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_file_length(fd), 0);
    EXPECT_EQ(dos_write_at(fd, 0, "abc", 3), 3);
    dos_close(fd);
    EXPECT_EQ(Text("new"), "abc");

    fd = dos_create(Path("new").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_file_length(fd), 0) << "creating cuts";
    dos_close(fd);
    EXPECT_EQ(dos_truncate(-1, 0), -1);
    EXPECT_EQ(dos_open_create(Path("nodir/x").c_str()), -1);
}

// Opening for writing makes writes past the file-size limit fail as writes.
TEST_F(DosFileTest, WritePastTheFileSizeLimitFails) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        int16_t fd = dos_create(Path("big").c_str());
        if (fd < 0)
            _exit(2);
        char page[1024] = {};
        if (dos_write_at(fd, 0, page, sizeof page) != 1024)
            _exit(3);
        _exit(dos_write_at(fd, 8192, page, sizeof page) == -1 ? 0 : 4);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A child that opens the file, takes a lock and holds it until told to end.
class LockHolder {
  public:
    LockHolder(const std::string &path, int exclusive) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(stop_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(stop_[1]);
            int16_t fd = dos_open(path.c_str(), DOS_RDONLY);
            char r = fd >= 0 && dos_lock(fd, exclusive) == DOS_LOCK_TAKEN ? 'y' : 'n';
            if (write(ready[1], &r, 1) != 1)
                _exit(1);
            char c;
            while (read(stop_[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(stop_[0]);
        char r = 'n';
        held_ = read(ready[0], &r, 1) == 1 && r == 'y';
        close(ready[0]);
    }
    ~LockHolder() {
        close(stop_[1]);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int stop_[2] = {-1, -1};
    bool held_ = false;
};

TEST_F(DosFileTest, LockConflictsWithAnotherProgram) {
    Put("bank", "pages");
    const std::string path = Path("bank");
    const struct {
        int holder; // the other program's lock: 1 exclusive, 0 shared
        int mine;
        int want;
    } cases[] = {
        {1, 1, DOS_LOCK_IN_USE},
        {1, 0, DOS_LOCK_IN_USE},
        {0, 1, DOS_LOCK_IN_USE},
        {0, 0, DOS_LOCK_TAKEN},
    };
    for (const auto &c : cases) {
        LockHolder other(path, c.holder);
        ASSERT_TRUE(other.held());
        int16_t fd = dos_open(path.c_str(), c.mine ? DOS_RDWR : DOS_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(dos_lock(fd, c.mine), c.want) << "holder " << c.holder << " mine " << c.mine;
        dos_close(fd);
    }
    // Once the other program is gone, its lock is too.
    { LockHolder gone(path, 1); }
    int16_t fd = dos_open(path.c_str(), DOS_RDWR);
    EXPECT_EQ(dos_lock(fd, 1), DOS_LOCK_TAKEN);
    dos_close(fd);
}

// The lock belongs to the open file: a second open in the same program
// conflicts, and closing the handle gives the lock up.
TEST_F(DosFileTest, LockBelongsToTheOpenFile) {
    Put("bank", "pages");
    int16_t a = dos_open(Path("bank").c_str(), DOS_RDWR);
    int16_t b = dos_open(Path("bank").c_str(), DOS_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(dos_lock(a, 1), DOS_LOCK_TAKEN);
    EXPECT_EQ(dos_lock(a, 1), DOS_LOCK_TAKEN) << "taking it again through the same handle";
    EXPECT_EQ(dos_lock(b, 0), DOS_LOCK_IN_USE);
    dos_close(a);
    EXPECT_EQ(dos_lock(b, 1), DOS_LOCK_TAKEN);
    dos_close(b);
}

// What stands between a name, or an open file, and a writer's use of it.
TEST_F(DosFileTest, KindOfANameAndOfAnOpenFile) {
    Put("plain", "x");
    Put("linked", "x");
    ASSERT_EQ(link(Path("linked").c_str(), Path("second").c_str()), 0);
    ASSERT_EQ(symlink("plain", Path("symlink").c_str()), 0);
    mkdir(Path("dir").c_str(), 0755);
    Put("foreign", "x");
    Put("foreign-in-my-group", "x"); // another owner, the caller's group
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Path("foreign").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(Path("foreign-in-my-group").c_str(), 65534, getegid()), 0);
    }
    const struct {
        const char *name;
        int want; // of the name; of the open file too, except for a link
    } cases[] = {
        {"plain", DOS_FILE_PLAIN},
        {"missing", DOS_FILE_MISSING},
        {"symlink", DOS_FILE_LINK},
        {"dir", DOS_FILE_NOT_REGULAR},
        {"linked", DOS_FILE_LINKED},
        {"second", DOS_FILE_LINKED},
        {"foreign", root ? DOS_FILE_FOREIGN : DOS_FILE_PLAIN},
        {"foreign-in-my-group", root ? DOS_FILE_FOREIGN : DOS_FILE_PLAIN},
        {"/dev/null", DOS_FILE_DEVICE},
    };
    for (const auto &c : cases) {
        const std::string path = c.name[0] == '/' ? c.name : Path(c.name);
        EXPECT_EQ(dos_name_kind(path.c_str()), c.want) << c.name;
        int16_t fd = dos_open(path.c_str(), DOS_RDONLY);
        if (c.want == DOS_FILE_MISSING || c.want == DOS_FILE_LINK) {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_EQ(dos_open_error(), c.want == DOS_FILE_LINK ? DOS_OPEN_LINK : DOS_OPEN_MISSING) << c.name;
            continue;
        }
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_EQ(dos_file_kind(fd), c.want) << c.name;
        dos_close(fd);
    }
}

// A name still names the open file until it is removed or replaced; the
// open file is removed by name only while the name is still its own.
TEST_F(DosFileTest, NameStillNamesTheOpenFile) {
    Put("bank", "x");
    int16_t fd = dos_open(Path("bank").c_str(), DOS_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_names_file(fd, Path("bank").c_str()), 1);
    ASSERT_EQ(rename(Path("bank").c_str(), Path("moved").c_str()), 0);
    Put("bank", "another");
    EXPECT_EQ(dos_names_file(fd, Path("bank").c_str()), 0) << "replaced";
    ASSERT_EQ(dos_remove_open(fd, Path("bank").c_str()), 0);
    EXPECT_EQ(Text("bank"), "another") << "another file at the name is not removed";
    fd = dos_open(Path("moved").c_str(), DOS_RDWR);
    ASSERT_EQ(unlink(Path("moved").c_str()), 0);
    EXPECT_EQ(dos_names_file(fd, Path("moved").c_str()), 0) << "removed";
    dos_close(fd);
}

// A new file is created only where nothing is, links included.
TEST_F(DosFileTest, CreateNewNeedsAFreeName) {
    Put("there", "x");
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    for (const char *n : {"there", "dangling"}) {
        EXPECT_EQ(dos_create_new(Path(n).c_str()), -1) << n;
        EXPECT_EQ(dos_open_error(), DOS_OPEN_EXISTS) << n;
    }
    EXPECT_FALSE(FileExists(Path("nowhere")));
    int16_t fd = dos_create_new(Path("free").c_str());
    EXPECT_GE(fd, 0);
    dos_close(fd);
}

// No file the library opens takes descriptor 0, 1 or 2, whichever is closed.
TEST_F(DosFileTest, NeverAStandardDescriptor) {
    Put("f", "abc");
    const std::string f = Path("f");
    for (int closed = 0; closed <= 2; closed++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(closed);
            int16_t a = dos_open(f.c_str(), DOS_RDONLY);
            int16_t b = dos_open_create(f.c_str());
            _exit(a > 2 && b > 2 ? 0 : 1);
        }
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "descriptor " << closed;
    }
}

} // namespace
