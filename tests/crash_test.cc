// crash_test.cc - crash injection: linestore and linereattach (read-write)
// are killed with SIGKILL at many points of their run - while linestore
// loads a large file, while either program answers requests, while they
// detach - and the bank is then attached again by a read-only linereattach.
// It must come back with the crash notice and every line that the recovery
// rule promises, or be refused with a clear message and status 1; never a
// signal, never a hang, and the read-only attach must leave the bank's swap
// file as it found it.
//
// The kill points are exact: the program runs under ptrace, which stops it
// at every system call, and it is killed just before the k-th call that
// reads or changes one of the files in its directory, or writes a prompt.
// A first run without a kill lists these calls; the kill points are taken
// from that list.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "progutil.h"
#include "testutil.h"

namespace {

// ---- Runs under ptrace ------------------------------------------------------

enum class Call { kRead, kWrite, kPrompt, kOpen, kUnlink, kTruncate, kRename };

struct Event {
    Call call;
    std::string file; // base name of the file it concerns ("" for a prompt; a rename's new name)
    bool truncates;   // an open that creates or truncates
};

struct TracedRun {
    std::vector<Event> events; // up to the kill, the event killed before included
    int status = -1;           // exit status, or 128 + signal
    bool killed = false;
    bool timed_out = false;
    std::string err; // what it wrote to standard error
};

pid_t watched = -1;
void KillWatched(int) {
    if (watched > 0)
        kill(watched, SIGKILL);
}

std::string BaseName(const std::string &p) {
    size_t at = p.rfind('/');
    return at == std::string::npos ? p : p.substr(at + 1);
}

// The file behind descriptor fd of process pid, when it lies in dir.
std::string FdFile(pid_t pid, long fd, const std::string &dir) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/%d/fd/%ld", static_cast<int>(pid), fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return "";
    std::string t(target, static_cast<size_t>(n));
    return t.compare(0, dir.size() + 1, dir + "/") == 0 ? BaseName(t) : "";
}

// A path argument of the stopped process, made relative to dir ("" when it
// lies elsewhere: the loader's libraries and the like).
std::string PathArg(pid_t pid, uint64_t addr, const std::string &dir) {
    char buf[4096];
    iovec local{buf, sizeof buf - 1}, remote{reinterpret_cast<void *>(addr), sizeof buf - 1};
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    std::string p(buf, strnlen(buf, static_cast<size_t>(n)));
    if (p.empty())
        return "";
    if (p[0] != '/')
        return p.find('/') == std::string::npos ? p : "";
    return p.compare(0, dir.size() + 1, dir + "/") == 0 ? BaseName(p) : "";
}

// Classifies the system call at a syscall-entry stop; false when it is not
// one of the calls that kill points are placed before.
bool Classify(pid_t pid, const __ptrace_syscall_info &si, const std::string &dir, Event *e) {
    const uint64_t nr = si.entry.nr;
    const uint64_t *a = si.entry.args;
    e->truncates = false;
    switch (nr) {
    case SYS_read:
    case SYS_pread64:
    case SYS_readv:
        e->call = Call::kRead;
        e->file = FdFile(pid, static_cast<long>(a[0]), dir);
        return !e->file.empty();
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
        if (a[0] == 1) {
            e->call = Call::kPrompt;
            e->file.clear();
            return true;
        }
        e->call = Call::kWrite;
        e->file = FdFile(pid, static_cast<long>(a[0]), dir);
        return !e->file.empty();
    case SYS_openat:
        e->call = Call::kOpen;
        e->file = PathArg(pid, a[1], dir);
        e->truncates = (a[2] & (O_CREAT | O_TRUNC)) != 0;
        return !e->file.empty();
#ifdef SYS_open
    case SYS_open:
        e->call = Call::kOpen;
        e->file = PathArg(pid, a[0], dir);
        e->truncates = (a[1] & (O_CREAT | O_TRUNC)) != 0;
        return !e->file.empty();
#endif
#ifdef SYS_unlink
    case SYS_unlink:
        e->call = Call::kUnlink;
        e->file = PathArg(pid, a[0], dir);
        return !e->file.empty();
#endif
    case SYS_unlinkat:
        e->call = Call::kUnlink;
        e->file = PathArg(pid, a[1], dir);
        return !e->file.empty();
    case SYS_ftruncate:
        e->call = Call::kTruncate;
        e->file = FdFile(pid, static_cast<long>(a[0]), dir);
        return !e->file.empty();
#ifdef SYS_rename
    case SYS_rename:
        e->call = Call::kRename;
        e->file = PathArg(pid, a[1], dir); // the name it takes
        return !e->file.empty();
#endif
    case SYS_renameat:
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
        e->call = Call::kRename;
        e->file = PathArg(pid, a[3], dir);
        return !e->file.empty();
    default:
        return false;
    }
}

