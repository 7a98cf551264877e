// compare.cc - pelk_compare, the side-by-side comparison: one run measures
// the same workloads on this library (release and debug configurations,
// with the emulated extended memory and with the swap file only), a plain
// in-memory array, an mmap'ed file (warm and cold) and SQLite (at the same
// cache and at the same total memory), and prints time per operation with
// the ratios to the array and to SQLite, then every target with its spread.
//
// The two configurations of the library define the same C symbols, so each
// is measured in a worker executable of its own (pelk_compare_worker,
// pelkdbg_compare_worker), which this driver runs as child processes one
// after the other (never two at once) and whose figures it merges. It also
// times linestore as a whole process against fgets_lines, a plain C program
// that prints the same bytes, and refuses that figure when the outputs
// differ.
//
// Usage: pelk_compare [--quick] [--only PARTS] [--csv FILE] [--targets FILE]
//                     [--buffers N] [--pages P] [--record B] [--ops K]
//                     [--reps R] [--rounds N] [--lines L] [--runs N]
//
// PARTS is a comma list of records, lines, lock, fault, scan, process,
// sweeps (default: all); a target is printed when its parts ran.
//
// Noise: each worker repeats its measurement --reps times and reports the
// median; the whole set of workloads runs --rounds times, system after
// system in each round, and a figure is the median of its rounds, so that a
// slow spell of the machine falls on every system alike. A ratio is taken
// round by round (whole processes: run pair by pair), and its spread is the
// least and the greatest of those.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

// The defaults make the full run. The fields ranges, range_len, sweep_ops and sweep_reps have no
// option of their own; apart from range_len, which stays at 20, they change only through --quick.
struct Options {
    uint32_t buffers = 16;
    uint32_t pages = 1600;
    uint32_t record = 64;
    uint32_t ops = 100000;
    uint32_t reps = 3;
    uint32_t rounds = 5;
    uint32_t lines = 60000;
    uint32_t ranges = 2000;
    uint32_t range_len = 20;
    uint32_t sweep_ops = 30000;
    uint32_t sweep_reps = 3;
    uint32_t runs = 21; // whole-process runs of each program
    std::string only;   // comma list of parts; empty: all
    std::string csv = "pelk_compare.csv";
    std::string targets = "pelk_targets.csv";
};

// A system as the table names it, and how a worker runs it.
struct System {
    // The name is the key by which rows, facts, checks and the targets find a system, so it must
    // be unique and must match the literals used in the report. The id need not be unique:
    // "sqlite" and "sqlite equal memory" share one and differ only in the arguments they are
    // given.
    std::string name;   // "pelk release xms", "sqlite", ...
    std::string worker; // executable
    // The release and debug variants of a backing share an id as well; there it is the worker
    // executable that tells them apart.
    std::string id;     // --system of the worker
    std::string config; // release, debug, or "-"
    // Read by Reference as well as printed: "xms" and "swap" select the baseline of a fault row,
    // and a fault row with another value gets none.
    std::string backing;
};

// One figure: the medians of the rounds, their median, and the extremes of
// every repetition.
struct Row {
    // A row is identified by test, phase, system name, buffers and pages together. Measure merges
    // by that key and Find looks up by it, so two measurements that must stay apart have to differ
    // in one of the five.
    std::string test, phase;
    System sys;
    uint32_t buffers, pages;
    uint64_t ops;
    // In nanoseconds per operation. The middle figure is recomputed from the rounds at each merge,
    // while min and max only widen, so they can lie well outside the spread of the round medians.
    double med, min, max;
    // In order of measurement. RoundRatio pairs two rows by index, which is right only while each
    // system adds one entry per round.
    std::vector<double> rounds;
};

// Set once near the start of Run, before the first worker is launched.
std::string bin_dir;
std::string scratch;
// Adding a row can move the vector's storage, so a pointer from Find holds only until the next
// Measure. The report takes its pointers after the last measurement for that reason.
std::vector<Row> rows;
// Each fact is stored twice, as "system/key" and as the bare key. Both use emplace, so the first
// value seen stays and later rounds or sweeps leave it alone.
std::map<std::string, std::string> facts;  // I lines of the workers
// The key carries no sizes and the first value stays. The report compares these strings to decide
// whether two systems printed the same lines.
std::map<std::string, std::string> checks; // "system/test/phase" -> the check of its R lines

// Exit status 2 stands for a run that could not be carried out; Run returns 1 for outputs that
// differ. Only the parent calls this: a forked child leaves through _exit instead, so that it does
// not run the parent's exit handlers or flush its copy of the parent's buffers.
[[noreturn]] void Die(const std::string &what) {
    fprintf(stderr, "pelk_compare: %s\n", what.c_str());
    exit(2);
}

// The directory of the running executable, so that the workers and the whole programs are found
// beside it whatever the current directory is. PELK_BIN_DIR is the fallback when the link can't be
// read.
std::string FindBinDir() {
    char buf[PATH_MAX];
    // readlink does not terminate what it writes; asking for one byte less than the buffer holds
    // leaves room for the terminator set below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = 0;
        std::string p(buf);
        return p.substr(0, p.rfind('/'));
    }
    return PELK_BIN_DIR;
}

bool Executable(const std::string &p) {
    return access(p.c_str(), X_OK) == 0;
}

// Runs argv with its standard output captured when `capture` (else sent to
// out_path, or /dev/null), its standard input from in_path (or /dev/null).
// Returns the output; ends the run when the child fails.
std::string RunChild(const std::vector<std::string> &argv, bool capture, const std::string &cwd = "",
                     const std::string &in_path = "", const std::string &out_path = "") {
    // The pipe is made only when output is captured. Standard error is not redirected in any mode,
    // so a child's error messages reach the user directly.
    int fds[2] = {-1, -1};
    if (capture && pipe(fds) != 0)
        Die("pipe");
    // Brings the report up to date before what may be a long wait for the child.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        Die("fork");
    if (pid == 0) {
        // Everything from here to execv runs in the child. A failure before the exec ends in
        // status 127, which the parent treats like any other failed command.
        int null = open("/dev/null", O_RDWR);
        int in = in_path.empty() ? null : open(in_path.c_str(), O_RDONLY);
        if (in < 0)
            _exit(127);
        dup2(in, 0);
        if (capture) {
            dup2(fds[1], 1);
            // Standard output now refers to the pipe, so the two original descriptors are surplus
            // and would otherwise be inherited by the program.
            close(fds[0]);
            close(fds[1]);
        } else if (!out_path.empty()) {
            // Truncating matters because the same output path is used run after run: without it,
            // the tail of a longer earlier output would remain behind a shorter new one and upset
            // the comparison.
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0)
                _exit(127);
            dup2(out, 1);
        } else {
            dup2(null, 1);
        }
        // The directory changes only after the input and output files are open, so relative paths
        // for those are taken from the driver's directory. A relative argv[0], however, would be
        // looked up in the new one.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // execv takes a null-terminated array of non-const pointers but does not modify the
        // strings, hence the cast. The pointers refer into argv, which stays alive until the exec
        // replaces the process.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // There is no search of PATH, so the first argument has to be a path. The call returns
        // only if it fails.
        execv(args[0], args.data());
        _exit(127);
    }
    std::string out;
    if (capture) {
        // The parent must give up its own write end first. While it held one, read would not
        // report end of file and the loop below would hang after the child had finished.
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        // The pipe is drained before waitpid. In the other order, a child with more output than
        // the pipe holds would block in write while the parent waited for it to exit.
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal counts as failure too. Since this ends the run, callers can use the
    // returned output or the written file without checking a status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string cmd;
        for (const std::string &a : argv)
            cmd += a + " ";
        Die("child failed: " + cmd);
    }
    return out;
}

