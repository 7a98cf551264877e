// compare.cc - pelk_compare, the side-by-side comparison: one run measures
// the same workloads on this library (release and debug configurations,
// with the emulated extended memory and with the swap file only), a plain
// in-memory array, an mmap'ed file and SQLite, and prints time per operation
// with the ratios to the array and to SQLite.
//
// The two configurations of the library define the same C symbols, so each
// is measured in a worker executable of its own (pelk_compare_worker,
// pelkdbg_compare_worker), which this driver runs as child processes one
// after the other (never two at once) and whose figures it merges. It also
// times the linestore programs as whole processes.
//
// Usage: pelk_compare [--quick] [--csv FILE] [--png-dir DIR] [--no-sweeps]
//                     [--buffers N] [--pages P] [--record B] [--ops K]
//                     [--reps R] [--rounds N] [--lines L]
//
// Noise: each worker repeats its measurement --reps times and reports the
// median; the whole set of workloads runs --rounds times, system after
// system in each round, and a figure is the median of its rounds, so that a
// slow spell of the machine falls on every system alike.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "plot.h"

namespace {

struct Options {
    uint32_t buffers = 16;
    uint32_t pages = 1600;
    uint32_t record = 64;
    uint32_t ops = 100000;
    uint32_t reps = 3;
    uint32_t rounds = 3;
    uint32_t lines = 60000;
    uint32_t ranges = 2000;
    uint32_t range_len = 20;
    uint32_t sweep_ops = 30000;
    uint32_t sweep_reps = 3;
    bool sweeps = true;
    std::string csv = "pelk_compare.csv";
    std::string png_dir;
};

// A system as the table names it, and how a worker runs it.
struct System {
    std::string name;   // "pelk release xms", "sqlite", ...
    std::string worker; // executable
    std::string id;     // --system of the worker
    std::string config; // release, debug, or "-"
    std::string backing;
};

// One figure: the medians of the rounds, their median, and the extremes of
// every repetition.
struct Row {
    std::string test, phase;
    System sys;
    uint32_t buffers, pages;
    uint64_t ops;
    double med, min, max;
    std::vector<double> rounds;
};

std::string bin_dir;
std::string scratch;
std::vector<Row> rows;
std::map<std::string, std::string> facts; // I lines of the workers

[[noreturn]] void Die(const std::string &what) {
    fprintf(stderr, "pelk_compare: %s\n", what.c_str());
    exit(2);
}

std::string FindBinDir() {
    char buf[PATH_MAX];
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

// Runs argv with its standard output captured; stdin and stdout of the child
// are /dev/null when `quiet`. Returns the output; ends the run when the
// child fails.
std::string RunChild(const std::vector<std::string> &argv, bool capture, const std::string &cwd = "") {
    int fds[2] = {-1, -1};
    if (capture && pipe(fds) != 0)
        Die("pipe");
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        Die("fork");
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        if (capture) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
        } else {
            dup2(null, 1);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    std::string out;
    if (capture) {
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string cmd;
        for (const std::string &a : argv)
            cmd += a + " ";
        Die("child failed: " + cmd);
    }
    return out;
}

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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs one worker test and adds its R lines to the rows: a second round of
// the same figure adds its median to that row.
void Measure(const System &sys, const std::string &test, uint32_t buffers, uint32_t pages,
             const std::vector<std::string> &extra) {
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
            for (size_t i = 3; i < f.size(); i++)
                v += " " + f[i];
            facts.emplace(sys.name + "/" + f[1], v); // the main sizes run first
            facts.emplace(f[1], v);
        } else if (f.size() == 9 && f[0] == "R") {
            const double med = std::stod(f[5]), mn = std::stod(f[6]), mx = std::stod(f[7]);
            Row *row = nullptr;
            for (Row &r : rows)
                if (r.test == f[1] && r.phase == f[2] && r.sys.name == sys.name && r.buffers == buffers &&
                    r.pages == pages)
                    row = &r;
            if (!row) {
                rows.push_back({f[1], f[2], sys, buffers, pages, std::stoull(f[4]), med, mn, mx, {}});
                row = &rows.back();
            }
            row->rounds.push_back(med);
            row->med = Median(row->rounds);
            row->min = std::min(row->min, mn);
            row->max = std::max(row->max, mx);
        }
    }
}

const Row *Find(const std::string &test, const std::string &phase, const std::string &sys, uint32_t buffers,
                uint32_t pages) {
    for (const Row &r : rows)
        if (r.test == test && r.phase == phase && r.sys.name == sys && r.buffers == buffers &&
            r.pages == pages)
            return &r;
    return nullptr;
}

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
            long kb = atol(line.c_str() + 9);
            char b[32];
            snprintf(b, sizeof b, "%.1f GiB", kb / 1048576.0);
            return b;
        }
    return "unknown";
}

