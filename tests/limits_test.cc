// limits_test.cc - the programs under the host's resource limits and with
// texts that are not files: a file-size limit, a directory or an unreadable
// device as the text, and a sweep of address-space limits. Each run ends
// with status 0, or with status 1 and a message: never by a signal, and a
// text that could not be read leaves no bank behind.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "progutil.h"

namespace {

struct Limited {
    int status = -1; // exit status, or 128 + signal number
    std::string out, err;
};

// Runs a program of this configuration in `dir` with one resource limited
// (RLIMIT_NLIMITS: none), `input` as its standard input, the signals at
// their defaults, and no emulated-machine settings from the environment.
Limited RunLimited(const std::string &dir, const std::string &name, const std::vector<std::string> &args,
                   const std::string &input, int resource, rlim_t limit) {
    Limited r;
    std::string in = dir + "/.in", out = dir + "/.out", err = dir + "/.err";
    FILE *f = fopen(in.c_str(), "w");
    if (!f)
        return r;
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    std::string path = ProgramPath(name);
    std::vector<std::string> argv_s{path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        unsetenv("PELK_XMS_KB");
        unsetenv("PELK_XMS_HANDLES");
        alarm(60);
        if (resource != RLIMIT_NLIMITS) {
            struct rlimit rl = {limit, limit};
            if (setrlimit(resource, &rl) != 0)
                _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    auto slurp = [](const std::string &p) {
        std::string s;
        if (FILE *g = fopen(p.c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, g)) > 0;)
                s.append(buf, n);
            fclose(g);
        }
        return s;
    };
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// A text of about 150 KB: more than a 64 KB file-size limit lets the bank hold.
std::string BigText() {
    std::string s;
    for (int k = 0; k < 3000; k++)
        s += "line " + std::to_string(k) + " " + std::string(40, 'x') + "\n";
    return s;
}

class LimitsTest : public ProgramDirTest {
  protected:
    std::vector<std::string> BankFiles() const {
        std::vector<std::string> out;
        for (const auto &n : Names())
            if (n.rfind("zzzswp", 0) == 0)
                out.push_back(n);
        return out;
    }
    // Leaves the big text's bank detached, as linereattach expects it.
    void DetachedBank() {
        Put("BIG.txt", BigText());
        ASSERT_EQ(RunLimited(dir_, "linestore", {"BIG.txt", "detach"}, "", RLIMIT_NLIMITS, 0).status, 0);
    }
};

// Writes past the limit fail as writes, with the library's own message
// (for a page, or for the state record when the pages were in place).
TEST_F(LimitsTest, FileSizeLimitEndsWithAMessage) {
    const struct {
        const char *name;
        bool detached_first; // linereattach needs the bank on disk
        std::vector<std::string> args;
    } cases[] = {
        {"linestore", false, {"BIG.txt", "detach"}},
        {"linereattach", true, {"rw"}},
    };
    for (const auto &c : cases) {
        Put("BIG.txt", BigText());
        if (c.detached_first)
            DetachedBank();
        Limited r = RunLimited(dir_, c.name, c.args, "0 3\n", RLIMIT_FSIZE, 64 * 1024);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("!!! Error:  Can't write "), std::string::npos) << c.name << "\n" << r.out;
        for (const auto &n : BankFiles())
            Remove(n);
    }
}

// A text that can't be read to its end is not stored as a shorter text.
TEST_F(LimitsTest, UnreadableTextLeavesNoBank) {
    mkdir(Path("somedir").c_str(), 0755);
    const char *texts[] = {"somedir", "/proc/self/mem"};
    for (const char *text : texts)
        for (const char *mode : {"", "detach"}) {
            std::vector<std::string> args{text};
            if (*mode)
                args.push_back(mode);
            Limited r = RunLimited(dir_, "linestore", args, "0 3\n", RLIMIT_NLIMITS, 0);
            EXPECT_EQ(r.status, 1) << text << " " << mode;
            EXPECT_NE(r.out.find(std::string("linestore: can't read ") + text + "."), std::string::npos)
                << text << "\n"
                << r.out;
            EXPECT_EQ(r.out.find("Line nos"), std::string::npos) << "no request is answered";
            EXPECT_EQ(BankFiles(), std::vector<std::string>{}) << text << " " << mode;
        }
}

// Requests that can't be read end the query loop with a message; the bank
// is left as at a normal end.
TEST_F(LimitsTest, UnreadableRequestsEndWithAMessage) {
    Put("t.txt", "a\nb\n");
    const struct {
        const char *name;
        std::vector<std::string> args;
        bool kept; // the bank is on disk afterwards
    } cases[] = {{"linestore", {"t.txt"}, false},
                 {"linestore", {"t.txt", "detach"}, true},
                 {"linereattach", {}, true}};
    for (const auto &c : cases) {
        // The requests come from a directory: reading it fails at once.
        Limited r;
        {
            std::string d = Path("requests");
            mkdir(d.c_str(), 0755);
            pid_t pid = fork();
            if (pid == 0) {
                int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
                dup2(fd, 0);
                std::string p = ProgramPath(c.name);
                std::vector<std::string> a{p};
                a.insert(a.end(), c.args.begin(), c.args.end());
                std::vector<char *> v;
                for (auto &s : a)
                    v.push_back(s.data());
                v.push_back(nullptr);
                if (chdir(dir_.c_str()) != 0)
                    _exit(126);
                int o = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(o, 1);
                alarm(60);
                execv(v[0], v.data());
                _exit(127);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            r.out = Bytes(".out");
            Remove(".out");
        }
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.out.find(std::string(c.name) + ": can't read the requests."), std::string::npos)
            << c.name << "\n"
            << r.out;
        EXPECT_EQ(r.out.find("Reattach?"), std::string::npos) << c.name;
        EXPECT_EQ(Exists("zzzswp1.zzz"), c.kept) << c.name;
    }
}

// Every address-space limit in a window from too small to start the
// program up to enough for everything: status 0, or status 1 with a message.
TEST_F(LimitsTest, MemoryLimitSweep) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit of the sweep";
#endif
    Put("BIG.txt", BigText());
    const struct {
        const char *name;
        std::vector<std::string> args;
        bool detached_first;
    } cases[] = {
        {"linestore", {"BIG.txt", "detach"}, false},
        {"linereattach", {"rw"}, true},
        {"linereattach", {}, true},
    };
    for (const auto &c : cases) {
        int started = 0, completed = 0;
        for (rlim_t kb = 1500; kb <= 12000; kb += 50) {
            if (c.detached_first) {
                for (const auto &n : BankFiles())
                    Remove(n);
                DetachedBank();
            }
            Limited r = RunLimited(dir_, c.name, c.args, "0 3\n", RLIMIT_AS, kb * 1024);
            std::string what = std::string(c.name) + " at " + std::to_string(kb) + " KB: status " +
                               std::to_string(r.status) + "\n" + r.out + r.err;
            // Status 127 with nothing from the program is the system loader
            // failing before main ("error while loading shared libraries",
            // "cannot allocate TLS data structures ..."): too little to start.
            if (r.status == 127 && r.out.empty())
                continue;
            started++;
            if (r.status == 0) {
                completed++;
                EXPECT_NE(r.out.find("  2: line 2 "), std::string::npos) << what;
                continue;
            }
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_FALSE(r.out.empty() && r.err.empty()) << "no message: " << what;
        }
        EXPECT_GT(started, 0) << c.name;
        EXPECT_GT(completed, 0) << c.name;
    }
}

} // namespace