// Runs program `name` in dir with standard input from the file `input`
// there and standard output and error to files there, killing it with
// SIGKILL right before its kill_at-th event (1-based; 0: no kill). Bounded
// by a timeout.
TracedRun RunTraced(const std::string &dir, const std::string &name, const std::vector<std::string> &args,
                    const std::string &input, const EnvList &env, size_t kill_at, int timeout_s = 60) {
    TracedRun run;
    RunOptions o;
    o.input_file = input;
    o.out_file = ".stdout";
    o.err_file = ".stderr";
    // LeakSanitizer cannot run under ptrace: a sanitized program is traced
    // with leak detection off (the suite checks leaks elsewhere).
    const char *asan = getenv("ASAN_OPTIONS");
    o.env = env;
    o.env.emplace_back("ASAN_OPTIONS", asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0");
    o.before_exec = [] {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            return false;
        raise(SIGSTOP);
        return true;
    };
    o.wait = [&](int pid) {
        watched = pid;
        struct sigaction sa = {}, old;
        sa.sa_handler = KillWatched;
        sigaction(SIGALRM, &sa, &old);
        alarm(static_cast<unsigned>(timeout_s));

        int st = 0;
        waitpid(pid, &st, 0); // the SIGSTOP before exec
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
        ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
        for (;;) {
            if (waitpid(pid, &st, 0) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (WIFEXITED(st) || WIFSIGNALED(st))
                break;
            int deliver = 0;
            const int sig = WSTOPSIG(st);
            if (sig == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info si;
                Event e;
                if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof si), &si) > 0 &&
                    si.op == PTRACE_SYSCALL_INFO_ENTRY && Classify(pid, si, dir, &e) && !run.killed) {
                    run.events.push_back(e);
                    if (kill_at && run.events.size() == kill_at) {
                        kill(pid, SIGKILL);
                        run.killed = true;
                    }
                }
            } else if (!(sig == SIGTRAP && (st >> 16) != 0)) {
                deliver = sig; // a signal of the program's own
            }
            ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
        }
        unsigned left = alarm(0);
        sigaction(SIGALRM, &old, nullptr);
        watched = -1;
        run.timed_out = left == 0 && !run.killed;
        return st;
    };
    RunOutcome r = RunToEnd(dir, ProgramPath(name), args, o);
    run.status = r.status;
    run.err = r.err;
    unlink((dir + "/.stdout").c_str());
    unlink((dir + "/.stderr").c_str());
    return run;
}

// ---- The campaign -------------------------------------------------------------

#ifdef PELK_DEBUG
const bool kDebug = true;
#else
const bool kDebug = false;
#endif