// Wall time of one run of a whole process, in milliseconds.
double TimeProcess(const std::vector<std::string> &argv, const std::string &cwd) {
    auto t0 = std::chrono::steady_clock::now();
    RunChild(argv, false, cwd);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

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
    return Find(r.test, phase, sys, r.buffers, r.pages);
}

// Prints the rows of one test at the main sizes (buffers, pages).
void PrintTable(const std::string &test, const char *what, uint32_t buffers, uint32_t pages) {
    std::vector<const Row *> sel;
    for (const Row &r : rows)
        if (r.test == test && r.buffers == buffers && r.pages == pages)
            sel.push_back(&r);
    if (sel.empty())
        return;
    // Phase by phase, in the order the phases first appear; systems keep
    // their order within a phase.
    std::vector<std::string> phases;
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
        std::string range = Fmt(r->min) + " - " + Fmt(r->max);
        printf("  %-12s %-20s %12s %23s %10s %10s\n", r->phase.c_str(), r->sys.name.c_str(),
               Fmt(r->med).c_str(), range.c_str(), a ? Ratio(r->med, a->med).c_str() : "-",
               s ? Ratio(r->med, s->med).c_str() : "-");
    }
}

void Target(const char *text, double value, double limit, bool at_most) {
    const bool met = at_most ? value <= limit : value >= limit;
    printf("  %-74s %7.2f  (%s %.1f)  %s\n", text, value, at_most ? "<=" : ">=", limit,
           met ? "met" : "MISSED");
}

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
    for (const Row &r : rows) {
        const Row *a = Reference(r, "array");
        const Row *s = Reference(r, "sqlite");
        fprintf(f, "%s,%s,%s,%s,%s,%u,%u,%llu,%.3f,%.3f,%.3f,", r.test.c_str(), r.phase.c_str(),
                r.sys.name.c_str(), r.sys.config.c_str(), r.sys.backing.c_str(), r.buffers, r.pages,
                static_cast<unsigned long long>(r.ops), r.med, r.min, r.max);
        if (a && a->med > 0)
            fprintf(f, "%.3f", r.med / a->med);
        fprintf(f, ",");
        if (s && s->med > 0)
            fprintf(f, "%.3f", r.med / s->med);
        fprintf(f, "\n");
    }
    fclose(f);
}

