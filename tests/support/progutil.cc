// progutil.cc - running the demonstration programs for the end-to-end tests.
#include "progutil.h"
#include "tempdir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

// Runs the demonstration programs as child processes and hands their output and exit status back
// to the end-to-end tests. RunningProgram talks to a live child over three pipes or a
// pseudo-terminal: Start forks it, Pump moves bytes between the descriptors and the text buffers,
// and WaitFor, Finish and Wait call Pump until their condition or deadline is met. RunToEnd takes
// the simpler way for a child that needs no conversation, giving it files instead of pipes and
// reading them after it has ended. Both build the child's arguments and environment with the same
// helpers and reduce its wait status with StatusOf. The fixture at the end manages a fresh
// directory per test and the files in it.
extern char **environ;

namespace {

#ifdef PELK_DEBUG
const char kSuffix[] = "-dbg";
#else
const char kSuffix[] = "";
#endif

// The monotonic clock keeps deadlines right when the system time is changed. 5 s and 250000000 ns
// give 5250.
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Folds both endings into one number, as shells do: an exit code stays as it is, and death by
// signal 9 becomes 137.
int StatusOf(int wstatus) {
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// The two XMS variables are dropped from the inherited environment, so a setting in the
// developer's shell can't change a test; a child sees them only when env names them.
std::vector<std::string> ChildEnvironment(const EnvList &env) {
    std::vector<std::string> out;
    for (char **e = environ; *e; e++) {
        if (strncmp(*e, "PELK_XMS_KB=", 12) == 0 || strncmp(*e, "PELK_XMS_HANDLES=", 17) == 0)
            continue;
        bool replaced = false;
        // The '=' check stops a name from replacing a longer one that begins with it: "AB" matches
        // "AB=1" but not "ABC=1". Reading that character is within bounds, because the comparison
        // before it has already matched the whole name.
        for (const auto &kv : env)
            replaced = replaced ||
                       (strncmp(*e, kv.first.c_str(), kv.first.size()) == 0 && (*e)[kv.first.size()] == '=');
        if (!replaced)
            out.emplace_back(*e);
    }
    for (const auto &kv : env)
        out.push_back(kv.first + "=" + kv.second);
    return out;
}

// The pointers refer into the strings themselves, so the vector must outlive the execve call and
// stay unchanged until then. The closing null is what execve takes as the end of the list.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The terminal the pseudo-terminal programs see: line input with ^D as the
// end of input and ^C as interrupt, no echo, output passed through as is.
termios TestTerminal() {
    termios t;
    memset(&t, 0, sizeof t);
    t.c_iflag = ICRNL;
    t.c_oflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_lflag = ICANON | ISIG;
    // A control character is its letter's code less 64: 'C' is 67, so ^C is 3, and 'D' is 68, so
    // ^D is 4.
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 034;
    t.c_cc[VERASE] = 0177;
    t.c_cc[VKILL] = 025;
    t.c_cc[VEOF] = 4;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

} // namespace

std::string ProgramPath(const std::string &name) {
    return std::string(PELK_BIN_DIR) + "/" + name + kSuffix;
}

RunningProgram::~RunningProgram() {
    // Wait sets pid_ to -1 once it has reaped the child, so a process number that may since have
    // been reused is not signalled here. A child still running is killed and reaped, leaving no
    // zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int ws;
        waitpid(pid_, &ws, 0);
    }
    // On a terminal in_, out_ and master_ hold the same descriptor, which must be closed just
    // once.
    if (terminal_) {
        if (master_ >= 0)
            close(master_);
        return;
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

bool RunningProgram::Start(const std::string &dir, const std::string &name,
                           const std::vector<std::string> &args, bool terminal, const EnvList &env) {
    signal(SIGPIPE, SIG_IGN); // a program that stops reading must not end the test
    terminal_ = terminal;
    std::string path = ProgramPath(name);
    std::vector<std::string> argv_s{path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = ChildEnvironment(env);
    std::vector<char *> argv = Pointers(argv_s), envp = Pointers(env_s);
    fflush(nullptr);

    if (terminal) {
        termios t = TestTerminal();
        int master = -1;
        pid_ = forkpty(&master, nullptr, &t, nullptr);
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            // An ignored signal stays ignored across execve, so the child has to restore the
            // default or it would run without the usual end by SIGPIPE.
            signal(SIGPIPE, SIG_DFL);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Keeps programs started later from inheriting this terminal's master side.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        in_ = out_ = master_ = master;
        return true;
    }

    int pin[2], pout[2], perr[2];
    // Close-on-exec matters for the end-of-input signal: a child that kept a copy of its own
    // input's write end would never see the end. The copies dup2 makes on 0, 1 and 2 don't carry
    // the flag and survive execve.
    if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0)
        return false;
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        dup2(perr[1], 2);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up the child's ends, or reading the output would never report its end
    // while the parent itself still held a write end.
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    in_ = pin[1];
    out_ = pout[0];
    err_ = perr[0];
    return true;
}

// Marks an output as ended. For a terminal this also ends the input, since both are one
// descriptor; later calls to Write then stop at in_ being -1.
void RunningProgram::CloseOutput(int &fd) {
    if (terminal_) {
        in_ = out_ = -1; // master_ stays open until the end
        return;
    }
    close(fd);
    fd = -1;
}

// Does one round of poll and at most one read or write per descriptor. Callers loop around it, so
// a timeout or an interrupted poll simply returns. With a null input nothing is written, and on a
// terminal the input is never sent from here: use Write for that.
void RunningProgram::Pump(int timeout_ms, const std::string *input, size_t *written) {
    pollfd p[3];
    int n = 0, idx_in = -1, idx_out = -1, idx_err = -1;
    if (input && in_ >= 0 && !terminal_) {
        idx_in = n;
        p[n++] = pollfd{in_, POLLOUT, 0};
    }
    if (out_ >= 0) {
        idx_out = n;
        p[n++] = pollfd{out_, POLLIN, 0};
    }
    if (err_ >= 0) {
        idx_err = n;
        p[n++] = pollfd{err_, POLLIN, 0};
    }
    // With nothing left to watch, sleeping keeps a caller's loop from spinning.
    if (n == 0) {
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return;
    }
    int r = poll(p, static_cast<nfds_t>(n), timeout_ms);
    if (r <= 0)
        return;
    if (idx_in >= 0 && p[idx_in].revents) {
        // A small chunk is used because a large write to a nearly full pipe could block, while the
        // child in turn waits for its output to be read.
        size_t chunk = std::min<size_t>(input->size() - *written, 4096);
        ssize_t w = chunk ? write(in_, input->data() + *written, chunk) : 0;
        if (w > 0)
            *written += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of input. A failed write closes too,
        // as the child has stopped reading.
        if (w < 0 || *written == input->size()) {
            close(in_);
            in_ = -1;
        }
    }
    char buf[65536];
    // A hang-up also sets revents, but read hands over the remaining bytes before it returns 0, so
    // no output is lost by closing then.
    if (idx_out >= 0 && p[idx_out].revents) {
        ssize_t got = read(out_, buf, sizeof buf);
        if (got > 0)
            out_text_.append(buf, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            CloseOutput(out_); // EIO: the terminal's program ended
    }
    if (idx_err >= 0 && p[idx_err].revents) {
        ssize_t got = read(err_, buf, sizeof buf);
        if (got > 0)
            err_text_.append(buf, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            CloseOutput(err_);
    }
}

// Loops because write may accept only part of the text. Returns false if the input is closed
// before all of it is sent.
bool RunningProgram::Write(const std::string &text) {
    size_t done = 0;
    while (done < text.size() && in_ >= 0) {
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return done == text.size();
}

// Searches only behind the previous match, so waiting twice for the same prompt needs it printed
// twice. With "ab" found at offset 4, seen_ becomes 6. The search precedes the check of out_, so
// text that arrived just before the program ended still counts.
bool RunningProgram::WaitFor(const std::string &text, int timeout_ms) {
    long long deadline = NowMs() + timeout_ms;
    for (;;) {
        size_t at = out_text_.find(text, seen_);
        if (at != std::string::npos) {
            seen_ = at + text.size();
            return true;
        }
        long long left = deadline - NowMs();
        if (left <= 0 || out_ < 0)
            return false;
        Pump(static_cast<int>(std::min<long long>(left, 1000)), nullptr, nullptr);
    }
}

ProgramResult RunningProgram::Finish(const std::string &input, int timeout_ms) {
    long long deadline = NowMs() + timeout_ms;
    size_t written = 0;
    if (input.empty() && in_ >= 0 && !terminal_) {
        close(in_);
        in_ = -1;
    }
    // The end of both outputs, not the exit of the process, ends this loop; the status is
    // collected afterwards by Wait. After a timeout Wait still allows five seconds before it kills
    // the program.
    while (out_ >= 0 || err_ >= 0) {
        long long left = deadline - NowMs();
        if (left <= 0) {
            ADD_FAILURE() << "program did not end in time; output so far:\n" << out_text_;
            break;
        }
        Pump(static_cast<int>(std::min<long long>(left, 1000)), &input, &written);
    }
    ProgramResult res;
    res.status = Wait(5000);
    res.out = out_text_;
    res.err = err_text_;
    return res;
}

void RunningProgram::Kill(int sig) {
    // The guard is essential: kill with -1, the value left by Wait, would signal every process the
    // user may signal.
    if (pid_ > 0)
        kill(pid_, sig);
}

int RunningProgram::Wait(int timeout_ms) {
    // A repeated call returns the status remembered from the first.
    if (pid_ <= 0)
        return status_;
    if (in_ >= 0 && !terminal_) {
        close(in_);
        in_ = -1;
    }
    long long deadline = NowMs() + timeout_ms;
    int ws = 0;
    for (;;) {
        Pump(20, nullptr, nullptr); // keeps the pipes from filling up
        if (waitpid(pid_, &ws, WNOHANG) == pid_)
            break;
        if (NowMs() >= deadline) {
            ADD_FAILURE() << "program did not end in time; output so far:\n" << out_text_;
            kill(pid_, SIGKILL);
            waitpid(pid_, &ws, 0);
            break;
        }
    }
    pid_ = -1;
    status_ = StatusOf(ws);
    // Collects what was still in the pipes at exit. The limit of 500 rounds of 10 ms, about five
    // seconds, covers a descendant that keeps an output open.
    for (int i = 0; i < 500 && (out_ >= 0 || err_ >= 0); i++)
        Pump(10, nullptr, nullptr);
    return status_;
}

ProgramResult RunProgram(const std::string &dir, const std::string &name,
                         const std::vector<std::string> &args, const std::string &input, const EnvList &env) {
    RunningProgram p;
    if (!p.Start(dir, name, args, false, env)) {
        ADD_FAILURE() << "cannot start " << name;
        return ProgramResult{};
    }
    return p.Finish(input);
}

namespace {

// Everything in fd from its start.
std::string ReadBack(int fd) {
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// A scratch file outside every test directory, already unlinked.
int ScratchFile() {
    // Unlinking at once leaves the file reachable only through its descriptor, so it vanishes when
    // the last copy is closed.
    std::string name = TempRoot() + "/pelkrun-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

// The wait status of pid, which is killed after timeout_ms.
int TimedWait(pid_t pid, int timeout_ms, bool *timed_out) {
    const long long deadline = NowMs() + timeout_ms;
    int ws = 0;
    for (;;) {
        if (waitpid(pid, &ws, WNOHANG) == pid)
            return ws;
        if (NowMs() > deadline) {
            *timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return ws;
        }
        usleep(10000);
    }
}

} // namespace

// Files can't fill up as pipes do, so the child may write freely while the parent only waits. An
// exit status of 125 means the change of user or before_exec failed, 126 a file or directory could
// not be opened, 127 execve failed. A named input_file takes the place of o.input.
RunOutcome RunToEnd(const std::string &dir, const std::string &path, const std::vector<std::string> &args,
                    const RunOptions &o) {
    RunOutcome r;
    const int in = o.input_file.empty() ? ScratchFile() : -1;
    const int out = o.out_file.empty() ? ScratchFile() : -1;
    const int err = o.err_file.empty() ? ScratchFile() : -1;
    if ((o.input_file.empty() && in < 0) || (o.out_file.empty() && out < 0) ||
        (o.err_file.empty() && err < 0)) {
        ADD_FAILURE() << "no scratch files";
        return r;
    }
    if (in >= 0 && write(in, o.input.data(), o.input.size()) != static_cast<ssize_t>(o.input.size()))
        ADD_FAILURE() << "cannot write the input";
    // Parent and child share the file offset after fork, so without the rewind the child would
    // start reading at the end. ReadBack rewinds for the same reason.
    if (in >= 0)
        lseek(in, 0, SEEK_SET);
    std::vector<std::string> argv_s{path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = ChildEnvironment(o.env);
    std::vector<char *> argv = Pointers(argv_s), envp = Pointers(env_s);
    const std::string in_path = dir + "/" + o.input_file, out_path = dir + "/" + o.out_file,
                      err_path = dir + "/" + o.err_file;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        return r;
    }
    if (pid == 0) {
        // The files are opened before the change of user and directory, so they use the caller's
        // rights and working directory.
        int i = in >= 0 ? in : open(in_path.c_str(), O_RDONLY);
        int w = out >= 0 ? out : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = err >= 0 ? err : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || w < 0 || e < 0)
            _exit(126);
        dup2(i, 0);
        dup2(w, 1);
        dup2(e, 2);
        // The order counts: once setuid has given up root, the groups can no longer be changed.
        if (o.as_user != 0 &&
            (setgroups(0, nullptr) != 0 || setgid(o.as_user) != 0 || setuid(o.as_user) != 0))
            _exit(125);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (o.before_exec && !o.before_exec())
            _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // A caller's own wait replaces the time limit as well: timeout_ms then has no effect and
    // timed_out is left alone.
    const int ws = o.wait ? o.wait(pid) : TimedWait(pid, o.timeout_ms, &r.timed_out);
    r.status = StatusOf(ws);
    if (out >= 0)
        r.out = ReadBack(out);
    else {
        std::ifstream f(out_path, std::ios::binary);
        r.out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (err >= 0)
        r.err = ReadBack(err);
    else {
        std::ifstream f(err_path, std::ios::binary);
        r.err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    for (int fd : {in, out, err})
        if (fd >= 0)
            close(fd);
    return r;
}

std::string Listing(const std::vector<std::string> &lines, size_t from, size_t to) {
    std::string out;
    char num[32];
    for (size_t k = from; k < to && k < lines.size(); k++) {
        snprintf(num, sizeof num, "%3zu: ", k);
        out += num + lines[k] + "\n";
    }
    return out;
}

// The expected prompts with the replies after them, closed by one more prompt. No replies give a
// single prompt.
std::string Dialogue(const std::vector<std::string> &replies) {
    std::string out;
    for (const auto &r : replies)
        out += "\nLine nos: " + r;
    return out + "\nLine nos: ";
}

void ProgramDirTest::SetUp() {
    dir_ = MakeTestDir("pelkprog");
    ASSERT_NE(dir_, "");
}

void ProgramDirTest::TearDown() {
    RemoveTestDir(dir_);
}

void ProgramDirTest::Put(const std::string &name, const std::string &bytes) const {
    std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as empty; Exists tells the two apart.
std::string ProgramDirTest::Bytes(const std::string &name) const {
    std::ifstream f(Path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool ProgramDirTest::Exists(const std::string &name) const {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0;
}

void ProgramDirTest::Remove(const std::string &name) const {
    unlink(Path(name).c_str());
}

std::vector<std::string> ProgramDirTest::Names() const {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order, so sorting lets tests compare against a plain list.
    std::sort(names.begin(), names.end());
    return names;
}