// Empty fields are kept: "a\n" split at a newline gives "a" and "", and an empty string gives one
// empty field. Callers have to allow for that, as Measure does by testing field counts and the
// --only check by skipping empty names.
std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at <= s.size()) {
        size_t e = s.find(sep, at);
        if (e == std::string::npos)
            e = s.size();
        v.push_back(s.substr(at, e - at));
        at = e + 1;
    }
    return v;
}

// Takes a copy because it sorts. The vector must not be empty, since the even branch reads the
// element before the middle; callers check or push first. For 3, 1, 2, 10 the sorted middle pair
// is 2 and 3, and the result is 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs one worker test and adds its R lines to the rows: a second round of
// the same figure adds its median to that row.
void Measure(const System &sys, const std::string &test, uint32_t buffers, uint32_t pages,
             const std::vector<std::string> &extra) {
    // The sizes go to the worker and also into the row's key, so they are passed apart from the
    // extra arguments, which the key does not record.
    std::vector<std::string> argv = {sys.worker,
                                     "--test",
                                     test,
                                     "--system",
                                     sys.id,
                                     "--buffers",
                                     std::to_string(buffers),
                                     "--pages",
                                     std::to_string(pages)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::string out = RunChild(argv, true);
    for (const std::string &line : Split(out, '\n')) {
        std::vector<std::string> f = Split(line, ' ');
        if (f.size() >= 3 && f[0] == "I") {
            std::string v = f[2];
            // A value may itself contain spaces; this puts back the ones the split took out.
            for (size_t i = 3; i < f.size(); i++)
                v += " " + f[i];
            facts.emplace(sys.name + "/" + f[1], v); // the main sizes run first
            // The bare key serves facts that don't depend on the system, such as sqlite_version,
            // which the report reads without a prefix.
            facts.emplace(f[1], v);
        } else if (f.size() == 9 && f[0] == "R") {
            checks.emplace(sys.name + "/" + f[1] + "/" + f[2], f[8]);
            const double med = std::stod(f[5]), mn = std::stod(f[6]), mx = std::stod(f[7]);
            Row *row = nullptr;
            for (Row &r : rows)
                if (r.test == f[1] && r.phase == f[2] && r.sys.name == sys.name && r.buffers == buffers &&
                    r.pages == pages)
                    row = &r;
            if (!row) {
                // The new row starts with an empty list of rounds, so the lines below treat a
                // first and a later round alike: the median is pushed there in both cases, and
                // widening min and max by the row's own values changes nothing. The operation
                // count stays that of the first round.
                rows.push_back({f[1], f[2], sys, buffers, pages, std::stoull(f[4]), med, mn, mx, {}});
                row = &rows.back();
            }
            row->rounds.push_back(med);
            // The median of the round medians: rounds of 10, 14 and 11 ns give 11, so one slow
            // round does not move the figure much.
            row->med = Median(row->rounds);
            row->min = std::min(row->min, mn);
            row->max = std::max(row->max, mx);
        }
    }
}

// Returns null when that combination was not measured, for example because --only left its part
// out. The report relies on this: RoundRatio, figures and the table columns turn null into "not
// measured" or "-".
const Row *Find(const std::string &test, const std::string &phase, const std::string &sys, uint32_t buffers,
                uint32_t pages) {
    for (const Row &r : rows)
        if (r.test == test && r.phase == phase && r.sys.name == sys && r.buffers == buffers &&
            r.pages == pages)
            return &r;
    return nullptr;
}

// Reads until the end rather than asking for the size first, because files under /proc report a
// size of zero. A file that can't be opened gives the same empty string as an empty one.
std::string ReadFile(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f)
        return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// The first matching line serves for all cores. From "model name : X" the part two characters past
// the colon is kept; a machine whose cpuinfo has no such line is reported as "unknown".
std::string CpuModel() {
    for (const std::string &line : Split(ReadFile("/proc/cpuinfo"), '\n'))
        if (line.rfind("model name", 0) == 0) {
            size_t c = line.find(':');
            return c == std::string::npos ? line : line.substr(c + 2);
        }
    return "unknown";
}

std::string MemTotal() {
    for (const std::string &line : Split(ReadFile("/proc/meminfo"), '\n'))
        if (line.rfind("MemTotal:", 0) == 0) {
            // Nine is the length of "MemTotal:"; atol skips the blanks after it and stops at the
            // unit. The kernel counts in units of 1024 bytes, so 16777216 becomes 16777216 /
            // 1048576 = 16.0 GiB.
            long kb = atol(line.c_str() + 9);
            char b[32];
            snprintf(b, sizeof b, "%.1f GiB", kb / 1048576.0);
            return b;
        }
    return "unknown";
}

// The total only grows and takes in a child once it has been waited for. One command's share is
// therefore the difference of two readings with a completed RunChild between them.
double CpuOfChildren() { // user + system seconds of the children reaped so far
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Wall time of one run of a whole process, in milliseconds; its CPU time
// (user + system) in *cpu_ms.
double TimeProcess(const std::vector<std::string> &argv, const std::string &cwd, const std::string &in,
                   const std::string &out, double *cpu_ms) {
    // This attributes the CPU time correctly only because one child runs at a time and RunChild
    // waits for it. The wall time also covers fork, exec and the opening of the files, a cost that
    // both compared programs bear.
    const double c0 = CpuOfChildren();
    auto t0 = std::chrono::steady_clock::now();
    RunChild(argv, false, cwd, in, out);
    *cpu_ms = (CpuOfChildren() - c0) * 1e3;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Microseconds begin at 10,000 ns rather than 1,000, so that four-digit times keep their
// nanoseconds: 9999 prints as "9999 ns", 12345 as "12.3 us" and 2500000 as "2.50 ms".
std::string Fmt(double ns) {
    char b[32];
    if (ns >= 1e6)
        snprintf(b, sizeof b, "%.2f ms", ns / 1e6);
    else if (ns >= 1e4)
        snprintf(b, sizeof b, "%.1f us", ns / 1e3);
    else if (ns >= 100)
        snprintf(b, sizeof b, "%.0f ns", ns);
    else
        snprintf(b, sizeof b, "%.2f ns", ns);
    return b;
}

// A zero or negative divisor gives "-" instead of an infinite ratio; 300 over 120 gives "2.50x".
std::string Ratio(double a, double b) {
    if (b <= 0)
        return "-";
    char buf[32];
    snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

// The row that a row's "x array" and "x sqlite" columns divide by: the same
// phase of that system; for faults, their baseline (two page copies for
// extended memory, pwrite + pread for the swap file) in the "x array" column.
const Row *Reference(const Row &r, const std::string &which) {
    std::string sys = which, phase = r.phase;
    if (r.test == "fault") {
        if (which != "array")
            return nullptr;
        if (r.sys.backing == "xms")
            sys = "array", phase = "two-copies";
        else if (r.sys.backing == "swap")
            sys = "file", phase = "pwrite-pread";
        else
            return nullptr;
    }
    // The reference must have the same sizes as the row. In the sweeps the array is measured at
    // one buffer count only, so SQLite's or pelk's sweep rows at other counts have no array ratio.
    // The array's own rows find themselves and show 1.00x, except in the fault test.
    return Find(r.test, phase, sys, r.buffers, r.pages);
}

// Prints the rows of one test at the main sizes (buffers, pages).
void PrintTable(const std::string &test, const char *what, uint32_t buffers, uint32_t pages) {
    std::vector<const Row *> sel;
    for (const Row &r : rows)
        if (r.test == test && r.buffers == buffers && r.pages == pages)
            sel.push_back(&r);
    // A part that did not run leaves no rows, and then its heading is left out too.
    if (sel.empty())
        return;
    // Phase by phase, in the order the phases first appear; systems keep
    // their order within a phase.
    std::vector<std::string> phases;
    // Rows were added system by system, each with its phases in turn, so one phase is scattered
    // over the list. The order of first appearance collected here is the sort key below; the sort
    // has to be stable to keep the systems in measuring order.
    for (const Row *r : sel)
        if (std::find(phases.begin(), phases.end(), r->phase) == phases.end())
            phases.push_back(r->phase);
    std::stable_sort(sel.begin(), sel.end(), [&](const Row *a, const Row *b) {
        return std::find(phases.begin(), phases.end(), a->phase) <
               std::find(phases.begin(), phases.end(), b->phase);
    });
    printf("\n%s\n", what);
    printf("  %-12s %-20s %12s %23s %10s %10s\n", "phase", "system", "time/op", "min - max", "x array",
           "x sqlite");
    std::string last;
    for (const Row *r : sel) {
        if (r->phase != last && !last.empty())
            printf("\n");
        last = r->phase;
        const Row *a = Reference(*r, "array");
        const Row *s = Reference(*r, "sqlite");
        // These are the extremes over all repetitions of all rounds, not the spread of the round
        // medians that the targets print.
        std::string range = Fmt(r->min) + " - " + Fmt(r->max);
        printf("  %-12s %-20s %12s %23s %10s %10s\n", r->phase.c_str(), r->sys.name.c_str(),
               Fmt(r->med).c_str(), range.c_str(), a ? Ratio(r->med, a->med).c_str() : "-",
               s ? Ratio(r->med, s->med).c_str() : "-");
    }
}

// A ratio with its spread: the median, least and greatest of the ratios
// taken round by round (or run by run).
struct Spread {
    // The three numbers mean something only when ok is set. A default Spread is how "not measured"
    // is passed on to Target.
    double med = 0, min = 0, max = 0;
    bool ok = false;
};

Spread SpreadOf(const std::vector<double> &v) {
    Spread s;
    // Both Median and the dereferenced min_element and max_element need at least one value.
    if (v.empty())
        return s;
    s.med = Median(v);
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    s.ok = true;
    return s;
}

// a / b round by round; invert: b / a (a speed ratio).
Spread RoundRatio(const Row *a, const Row *b, bool invert = false) {
    // Round i of one system is divided by round i of the other, so a slowdown that covers a whole
    // round largely cancels. With a = 200, 300 and b = 100, 100 the ratios are 2 and 3, median
    // 2.5; inverted they are 0.5 and 0.33. Null rows give an empty list, unpaired rounds are
    // dropped and a zero time is skipped, as it can't be divided by.
    std::vector<double> v;
    if (a && b)
        for (size_t i = 0; i < a->rounds.size() && i < b->rounds.size(); i++)
            if (a->rounds[i] > 0 && b->rounds[i] > 0)
                v.push_back(invert ? b->rounds[i] / a->rounds[i] : a->rounds[i] / b->rounds[i]);
    return SpreadOf(v);
}

struct TargetRow {
    // Kept so that WriteTargets can repeat in the CSV what Target has already printed.
    std::string name;
    Spread value;
    double limit;
    // The direction of the limit: true for a cost that must stay at or below it, false for a
    // speed-up that must reach it.
    bool at_most;
    std::string detail; // the two figures
    std::string part;   // what --only reproduces it
};
std::vector<TargetRow> targets;

void Target(const std::string &name, const Spread &v, double limit, bool at_most, const std::string &detail,
            const std::string &part) {
    // Recorded before the test for a measurement, so that a target whose part was left out still
    // gets its line in the CSV.
    targets.push_back({name, v, limit, at_most, detail, part});
    if (!v.ok) {
        printf("  %-70s      not measured\n", name.c_str());
        return;
    }
    // Only the median decides. With a limit of at most 1.3, a median of 1.25 is met even if one
    // round reached 1.40. A missed target does not affect the exit status either.
    const bool met = at_most ? v.med <= limit : v.med >= limit;
    printf("  %-70s %6.2fx [%.2f - %.2f]  (%s %.1f)  %s\n      %s\n", name.c_str(), v.med, v.min, v.max,
           at_most ? "<=" : ">=", limit, met ? "met" : "MISSED", detail.c_str());
}

void WriteTargets(const std::string &path) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        Die("can't write " + path);
    fprintf(f, "target,ratio_median,ratio_min,ratio_max,limit,kind,met,figures,part\n");
    for (const TargetRow &t : targets) {
        if (!t.value.ok) {
            // The empty fields keep the nine columns of the header in place: three for the ratios,
            // then one each for met and figures. Names are quoted because several contain commas.
            fprintf(f, "\"%s\",,,,%.2f,%s,,,%s\n", t.name.c_str(), t.limit,
                    t.at_most ? "at_most" : "at_least", t.part.c_str());
            continue;
        }
        const bool met = t.at_most ? t.value.med <= t.limit : t.value.med >= t.limit;
        fprintf(f, "\"%s\",%.3f,%.3f,%.3f,%.2f,%s,%s,\"%s\",%s\n", t.name.c_str(), t.value.med, t.value.min,
                t.value.max, t.limit, t.at_most ? "at_most" : "at_least", met ? "yes" : "no",
                t.detail.c_str(), t.part.c_str());
    }
    fclose(f);
}

// Rejects an empty string, trailing characters, zero and anything beyond 32 bits. Zero is ruled
// out because the values serve as divisors and as counts of rounds or repetitions. Run also uses
// this on the worker's xms_pages fact, so a malformed figure there ends the run as well.
uint32_t Number(const char *s) {
    char *end = nullptr;
    unsigned long v = strtoul(s, &end, 10);
    if (!*s || *end || v == 0 || v > 0xffffffffu)
        Die(std::string("not a positive number: ") + s);
    return static_cast<uint32_t>(v);
}

void WriteCsv(const std::string &path) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        Die("can't write " + path);
    fprintf(f,
            "test,phase,system,config,backing,buffers,pages,ops,ns_per_op,ns_min,ns_max,x_array,x_sqlite\n");
    // Writes every row, the sweep points included, whereas the printed tables select single sizes.
    // Names are not quoted here, so a system name must not contain a comma.
    for (const Row &r : rows) {
        const Row *a = Reference(r, "array");
        const Row *s = Reference(r, "sqlite");
        fprintf(f, "%s,%s,%s,%s,%s,%u,%u,%llu,%.3f,%.3f,%.3f,", r.test.c_str(), r.phase.c_str(),
                r.sys.name.c_str(), r.sys.config.c_str(), r.sys.backing.c_str(), r.buffers, r.pages,
                static_cast<unsigned long long>(r.ops), r.med, r.min, r.max);
        // A missing reference leaves the field empty, but the commas are written regardless, so
        // each line has thirteen columns.
        if (a && a->med > 0)
            fprintf(f, "%.3f", r.med / a->med);
        fprintf(f, ",");
        if (s && s->med > 0)
            fprintf(f, "%.3f", r.med / s->med);
        fprintf(f, "\n");
    }
    fclose(f);
}

std::string Join(const std::vector<std::string> &argv) {
    std::string s;
    for (const std::string &a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// The requests that both whole programs answer: `ranges` ranges of `len`
// lines at reproducible places.
void WriteRequests(const std::string &path, uint32_t lines, uint32_t ranges, uint32_t len) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        Die("can't write " + path);
    // A fixed start value makes the requests the same in every run with the same sizes. The
    // generator works modulo 2^64, where the low bits of such a sequence repeat quickly, so the
    // shift by 33 uses the upper ones.
    uint64_t x = 0x2545f4914f6cdd1dull;
    for (uint32_t i = 0; i < ranges; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps a range inside the text: with 60000 lines and a length of 20 the start is 0 to
        // 59979, and the end written is at most 59999. When the text is no longer than one range,
        // the modulus of 1 puts every start at 0.
        const uint32_t s = static_cast<uint32_t>((x >> 33) % (lines > len ? lines - len : 1));
        fprintf(f, "%u %u\n", s, s + len);
    }
    fclose(f);
}

// The whole-process comparison: linestore against fgets_lines on the same
// text and requests, in turn, each run's output checked against the other
// program's. Returns false (and prints why) when the outputs differ.
struct ProcResult {
    // Entry i of each list belongs to the same turn, which is what allows the ratios to be taken
    // run by run.
    std::vector<double> a, b;   // wall milliseconds, run by run
    std::vector<double> ca, cb; // CPU milliseconds
    // Set only after every run has matched. The lists can hold figures from before a mismatch, so
    // this must be tested before they are reported.
    bool same = false;
};

ProcResult CompareProcesses(const std::vector<std::string> &pa, const std::vector<std::string> &pb,
                            const std::string &dir, const std::string &requests, uint32_t runs) {
    ProcResult r;
    const std::string oa = dir + "/out-a.txt", ob = dir + "/out-b.txt";
    auto same = [&] {
        // Two empty outputs count as a difference; otherwise two programs that both printed
        // nothing would pass as equal.
        const std::string x = ReadFile(oa.c_str()), y = ReadFile(ob.c_str());
        if (x == y && !x.empty())
            return true;
        // Ends at the first unequal byte or, when one output is a prefix of the other, at the
        // length of the shorter.
        size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at])
            at++;
        printf("  the outputs differ (%zu and %zu bytes, first difference at byte %zu): no figure\n"
               "    %s\n    %s\n",
               x.size(), y.size(), at, Join(pa).c_str(), Join(pb).c_str());
        return false;
    };
    RunChild(pa, false, dir, requests, oa); // warm-up, and the first check
    RunChild(pb, false, dir, requests, ob);
    if (!same())
        return r;
    for (uint32_t i = 0; i < runs; i++) { // in turn, so that drift hits both alike
        double ca = 0, cb = 0;
        r.a.push_back(TimeProcess(pa, dir, requests, oa, &ca));
        r.b.push_back(TimeProcess(pb, dir, requests, ob, &cb));
        r.ca.push_back(ca);
        r.cb.push_back(cb);
        // Done after both timings, so reading the files back is not part of either figure.
        // RunChild has rewritten both outputs in this turn, so old contents can't pass the check.
        if (!same())
            return r;
    }
    r.same = true;
    return r;
}

// The steps depend on their order: options and workers are checked before anything is created, the
// text exists before the rounds that read it, the rounds run before the sweeps, and the report
// starts when all rows are in. Returns 1 only when the whole-process outputs differed.
int Run(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                Die("missing value for " + a);
            return argv[++i];
        };
        if (a == "--quick") {
            // Overwrites these fields at the point where it appears, so options after it win and
            // earlier ones for the same fields are lost: "--quick --ops 5000" uses 5000, "--ops
            // 5000 --quick" uses 20000.
            o.ops = 20000, o.reps = 1, o.rounds = 3, o.lines = 20000, o.ranges = 500, o.sweep_ops = 10000,
            o.sweep_reps = 1, o.runs = 5;
        } else if (a == "--csv")
            o.csv = value();
        else if (a == "--targets")
            o.targets = value();
        else if (a == "--only")
            o.only = value();
        else if (a == "--no-sweeps") // kept for old command lines
            o.only = "records,lines,lock,fault,scan,process";
        else if (a == "--buffers")
            o.buffers = Number(value());
        else if (a == "--pages")
            o.pages = Number(value());
        else if (a == "--record")
            o.record = Number(value());
        else if (a == "--ops")
            o.ops = Number(value());
        else if (a == "--reps")
            o.reps = Number(value());
        else if (a == "--rounds")
            o.rounds = Number(value());
        else if (a == "--lines")
            o.lines = Number(value());
        else if (a == "--runs")
            o.runs = Number(value());
        else if (a == "-h" || a == "--help") {
            printf("usage: pelk_compare [--quick] [--only PARTS] [--csv FILE] [--targets FILE]\n"
                   "                    [--buffers N] [--pages P] [--record B] [--ops K] [--reps R]\n"
                   "                    [--rounds N] [--lines L] [--runs N]\n"
                   "PARTS: a comma list of records, lines, lock, fault, scan, process, sweeps\n");
            return 0;
        } else
            Die("unknown option " + a);
    }
    const std::vector<std::string> all_parts = {"records", "lines",   "lock",  "fault",
                                                "scan",    "process", "sweeps"};
    // With no --only the split gives one empty name, which is skipped here; a trailing comma is
    // harmless for the same reason. A misspelt part stops the run instead of silently measuring
    // less.
    for (const std::string &p : Split(o.only, ','))
        if (!p.empty() && std::find(all_parts.begin(), all_parts.end(), p) == all_parts.end())
            Die("--only: no part named " + p);
    auto part = [&](const char *name) {
        if (o.only.empty())
            return true;
        const std::vector<std::string> v = Split(o.only, ',');
        return std::find(v.begin(), v.end(), name) != v.end();
    };
    if (o.lines > 65536)
        Die("--lines: linestore keeps at most 65536 lines");
    // With as many buffers as pages the whole store would fit in them, and random reads would soon
    // stop causing the faults that are to be measured.
    if (o.buffers >= o.pages)
        Die("--buffers: the store must be larger than the buffers");
    bin_dir = FindBinDir();
    const std::string rel = bin_dir + "/pelk_compare_worker", dbg = bin_dir + "/pelkdbg_compare_worker";
    // Both are required whatever parts were chosen; the release worker also writes the text and
    // runs the systems that are not pelk.
    if (!Executable(rel) || !Executable(dbg))
        Die("workers not found beside " + bin_dir);
    const auto t_start = std::chrono::steady_clock::now();

    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelk_compare.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> tb(base.begin(), base.end());
    tb.push_back(0);
    if (!mkdtemp(tb.data()))
        Die("mkdtemp");
    scratch = tb.data();
    const std::string text = scratch + "/text.txt";

    // The order matters: lock and scan take entries 0 and 2 (extended memory, release and debug),
    // and the sweeps take 0 to 2. The release xms entry must also come before the equal-memory
    // SQLite runs, which use the facts it reports.
    const std::vector<System> pelk_systems = {
        {"pelk release xms", rel, "pelk-xms", "release", "xms"},
        {"pelk release swap", rel, "pelk-swap", "release", "swap"},
        {"pelk debug xms", dbg, "pelk-xms", "debug", "xms"},
        {"pelk debug swap", dbg, "pelk-swap", "debug", "swap"},
    };
    const System array{"array", rel, "array", "-", "memory"};
    const System mmap_sys{"mmap", rel, "mmap", "-", "file"};
    const System sqlite{"sqlite", rel, "sqlite", "-", "file"};
    // Not part of the list "all", because its cache size is known only after pelk release xms has
    // run; the rounds measure it separately with --cache.
    const System sqlite_mem{"sqlite equal memory", rel, "sqlite", "-", "file"};
    const System file{"file", rel, "file", "-", "file"};
    const System lock_floor{"three updates", rel, "floor", "-", "memory"};
    std::vector<System> all = pelk_systems;
    all.insert(all.end(), {array, mmap_sys, sqlite});
    // The line-store job's others: what a program would write first, and
    // SQLite in memory alone.
    const System vector_sys{"vector", rel, "vector", "-", "memory"};
    const System sqlite_in_memory{"sqlite in memory", rel, "sqlite-memory", "-", "memory"};

    // The text: linestore's kind of input, lines of 0 to 78 characters.
    RunChild({rel, "--test", "make-text", "--text", text, "--lines", std::to_string(o.lines)}, true);
    const long text_bytes = static_cast<long>(ReadFile(text.c_str()).size());

    struct utsname un;
    uname(&un);
    printf("pelk_compare: this library against a plain array, an mmap'ed file and SQLite\n\n");
    printf("Machine\n");
    printf("  cpu       %s\n", CpuModel().c_str());
    printf("  cores     %ld online\n", sysconf(_SC_NPROCESSORS_ONLN));
    printf("  memory    %s\n", MemTotal().c_str());
    printf("  system    %s %s %s\n", un.sysname, un.release, un.machine);
    printf("  compiler  %s, build type %s\n", __VERSION__, PELK_BUILD_TYPE);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        printf("  load      %.2f %.2f %.2f at the start\n", load[0], load[1], load[2]);
    printf("  scratch   %s (bank, swap, mapped and database files)\n", scratch.c_str());
    printf("\nSizes\n");
    // At the default sizes: 4096 / 64 = 64 records a page, 1600 * 64 = 102400 records, 1600 * 4096
    // bytes = 6.6 MB, and 1600 / 16 = 100 times the buffers. The division is whole, so a record
    // size that does not divide 4096 leaves the rest of each page uncounted.
    printf("  records   %u pages of 4096 bytes = %u records of %u bytes (%.1f MB), %u buffers (the store is "
           "%ux the buffers)\n",
           o.pages, o.pages * (4096 / o.record), o.record, o.pages * 4096.0 / 1e6, o.buffers,
           o.pages / o.buffers);
    printf("  text      %u lines, %ld bytes; linestore's bank: 4096-byte pages, 4 buffers\n", o.lines,
           text_bytes);
    printf("  sqlite    page_size 4096, cache_size = the buffers; \"equal memory\": the buffers plus the\n"
           "            pages pelk keeps in extended memory; no journal, no sync, exclusive lock\n");
    printf("  xms       the emulated XMS driver with 64 MB; swap: no driver, the swap file only\n");
    printf("  timing    median of %u rounds, each the median of %u repetitions (sweeps: 1 round of %u);\n"
           "            %u random operations a pass, all records in the sequential passes\n",
           o.rounds, o.reps, o.sweep_reps, o.ops);
    printf("\nWorkloads\n");
    printf("  records   seq-write, seq-read, rand-read, rand-write: one %u-byte record per operation;\n"
           "            mmap also seq-read-cold, rand-read-cold (the file out of the page cache first)\n",
           o.record);
    printf("  lines     store the text's lines (time per line), then print %u random ranges of %u lines\n",
           o.ranges, o.range_len);
    printf("  lock      resident lock and unlock of a direct handle; array: a page-table lookup\n");
    printf("  fault     random page of %u, %u buffers, read only (the victim unchanged): time per fault;\n"
           "            baselines: two page copies, pwrite + pread, one pread\n",
           o.pages, o.buffers);
    printf("  scan      N buffers of 4096 bytes over N + 1 pages in extended memory, every access a\n"
           "            fault: time per fault at N = 16, 256, 4095\n");
    printf("  process   linestore on the text answering %u ranges of %u lines, against fgets_lines\n"
           "            (plain C, fgets into memory) printing the same bytes; %u runs each, in turn\n",
           o.ranges, o.range_len, o.runs);
    fflush(stdout);

    const std::string reps = std::to_string(o.reps), ops = std::to_string(o.ops);
    // The default of 100000 operations becomes 10,000,000 locks and 50,000 faults.
    const std::string lock_ops = std::to_string(o.ops * 100), fault_ops = std::to_string(o.ops / 2);
    // The scan targets look up 16, 256 and 4095 as literals; a size changed here without them
    // would turn those targets into "not measured".
    const std::vector<uint32_t> scan_buffers = {16, 256, 4095};
    // Each pass measures every chosen system once, which adds one entry to each row and keeps the
    // indices of different systems in step for RoundRatio.
    for (uint32_t round = 0; round < o.rounds; round++) {
        printf("round %u of %u\n", round + 1, o.rounds);
        fflush(stdout);
        if (part("records")) {
            for (const System &s : all)
                Measure(s, "records", o.buffers, o.pages,
                        {"--record", std::to_string(o.record), "--ops", ops, "--reps", reps});
            // SQLite given the memory pelk used: its buffers and its pages in
            // extended memory, as the release worker counted them. The same
            // passes as the other systems run first, so that its cache is in
            // the same state when the random reads begin.
            const auto it = facts.find("pelk release xms/xms_pages");
            // The release xms run earlier in this same pass has supplied the fact. Should it be
            // missing, the whole store is assumed, which by default gives 16 + 1600 = 1616 pages
            // of cache.
            const uint32_t cache = o.buffers + (it == facts.end() ? o.pages : Number(it->second.c_str()));
            // Filed under the ordinary buffer count although its cache is larger, so that it
            // appears in the same table and is found at the same sizes as the pelk row it is
            // compared with.
            Measure(sqlite_mem, "records", o.buffers, o.pages,
                    {"--record", std::to_string(o.record), "--ops", ops, "--reps", reps, "--cache",
                     std::to_string(cache), "--phases", "seq-write,seq-read,rand-read,rand-write"});
        }
        if (part("lines")) {
            const std::vector<std::string> args = {"--text",      text,
                                                   "--reps",      reps,
                                                   "--ranges",    std::to_string(o.ranges),
                                                   "--range-len", std::to_string(o.range_len)};
            // The 4 and 0 are the key under which the report looks up all rows of this test.
            for (const System &s : all)
                Measure(s, "lines", 4, 0, args);
            Measure(vector_sys, "lines", 4, 0, args);
            Measure(sqlite_in_memory, "lines", 4, 0, args);
            // SQLite on disk with a cache of the memory pelk used (its
            // buffers and its places in extended memory).
            const auto it = facts.find("pelk release xms/lines_memory_pages");
            std::vector<std::string> eq = args;
            eq.insert(eq.end(), {"--cache", it == facts.end() ? "4" : it->second});
            Measure(sqlite_mem, "lines", 4, 0, eq);
        }
        if (part("lock")) {
            // Four pages in sixteen buffers fit together, so the pages can stay resident and the
            // time is that of the lock itself rather than of page faults.
            Measure(pelk_systems[0], "lock", 16, 4, {"--ops", lock_ops, "--reps", reps});
            Measure(pelk_systems[2], "lock", 16, 4, {"--ops", lock_ops, "--reps", reps});
            Measure(array, "lock", 16, 4, {"--ops", lock_ops, "--reps", reps});
            Measure(lock_floor, "lock", 16, 4, {"--ops", lock_ops, "--reps", reps});
        }
        if (part("fault")) {
            for (const System &s : pelk_systems)
                Measure(s, "fault", o.buffers, o.pages, {"--ops", fault_ops, "--reps", reps});
            // The array and file systems supply the fault baselines: "two-copies" for extended
            // memory, "pwrite-pread" and "pread" for the swap file.
            Measure(array, "fault", o.buffers, o.pages, {"--ops", fault_ops, "--reps", reps});
            Measure(file, "fault", o.buffers, o.pages, {"--ops", fault_ops, "--reps", reps});
        }
        if (part("scan"))
            for (const System &s : {pelk_systems[0], pelk_systems[2]})
                for (uint32_t n : scan_buffers)
                    Measure(s, "scan", n, n + 1,
                            {"--ops", std::to_string(n > 1000 ? o.ops / 5 : o.ops), "--reps", reps});
    }

    // linestore as a whole process, against the plain C program.
    ProcResult proc;
    const std::string fgets_lines = bin_dir + "/fgets_lines", linestore = bin_dir + "/linestore";
    const std::string requests = scratch + "/requests.txt";
    bool proc_ran = false;
    if (part("process")) {
        if (!Executable(linestore) || !Executable(fgets_lines))
            Die("linestore or fgets_lines not found beside " + bin_dir);
        WriteRequests(requests, o.lines, o.ranges, o.range_len);
        const std::string run_dir = scratch + "/run";
        // Both programs run with this as their working directory; the scratch directory is new, so
        // it starts out empty.
        mkdir(run_dir.c_str(), 0700);
        printf("whole processes\n");
        fflush(stdout);
        proc = CompareProcesses({linestore, text}, {fgets_lines, text}, run_dir, requests, o.runs);
        proc_ran = true;
    }

    // Sweeps for the plots: random reads as the buffers grow over a fixed
    // store, and as the store grows over fixed buffers.
    const std::vector<uint32_t> sweep_buffers = {4, 8, 16, 64, 256, 1024, 2048};
    const std::vector<uint32_t> sweep_pages = {16, 40, 100, 250, 640, 1600};
    const std::vector<System> sweep_systems = {pelk_systems[0], pelk_systems[1], pelk_systems[2],
                                               sqlite,          mmap_sys,        array};
    const std::vector<std::string> sweep_args = {
        "--record", std::to_string(o.record),     "--ops",    std::to_string(o.sweep_ops),
        "--reps",   std::to_string(o.sweep_reps), "--phases", "rand-read"};
    if (part("sweeps")) {
        printf("sweeps\n");
        fflush(stdout);
        for (const System &s : sweep_systems) {
            // For these two, extra buffer counts would only repeat the same measurement, but the
            // sweep over store sizes below still applies.
            const bool flat = s.id == "array" || s.id == "mmap";
            // The array and the mapped file have no buffers: one point serves.
            for (uint32_t b : flat ? std::vector<uint32_t>{o.buffers} : sweep_buffers)
                if (!Find("records", "rand-read", s.name, b, o.pages))
                    Measure(s, "records", b, o.pages, sweep_args);
            for (uint32_t p : sweep_pages)
                if (!Find("records", "rand-read", s.name, o.buffers, p))
                    Measure(s, "records", o.buffers, p, sweep_args);
        }
    }

    // ---- Report ----
    printf("\nFigures (time per operation; x array and x sqlite: this row's time over theirs)\n");
    PrintTable("records", "Records: store of the sizes above", o.buffers, o.pages);
    PrintTable("lines", "Lines: store a text's lines, then print random ranges (time per line)", 4, 0);
    PrintTable("lock", "Lock: resident lock and unlock (array: plain page-table lookup)", 16, 4);
    PrintTable("fault", "Fault: page fault with eviction (time per fault); x array: over its baseline",
               o.buffers, o.pages);
    for (uint32_t n : scan_buffers)
        PrintTable("scan",
                   ("Scan: fault with " + std::to_string(n) + " buffers over " + std::to_string(n + 1) +
                    " pages (time per fault)")
                       .c_str(),
                   n, n + 1);
    const Spread proc_a = SpreadOf(proc.a), proc_b = SpreadOf(proc.b);
    std::vector<double> proc_ratio, proc_cpu_ratio;
    // Wall times are divided directly, but the CPU time of a short process can read as zero, so
    // those turns are left out of the CPU ratio. If none remain, the line on CPU time is not
    // printed.
    for (size_t i = 0; i < proc.a.size() && i < proc.b.size(); i++) {
        proc_ratio.push_back(proc.a[i] / proc.b[i]);
        if (proc.cb[i] > 0)
            proc_cpu_ratio.push_back(proc.ca[i] / proc.cb[i]);
    }
    const Spread cpu_a = SpreadOf(proc.ca), cpu_b = SpreadOf(proc.cb), cpu_ratio = SpreadOf(proc_cpu_ratio);
    if (proc_ran && proc.same) {
        printf(
            "\nWhole processes: %u ranges of %u lines on the text (wall time over %u runs in turn after one\n"
            "warm-up; the outputs byte-identical in every run)\n",
            o.ranges, o.range_len, o.runs);
        printf("  %-14s %10s %23s %12s %23s\n", "program", "wall", "min - max", "cpu", "min - max");
        printf("  %-14s %7.2f ms %12.2f - %.2f ms %9.2f ms %12.2f - %.2f ms\n", "linestore", proc_a.med,
               proc_a.min, proc_a.max, cpu_a.med, cpu_a.min, cpu_a.max);
        printf("  %-14s %7.2f ms %12.2f - %.2f ms %9.2f ms %12.2f - %.2f ms\n", "fgets_lines", proc_b.med,
               proc_b.min, proc_b.max, cpu_b.med, cpu_b.min, cpu_b.max);
        if (cpu_ratio.ok)
            printf("  cpu time, run by run: %.2fx [%.2f - %.2f]\n", cpu_ratio.med, cpu_ratio.min,
                   cpu_ratio.max);
    }
    // The slash in each search string selects the "system/key" entries and passes over the bare
    // duplicates.
    for (const auto &[k, v] : facts)
        if (k.find("/fault_fraction") != std::string::npos || k.find("/mmap_cold") != std::string::npos ||
            k.find("/xms_pages") != std::string::npos || k.find("/sqlite_cache") != std::string::npos)
            printf("  (%s: %s)\n", k.c_str(), v.c_str());
    // Tested with count first, because operator[] would insert an empty entry for a missing key.
    if (facts.count("sqlite_version"))
        printf("\nSQLite %s", facts["sqlite_version"].c_str());
    if (facts.count("sqlite/sqlite_pages"))
        printf(", its database of the records: %s pages", facts["sqlite/sqlite_pages"].c_str());
    printf("\n");

    auto row = [&](const std::string &test, const std::string &phase, const std::string &sys, uint32_t b,
                   uint32_t p) { return Find(test, phase, sys, b, p); };
    auto figures = [&](const Row *a, const Row *b) {
        return a && b ? Fmt(a->med) + " / " + Fmt(b->med) : std::string("-");
    };
    printf("\nTargets (ratio: median over the rounds [least - greatest])\n");
    {
        const Row *sq = row("records", "rand-read", "sqlite", o.buffers, o.pages);
        const Row *sw = row("records", "rand-read", "pelk release swap", o.buffers, o.pages);
        // Inverted, because this is a speed: SQLite's time over pelk's, so that a larger figure is
        // better and the limit is a minimum.
        Target("random reads, swap file only, vs SQLite at the same cache (speed)", RoundRatio(sw, sq, true),
               2.0, false, "sqlite / pelk release swap: " + figures(sq, sw), "records");
    }
    {
        const Row *f = row("fault", "fault", "pelk release swap", o.buffers, o.pages);
        const Row *r = row("fault", "pread", "file", o.buffers, o.pages);
        Target("fault whose victim is unchanged / one pread of a page", RoundRatio(f, r), 1.3, true,
               "pelk release swap fault / pread: " + figures(f, r), "fault");
    }
    {
        const Row *a = row("scan", "fault", "pelk release xms", 4095, 4096);
        const Row *b = row("scan", "fault", "pelk release xms", 16, 17);
        const Row *c = row("scan", "fault", "pelk release xms", 256, 257);
        Target("fault at 4095 buffers / fault at 16 buffers", RoundRatio(a, b), 2.0, true,
               "release, extended memory: " + figures(a, b), "scan");
        Target("fault at 256 buffers / fault at 16 buffers", RoundRatio(c, b), 1.3, true,
               "release, extended memory: " + figures(c, b), "scan");
    }
    {
        const Row *f = row("fault", "fault", "pelk release xms", o.buffers, o.pages);
        const Row *c = row("fault", "two-copies", "array", o.buffers, o.pages);
        Target("fault from extended memory / two page copies", RoundRatio(f, c), 1.4, true,
               "pelk release xms fault / two copies: " + figures(f, c), "fault");
    }
    {
        const Row *sq = row("records", "rand-read", "sqlite equal memory", o.buffers, o.pages);
        const Row *x = row("records", "rand-read", "pelk release xms", o.buffers, o.pages);
        Target("random reads with extended memory vs SQLite at equal total memory (speed)",
               RoundRatio(x, sq, true), 3, false, "sqlite equal memory / pelk release xms: " + figures(sq, x),
               "records");
    }
    {
        const Row *l = row("lock", "lock-unlock", "pelk release xms", 16, 4);
        const Row *t = row("lock", "lock-unlock", "array", 16, 4);
        Target("resident lock + unlock / page-table lookup", RoundRatio(l, t), 4, true,
               "pelk release / lookup: " + figures(l, t), "lock");
    }
    {
        char d[128];
        snprintf(d, sizeof d, "linestore / fgets_lines: %.2f ms / %.2f ms", proc_a.med, proc_b.med);
        // After a mismatch the list still holds the turns before it, so an empty Spread is passed
        // instead and the target reads "not measured". The same happens when the part did not run.
        Target("linestore whole process / plain C fgets, same output",
               proc.same ? SpreadOf(proc_ratio) : Spread{}, 1.4, true, proc.same ? d : "-", "process");
    }
    {
        // The line-store job as a whole: storing every line, then printing
        // every range, round by round.
        const uint64_t printed = static_cast<uint64_t>(o.ranges) * o.range_len;
        // Turns times per line back into the nanoseconds of one whole job for each round. For
        // example, 100 ns to store each of 60000 lines and 50 ns to print each of 2000 * 20 =
        // 40000 lines give 6,000,000 + 2,000,000 ns, or 8 ms.
        auto job = [&](const std::string &sys) {
            std::vector<double> v;
            const Row *st = row("lines", "lines-store", sys, 4, 0),
                      *pr = row("lines", "lines-print", sys, 4, 0);
            if (st && pr)
                for (size_t i = 0; i < st->rounds.size() && i < pr->rounds.size(); i++)
                    v.push_back(st->rounds[i] * static_cast<double>(st->ops) + pr->rounds[i] * printed);
            return v;
        };
        // A missing check on either side counts as different, so a system that did not report one
        // can't be given a ratio.
        auto same = [&](const std::string &a, const std::string &b) {
            const auto x = checks.find(a + "/lines/lines-print"), y = checks.find(b + "/lines/lines-print");
            return x != checks.end() && y != checks.end() && x->second == y->second;
        };
        auto job_ratio = [&](const std::string &a, const std::string &b) {
            const std::vector<double> x = job(a), y = job(b);
            std::vector<double> v;
            for (size_t i = 0; i < x.size() && i < y.size(); i++)
                v.push_back(x[i] / y[i]);
            // A time is compared only between systems that printed the same lines; otherwise the
            // target reads "not measured".
            return same(a, b) ? SpreadOf(v) : Spread{};
        };
        auto job_detail = [&](const std::string &a, const std::string &b) {
            const std::vector<double> x = job(a), y = job(b);
            if (x.empty() || y.empty() || !same(a, b))
                return std::string("-");
            char d[160];
            snprintf(d, sizeof d, "%s / %s: %.2f ms / %.2f ms, same output", a.c_str(), b.c_str(),
                     Median(x) / 1e6, Median(y) / 1e6);
            return std::string(d);
        };
        Target("line-store job, pelk with extended memory / std::vector<std::string>",
               job_ratio("pelk release xms", "vector"), 0.9, true, job_detail("pelk release xms", "vector"),
               "lines");
        Target("line-store job, pelk with extended memory / mmap with an offset index",
               job_ratio("pelk release xms", "mmap"), 1.6, true, job_detail("pelk release xms", "mmap"),
               "lines");
        printf("\nThe line-store job (store %u lines, print %u ranges of %u; median of the rounds)\n",
               o.lines, o.ranges, o.range_len);
        for (const char *sys :
             {"pelk release xms", "pelk release swap", "pelk debug xms", "pelk debug swap", "vector", "array",
              "mmap", "sqlite in memory", "sqlite equal memory", "sqlite"}) {
            const std::vector<double> v = job(sys);
            if (v.empty())
                continue;
            // The row for the vector is divided by itself and shows 1.000. The ratio is cut to
            // five characters, not rounded: 0.873421 prints as 0.873.
            const Spread r = job_ratio(sys, "vector");
            printf("  %-22s %8.2f ms  [%.2f - %.2f]  x vector %s  output %s\n", sys, Median(v) / 1e6,
                   *std::min_element(v.begin(), v.end()) / 1e6, *std::max_element(v.begin(), v.end()) / 1e6,
                   r.ok ? (std::to_string(r.med).substr(0, 5)).c_str() : "-",
                   same(sys, "vector") ? "same as vector" : "DIFFERS");
        }
    }
    printf("\nFor information (the earlier report's rows)\n");
    {
        const Row *sq = row("records", "rand-read", "sqlite", o.buffers, o.pages);
        const Row *x = row("records", "rand-read", "pelk release xms", o.buffers, o.pages);
        // Printed directly rather than through Target, so these rows have no limit and don't enter
        // the targets CSV.
        const Spread v = RoundRatio(x, sq, true);
        if (v.ok)
            printf("  %-70s %6.2fx [%.2f - %.2f]\n",
                   "random reads with extended memory vs SQLite at the same cache", v.med, v.min, v.max);
        const Row *f = row("fault", "fault", "pelk release swap", o.buffers, o.pages);
        const Row *w = row("fault", "pwrite-pread", "file", o.buffers, o.pages);
        const Spread u = RoundRatio(f, w);
        if (u.ok)
            printf("  %-70s %6.2fx [%.2f - %.2f]\n", "fault from the swap file / pwrite + pread", u.med,
                   u.min, u.max);
        const Row *l = row("lock", "lock-unlock", "pelk release xms", 16, 4);
        const Row *fl = row("lock", "lock-unlock", "three updates", 16, 4);
        const Row *t = row("lock", "lock-unlock", "array", 16, 4);
        // Two steps from the bare lookup to the real lock: pelk over the three updates, then the
        // updates over the lookup. The line needs both ratios.
        const Spread lf = RoundRatio(l, fl), ft = RoundRatio(fl, t);
        if (lf.ok && ft.ok)
            printf("  %-70s %6.2fx [%.2f - %.2f]; floor / lookup %.2fx\n",
                   "resident lock + unlock / its three memory updates (floor)", lf.med, lf.min, lf.max,
                   ft.med);
        const Row *mw = row("records", "rand-read", "mmap", o.buffers, o.pages);
        const Row *mc = row("records", "rand-read-cold", "mmap", o.buffers, o.pages);
        if (mw && mc)
            printf("  %-70s %s warm, %s cold\n", "mmap random reads", Fmt(mw->med).c_str(),
                   Fmt(mc->med).c_str());
    }

    // Relative output paths refer to the directory the driver was started in, since only its
    // children change directory.
    WriteCsv(o.csv);
    WriteTargets(o.targets);
    printf("\nCSV: %s (figures), %s (targets); plots: bench/plot.sh %s\n", o.csv.c_str(), o.targets.c_str(),
           o.csv.c_str());
    // Comes after both files are written, because a failing rm ends the run through Die and the
    // results should be on disk by then.
    RunChild({"/bin/rm", "-rf", scratch}, false);
    printf("Total time %.0f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count());
    return proc_ran && !proc.same ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    return Run(argc, argv);
}