int Run(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                Die("missing value for " + a);
            return argv[++i];
        };
        if (a == "--quick") {
            o.ops = 20000, o.reps = 1, o.rounds = 3, o.lines = 20000, o.ranges = 500, o.sweep_ops = 10000,
            o.sweep_reps = 1;
        } else if (a == "--csv")
            o.csv = value();
        else if (a == "--png-dir")
            o.png_dir = value();
        else if (a == "--no-sweeps")
            o.sweeps = false;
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
        else if (a == "-h" || a == "--help") {
            printf("usage: pelk_compare [--quick] [--csv FILE] [--png-dir DIR] [--no-sweeps]\n"
                   "                    [--buffers N] [--pages P] [--record B] [--ops K] [--reps R]\n"
                   "                    [--rounds N] [--lines L]\n");
            return 0;
        } else
            Die("unknown option " + a);
    }
    if (o.lines > 65536)
        Die("--lines: linestore keeps at most 65536 lines");
    bin_dir = FindBinDir();
    const std::string rel = bin_dir + "/pelk_compare_worker", dbg = bin_dir + "/pelkdbg_compare_worker";
    if (!Executable(rel) || !Executable(dbg))
        Die("workers not found beside " + bin_dir);
    const auto t_start = std::chrono::steady_clock::now();

    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelk_compare.XXXXXX";
    std::vector<char> tb(base.begin(), base.end());
    tb.push_back(0);
    if (!mkdtemp(tb.data()))
        Die("mkdtemp");
    scratch = tb.data();
    const std::string text = scratch + "/text.txt";

    const std::vector<System> pelk_systems = {
        {"pelk release xms", rel, "pelk-xms", "release", "xms"},
        {"pelk release swap", rel, "pelk-swap", "release", "swap"},
        {"pelk debug xms", dbg, "pelk-xms", "debug", "xms"},
        {"pelk debug swap", dbg, "pelk-swap", "debug", "swap"},
    };
    const System array{"array", rel, "array", "-", "memory"};
    const System mmap_sys{"mmap", rel, "mmap", "-", "file"};
    const System sqlite{"sqlite", rel, "sqlite", "-", "file"};
    const System file{"file", rel, "file", "-", "file"};
    std::vector<System> all = pelk_systems;
    all.insert(all.end(), {array, mmap_sys, sqlite});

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
    printf("  scratch   %s (bank, swap, mapped and database files)\n", scratch.c_str());
    printf("\nSizes\n");
    printf("  records   %u pages of 4096 bytes = %u records of %u bytes (%.1f MB), %u buffers (the store is "
           "%ux the buffers)\n",
           o.pages, o.pages * (4096 / o.record), o.record, o.pages * 4096.0 / 1e6, o.buffers,
           o.pages / o.buffers);
    printf("  text      %u lines, %ld bytes; linestore's bank: 4096-byte pages, 4 buffers\n", o.lines,
           text_bytes);
    printf("  sqlite    page_size 4096, cache_size = the buffers, no journal, no sync, exclusive lock\n");
    printf("  xms       the emulated XMS driver with 64 MB; swap: no driver, the swap file only\n");
    printf("  timing    median of %u rounds, each the median of %u repetitions (sweeps: 1 round of %u);\n"
           "            %u random operations a pass, all records in the sequential passes\n",
           o.rounds, o.reps, o.sweep_reps, o.ops);
    printf("\nWorkloads\n");
    printf("  records   seq-write, seq-read, rand-read, rand-write: one %u-byte record per operation\n",
           o.record);
    printf("  lines     store the text's lines (time per line), then print %u random ranges of %u lines\n",
           o.ranges, o.range_len);
    printf("  lock      resident lock and unlock of a direct handle; array: a page-table lookup\n");
    printf("  fault     random page of %u, %u buffers: time per fault; baselines: two page copies, "
           "pwrite+pread\n",
           o.pages, o.buffers);
    fflush(stdout);

    const std::string reps = std::to_string(o.reps), ops = std::to_string(o.ops);
    const std::string lock_ops = std::to_string(o.ops * 100), fault_ops = std::to_string(o.ops / 2);
    for (uint32_t round = 0; round < o.rounds; round++) {
        printf("round %u of %u\n", round + 1, o.rounds);
        fflush(stdout);
        for (const System &s : all)
            Measure(s, "records", o.buffers, o.pages,
                    {"--record", std::to_string(o.record), "--ops", ops, "--reps", reps});
        for (const System &s : all)
            Measure(s, "lines", 4, 0,
                    {"--text", text, "--reps", reps, "--ranges", std::to_string(o.ranges), "--range-len",
                     std::to_string(o.range_len)});
        Measure(pelk_systems[0], "lock", 16, 4, {"--ops", lock_ops, "--reps", reps});
        Measure(pelk_systems[2], "lock", 16, 4, {"--ops", lock_ops, "--reps", reps});
        Measure(array, "lock", 16, 4, {"--ops", lock_ops, "--reps", reps});
        for (const System &s : pelk_systems)
            Measure(s, "fault", o.buffers, o.pages, {"--ops", fault_ops, "--reps", reps});
        Measure(array, "fault", o.buffers, o.pages, {"--ops", fault_ops, "--reps", reps});
        Measure(file, "fault", o.buffers, o.pages, {"--ops", fault_ops, "--reps", reps});
    }

    // linestore as a whole process, against a process that reads the file
    // with fgets into memory.
    struct Proc {
        std::string name;
        std::vector<std::string> argv;
        double med = 0;
    };
    std::vector<Proc> procs;
    for (const char *p : {"linestore", "linestore-dbg"})
        if (Executable(bin_dir + "/" + p))
            procs.push_back({p, {bin_dir + "/" + p, text}});
    procs.push_back({"fgets into memory", {rel, "--test", "read-text", "--text", text}});
    const std::string run_dir = scratch + "/run";
    mkdir(run_dir.c_str(), 0700);
    {
        std::vector<std::vector<double>> t(procs.size());
        for (const Proc &p : procs)
            RunChild(p.argv, false, run_dir);            // warm-up
        for (uint32_t r = 0; r < o.reps * o.rounds; r++) // in turn, so that drift hits all alike
            for (size_t i = 0; i < procs.size(); i++)
                t[i].push_back(TimeProcess(procs[i].argv, run_dir));
        for (size_t i = 0; i < procs.size(); i++)
            procs[i].med = Median(t[i]);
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
    if (o.sweeps) {
        for (const System &s : sweep_systems) {
            const bool flat = s.id == "array" || s.id == "mmap";
            // The array and the mapped file have no buffers: the main run serves.
            if (!flat)
                for (uint32_t b : sweep_buffers)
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
    printf("\nWhole processes on the text (wall time, median of %u runs in turn after one warm-up)\n",
           o.reps * o.rounds);
    for (const Proc &p : procs)
        printf("  %-20s %10.2f ms   %s\n", p.name.c_str(), p.med, Ratio(p.med, procs.back().med).c_str());
    for (const auto &[k, v] : facts)
        if (k.find("/fault_fraction") != std::string::npos)
            printf("  (%s: %s)\n", k.c_str(), v.c_str());
    if (facts.count("sqlite_version"))
        printf("\nSQLite %s", facts["sqlite_version"].c_str());
    if (facts.count("sqlite/sqlite_pages"))
        printf(", its database of the records: %s pages", facts["sqlite/sqlite_pages"].c_str());
    printf("\n");

    auto med = [&](const std::string &test, const std::string &phase, const std::string &sys, uint32_t b,
                   uint32_t p) {
        const Row *r = Find(test, phase, sys, b, p);
        return r ? r->med : 0.0;
    };
    printf("\nTargets (ratios from this run)\n");
    const double lookup = med("lock", "lock-unlock", "array", 16, 4);
    Target("resident lock+unlock, direct handle, release / page-table lookup",
           med("lock", "lock-unlock", "pelk release xms", 16, 4) / lookup, 3, true);
    Target("fault from emulated XMS, release / two page copies",
           med("fault", "fault", "pelk release xms", o.buffers, o.pages) /
               med("fault", "two-copies", "array", o.buffers, o.pages),
           3, true);
    Target("fault from the swap file, release / pwrite + pread",
           med("fault", "fault", "pelk release swap", o.buffers, o.pages) /
               med("fault", "pwrite-pread", "file", o.buffers, o.pages),
           1.5, true);
    const double sq = med("records", "rand-read", "sqlite", o.buffers, o.pages);
    Target("random reads, store 100x the buffers: sqlite / pelk release xms",
           sq / med("records", "rand-read", "pelk release xms", o.buffers, o.pages), 5, false);
    Target("random reads, store 100x the buffers: sqlite / pelk release swap",
           sq / med("records", "rand-read", "pelk release swap", o.buffers, o.pages), 2, false);
    Target("linestore store loop, release / fgets into memory (in process, per line)",
           med("lines", "lines-store", "pelk release xms", 4, 0) / med("lines", "lines-store", "array", 4, 0),
           3, true);
    if (procs.size() > 1)
        printf("  %-74s %7.2f  (whole processes, for information)\n", "linestore / fgets-into-memory process",
               procs.front().med / procs.back().med);

    WriteCsv(o.csv);
    printf("\nCSV: %s\n", o.csv.c_str());

    if (!o.png_dir.empty() && o.sweeps) {
        std::vector<plot::Series> by_buffers, by_store;
        for (const System &s : sweep_systems) {
            const bool flat = s.id == "array" || s.id == "mmap";
            plot::Series sb{s.name, {}}, ss{s.name, {}};
            for (uint32_t b : sweep_buffers) {
                const Row *r = Find("records", "rand-read", s.name, flat ? o.buffers : b, o.pages);
                if (r)
                    sb.points.push_back({static_cast<double>(b), r->med});
            }
            for (uint32_t p : sweep_pages) {
                const Row *r = Find("records", "rand-read", s.name, o.buffers, p);
                if (r)
                    ss.points.push_back({static_cast<double>(p), r->med});
            }
            by_buffers.push_back(sb);
            by_store.push_back(ss);
        }
        plot::Chart a;
        a.title = "random " + std::to_string(o.record) + "-byte record reads, store of " +
                  std::to_string(o.pages) + " pages of 4096 bytes";
        a.xlabel = "page buffers (sqlite: cached pages)";
        a.ylabel = "time per read (ns)";
        plot::Chart b = a;
        b.title = "random " + std::to_string(o.record) + "-byte record reads, " + std::to_string(o.buffers) +
                  " page buffers";
        b.xlabel = "store size (pages of 4096 bytes)";
        mkdir(o.png_dir.c_str(), 0755); // an existing directory is fine
        const std::string pa = o.png_dir + "/perf-buffers.png", pbp = o.png_dir + "/perf-store.png";
        if (!plot::WritePng(pa, a, by_buffers) || !plot::WritePng(pbp, b, by_store))
            Die("can't write the plots");
        printf("Plots: %s, %s\n", pa.c_str(), pbp.c_str());
    }
    RunChild({"/bin/rm", "-rf", scratch}, false);
    printf("Total time %.0f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return Run(argc, argv);
}