std::string FileText(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

// A large text: n lines of up to 70 characters that name their number.
std::vector<std::string> LargeText(size_t n) {
    std::vector<std::string> lines;
    for (size_t k = 0; k < n; k++) {
        std::string l = "line " + std::to_string(k) + ":";
        for (size_t i = 0; i < (k * 29) % 60; i++)
            l += static_cast<char>('a' + (k + i) % 26);
        lines.push_back(l);
    }
    return lines;
}

// The calls before event k, for a failure message.
std::string Calls(const std::vector<Event> &events, size_t k) {
    static const char *const kNames[] = {"read",   "write",    "prompt",   "open",
                                         "unlink", "truncate", "rename to"};
    std::string s;
    for (size_t i = k > 6 ? k - 6 : 0; i + 1 < k; i++) {
        const Event &e = events[i];
        s += std::string(kNames[static_cast<int>(e.call)]) + (e.truncates ? "(create)" : "") + " " + e.file +
             "; ";
    }
    return s + "killed before " + kNames[static_cast<int>(events[k - 1].call)] + " " + events[k - 1].file;
}

// Where two outputs part, for a failure message that stays short.
std::string FirstDifference(const std::string &got, const std::string &want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    size_t from = at > 80 ? at - 80 : 0;
    return "outputs part at byte " + std::to_string(at) + "\n got: ..." + got.substr(from, 200) +
           "\nwant: ..." + want.substr(from, 200);
}

// The output without the crash notices at its start.
std::string WithoutNotices(const std::string &out) {
    const std::string notice = "!!! BANK ";
    size_t at = 0;
    while (out.compare(at, notice.size(), notice) == 0) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos || out.find("crashed last usage", at) > nl)
            break;
        at = nl + 1;
    }
    return out.substr(at);
}

bool IsState(const std::string &f) {
    return f.size() > 4 && f.compare(f.size() - 4, 4, ".zrc") == 0;
}

// What the killed program finds in its directory.
enum class Before {
    kText,     // the text file only
    kDetached, // a bank that linestore stored and detached
    kCrashed,  // a bank whose linestore was killed in its query loop
};

struct CrashCase {
    const char *name;
    const char *program;           // the program killed
    std::vector<std::string> args; // its arguments ("text.txt" is the text)
    Before before;
    const char *xms_kb; // PELK_XMS_KB of the killed run ("0": no driver)
};

void PrintTo(const CrashCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string kRequests = "0 3\n100 103\n\n2990 3005\n";

class CrashInjection : public ProgramDirTest, public ::testing::WithParamInterface<CrashCase> {
  protected:
    // The directory as the killed run must find it.
    void Prepare(const std::vector<std::string> &lines) {
        for (const auto &n : Names())
            Remove(n);
        Put("text.txt", FileText(lines));
        Put("requests.txt", kRequests);
        for (const auto &f : bank_)
            Put(f.first, f.second);
    }
    std::vector<std::pair<std::string, std::string>> bank_; // the bank the killed run finds
};

// Whether the recovery rule promises every line after a kill before event
// k (events 0 to k-2 done): always, once the bank's state is on disk in full
// (a state file is replaced whole, never rewritten in place).
bool Promised(const CrashCase &c, const std::vector<Event> &events, size_t k) {
    size_t done = k - 1; // events [0, done) completed
    // linestore promises the lines once its checkpoint after the load is on
    // disk: the state file of bank 1 written (or renamed into place) before
    // the first prompt.
    if (c.before == Before::kText) {
        size_t checkpoint = 0;
        for (size_t i = 0; i < events.size() && events[i].call != Call::kPrompt; i++)
            if ((events[i].call == Call::kWrite || events[i].call == Call::kRename) &&
                events[i].file == "zzzswp1.zrc")
                checkpoint = i + 1;
        if (checkpoint == 0 || done < checkpoint)
            return false;
    }
    return true;
}

TEST_P(CrashInjection, RecoveryKeepsItsPromise) {
    const CrashCase &c = GetParam();
    const std::vector<std::string> lines = LargeText(3000);
    const EnvList env{{"PELK_XMS_KB", c.xms_kb}};
    if (c.before != Before::kText) {
        Put("text.txt", FileText(lines));
        if (c.before == Before::kDetached) {
            ProgramResult r = Run("linestore", {"text.txt", "detach"}, "");
            ASSERT_EQ(r.status, 0) << r.out;
        } else {
            RunningProgram p;
            ASSERT_TRUE(p.Start(dir_, "linestore", {"text.txt"}));
            ASSERT_TRUE(p.WaitFor("\nLine nos: "));
            p.Kill(SIGKILL);
            ASSERT_EQ(p.Wait(), 128 + SIGKILL);
        }
        for (const auto &n : Names())
            if (n.compare(0, 6, "zzzswp") == 0)
                bank_.emplace_back(n, Bytes(n));
    }

    // The run without a kill lists the events.
    Prepare(lines);
    TracedRun full = RunTraced(dir_, c.program, c.args, "requests.txt", env, 0);
    ASSERT_FALSE(full.timed_out);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::vector<Event> events = full.events;
    ASSERT_GT(events.size(), 20u);
    if (c.before == Before::kText) {
        ASSERT_TRUE(Promised(c, events, events.size())) << "no checkpoint found in the run";
    }

    // Every event that is not a page transfer, and page transfers spread
    // over the run.
    std::vector<size_t> points;
    size_t transfers = 0;
    for (const Event &e : events)
        if (e.call == Call::kRead || e.call == Call::kWrite)
            transfers++;
    const size_t step = std::max<size_t>(1, transfers / 60);
    size_t seen = 0;
    for (size_t i = 0; i < events.size(); i++) {
        const Event &e = events[i];
        bool transfer = (e.call == Call::kRead || e.call == Call::kWrite) && !IsState(e.file);
        if (!transfer || seen++ % step == 0)
            points.push_back(i + 1);
    }
    points.push_back(events.size());

    const std::string want = Dialogue({Listing(lines, 0, lines.size())});
    int promised = 0, refused = 0;
    for (size_t k : points) {
        SCOPED_TRACE("killed before event " + std::to_string(k) + " of " + std::to_string(events.size()));
        Prepare(lines);
        TracedRun run = RunTraced(dir_, c.program, c.args, "requests.txt", env, k);
        ASSERT_FALSE(run.timed_out) << "the killed program hung";
        ASSERT_TRUE(run.killed);

        const bool swap_there = Exists("zzzswp1.zzz");
        const std::string swap = Bytes("zzzswp1.zzz");
        std::string notices;
        for (int b = kDebug ? 0 : 1; b <= 1; b++) {
            // A whole record in a temporary with no state file beside it
            // (killed between writing it and its rename) is the state file.
            const std::string state = "zzzswp" + std::to_string(b) + ".zrc";
            if (Exists(state) || (Exists(state + "~") && Bytes(state + "~").size() >= 35))
                notices +=
                    "!!! BANK " + std::to_string(b) + " crashed last usage - recovery process initialized.\n";
        }

        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, "linereattach", {}, false, env)); // with the killed run's extended memory
        ProgramResult r = p.Finish("0 -1\n", 30000);
        ASSERT_LT(r.status, 128) << "the recovering linereattach ended by a signal:\n"
                                 << r.out.substr(0, 2000);
        EXPECT_EQ(Bytes("zzzswp1.zzz"), swap) << "the read-only attach changed the swap file";
        if (r.status == 0) {
            EXPECT_TRUE(r.out == notices + want)
                << "status 0 but not every line: " << FirstDifference(r.out, notices + want);
            // A read-only look keeps the bank recoverable: a second one
            // finds it as the first did.
            // (Its crash notices may be fewer: the debug program attaches
            // the system bank read-write, which writes it back.)
            ProgramResult again = Run("linereattach", {}, "0 -1\n", env);
            EXPECT_EQ(again.status, 0);
            const std::string rest = WithoutNotices(again.out);
            EXPECT_TRUE(rest == want) << "a second read-only recovery: " << FirstDifference(rest, want);
            EXPECT_EQ(Bytes("zzzswp1.zzz"), swap) << "the second read-only attach changed the swap file";
            promised++;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out.substr(0, 2000);
        EXPECT_FALSE(Promised(c, events, k))
            << "every line was promised, but the bank was refused:\n"
            << r.out.substr(0, 2000) << "the last calls done: " << Calls(events, k);
        const bool clear = r.out.find("!!! Error:  ") != std::string::npos ||
                           r.out.find("Can't attach bank!\n") != std::string::npos ||
                           r.out.find("linereattach: the bank holds no line array.\n") != std::string::npos;
        EXPECT_TRUE(clear) << "refused without a clear message:\n" << r.out.substr(0, 2000);
        if (!swap_there) {
            EXPECT_NE(r.out.find("Can't attach bank!\n"), std::string::npos);
        }
        refused++;
        if (HasFailure())
            break;
    }
    // Both outcomes occur where the run has a phase that promises nothing.
    EXPECT_GT(promised, 0);
    RecordProperty("kill_points", static_cast<int>(points.size()));
    RecordProperty("recovered", promised);
    RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CrashInjection,
    ::testing::Values(
        // Load (pages evicted to the swap file), checkpoint, requests, detach.
        CrashCase{"LinestoreNoXms", "linestore", {"text.txt", "detach"}, Before::kText, "0"},
        // The same with extended memory in front of the swap file: the load
        // keeps its pages there until the checkpoint's flush.
        CrashCase{"LinestoreXms", "linestore", {"text.txt", "detach"}, Before::kText, "400"},
        // Attach read-write, requests, detach.
        CrashCase{"LinereattachRwNoXms", "linereattach", {"rw"}, Before::kDetached, "0"},
        CrashCase{"LinereattachRwXms", "linereattach", {"rw"}, Before::kDetached, "400"},
        // The read-write recovery of a crashed bank, killed in its turn.
        CrashCase{"LinereattachRwRecovering", "linereattach", {"rw"}, Before::kCrashed, "0"}),
    [](const ::testing::TestParamInfo<CrashCase> &i) { return std::string(i.param.name); });

} // namespace

namespace {

// A bank whose system bank has more table pages than its buffers (20000
// lines: 79 table pages, 60 buffers), its linestore killed right after an
// answer that took every line's entry through the buffers (the header's
// lock bit reached the swap file on an eviction), recovered with and
// without extended memory, read-only and read-write.
struct LargeRecoveryCase {
    const char *name;
    const char *killed_xms_kb; // of the killed linestore
    const char *look_xms_kb;   // of the recovering linereattach
    bool rw;
};

class LargeBankRecovery : public ProgramDirTest, public ::testing::WithParamInterface<LargeRecoveryCase> {};

TEST_P(LargeBankRecovery, EveryLineComesBack) {
    const LargeRecoveryCase &c = GetParam();
    std::vector<std::string> lines;
    for (int k = 0; k < 20000; k++)
        lines.push_back("line-" + std::to_string(k));
    Put("t.txt", FileText(lines));
    {
        RunningProgram p;
        ASSERT_TRUE(p.Start(dir_, "linestore", {"t.txt", "keep"}, false, {{"PELK_XMS_KB", c.killed_xms_kb}}));
        ASSERT_TRUE(p.WaitFor("\nLine nos: "));
        ASSERT_TRUE(p.Write("0 65535\n"));
        ASSERT_TRUE(p.WaitFor("19999: line-19999\n\nLine nos: ", 120000));
        p.Kill(SIGKILL);
        ASSERT_EQ(p.Wait(), 128 + SIGKILL);
    }
    const std::string notices =
        std::string(kDebug ? "!!! BANK 0 crashed last usage - recovery process initialized.\n" : "") +
        "!!! BANK 1 crashed last usage - recovery process initialized.\n";
    ProgramResult r = Run("linereattach", c.rw ? std::vector<std::string>{"rw"} : std::vector<std::string>{},
                          "0 2\n19997 20000\n", {{"PELK_XMS_KB", c.look_xms_kb}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, notices + Dialogue({Listing(lines, 0, 2), Listing(lines, 19997, 20000)}));
}

INSTANTIATE_TEST_SUITE_P(Programs, LargeBankRecovery,
                         ::testing::Values(LargeRecoveryCase{"ReadOnlyNoXms", "200", "0", false},
                                           LargeRecoveryCase{"ReadWriteNoXms", "200", "0", true},
                                           LargeRecoveryCase{"ReadOnlyXms", "200", "4096", false},
                                           LargeRecoveryCase{"ReadOnlyNoXmsKilledNoXms", "0", "0", false}),
                         [](const ::testing::TestParamInfo<LargeRecoveryCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
