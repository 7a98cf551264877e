// compare_worker.cc - the workloads of the comparison, run by pelk_compare
// as child processes. Built once against each configuration of the library
// (pelk_compare_worker, pelkdbg_compare_worker); the alternatives (a plain
// array, an mmap'ed file, SQLite) run in the release worker.
//
// One run measures one test on one system and prints its figures as lines
// on standard output:
//
//   I <key> <value...>                                  facts about the run
//   R <test> <phase> <system> <ops> <med> <min> <max> <check>
//
// where med, min and max are nanoseconds per operation over the repetitions
// and check is a sum over what was read, so that nothing can be left out.
//
// Usage: pelk_compare_worker --test records|lines|lock|fault|scan|make-text
//          --system pelk-xms|pelk-swap|array|mmap|sqlite|file
//          [--buffers N] [--pages P] [--record B] [--ops K] [--reps R]
//          [--cache C] [--phases seq-write,seq-read,rand-read,rand-write,
//                                seq-read-cold,rand-read-cold]
//          [--text FILE] [--ranges M] [--range-len L] [--lines N]
//
// --cache sets SQLite's cached pages (default: the buffers). The cold
// phases run only on mmap: before each repetition the file's pages leave
// the page cache (see MmapRecords::Drop).
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "benchutil.h"
#include "console.h"
#include "pelkint.h"

namespace {

using pb::Backing;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string test = "records";
    std::string system = "pelk-xms";
    uint32_t buffers = 16;
    uint32_t pages = 1600;
    uint32_t record = 64;
    uint32_t ops = 100000;
    uint32_t reps = 5;
    uint32_t cache = 0; // SQLite's cached pages; 0: the buffers
    std::string phases = "seq-write,seq-read,rand-read,rand-write,seq-read-cold,rand-read-cold";
    std::string text;
    uint32_t ranges = 2000;
    uint32_t range_len = 20;
    uint32_t lines = 60000;
};

std::string scratch;

[[noreturn]] void Die(const char *what, const char *detail = "") {
    fprintf(stderr, "pelk_compare_worker: %s%s%s\n", what, *detail ? ": " : "", detail);
    exit(2);
}

bool HasPhase(const Options &o, const char *phase) {
    std::string list = "," + o.phases + ",";
    return list.find(std::string(",") + phase + ",") != std::string::npos;
}

struct Figures {
    double med, min, max;
};

Figures Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

double Since(Clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void Report(const Options &o, const char *phase, uint64_t ops, const Figures &f, uint64_t check) {
    printf("R %s %s %s %llu %.3f %.3f %.3f %llu\n", o.test.c_str(), phase, o.system.c_str(),
           static_cast<unsigned long long>(ops), f.med, f.min, f.max, static_cast<unsigned long long>(check));
    fflush(stdout);
}

// Times f() reps times; f returns how many operations it did. With warm_up,
// one untimed run first, so that short loops do not meet a processor that
// is still waking up.
template <class F> Figures Measure(uint32_t reps, F f, bool warm_up = false) {
    if (warm_up)
        f();
    std::vector<double> per_op;
    for (uint32_t r = 0; r < reps; r++) {
        const auto t0 = Clock::now();
        const uint64_t ops = f();
        per_op.push_back(Since(t0) / static_cast<double>(ops ? ops : 1));
    }
    return Summarize(per_op);
}

Backing BackingOf(const std::string &system) {
    return system == "pelk-swap" ? Backing::kSwap : Backing::kXms;
}

// ---- SQLite helpers --------------------------------------------------------------

void Exec(sqlite3 *db, const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
        Die(sql, err ? err : "");
}

sqlite3_stmt *Prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        Die(sql, sqlite3_errmsg(db));
    return s;
}

// A database in the scratch directory with the page size and cache of a
// pelk bank: 4096-byte pages, `cache_pages` pages cached. No journal and no
// syncing, since pelk keeps neither; the file is held exclusively.
sqlite3 *OpenDb(const std::string &path, uint32_t cache_pages) {
    unlink(path.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        Die("sqlite3_open", path.c_str());
    Exec(db, "PRAGMA page_size=4096");
    const std::string cache = "PRAGMA cache_size=" + std::to_string(cache_pages);
    Exec(db, cache.c_str());
    Exec(db, "PRAGMA journal_mode=OFF");
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
    Exec(db, "PRAGMA temp_store=MEMORY");
    Exec(db, "PRAGMA mmap_size=0");
    return db;
}

void Step(sqlite3 *db, sqlite3_stmt *s, int want) {
    if (sqlite3_step(s) != want)
        Die("sqlite3_step", sqlite3_errmsg(db));
}

long DbPages(sqlite3 *db) {
    sqlite3_stmt *s = Prepare(db, "PRAGMA page_count");
    long n = sqlite3_step(s) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(s, 0)) : -1;
    sqlite3_finalize(s);
    return n;
}

// ---- Record stores ------------------------------------------------------------------
// Each store keeps `records` records of `rec` bytes, reached by number.

// pelk: a variable-length array of records in bank 1 (4096-byte pages,
// `buffers` page buffers), its header locked, each record reached with
// IndexPelk without a lock. The debug configuration uses table handles, as
// linestore does there.
struct PelkRecords {
    Backing backing;
    uint32_t hv = 0;
    VLArray *hdr = nullptr;
    uint32_t rec = 0;
    void Open(const Options &o, uint32_t records) {
        if (static_cast<uint64_t>(records) * o.record / 4096 + 1 > 2047)
            Die("store too large for one array");
        rec = o.record;
        pb::OpenStore(backing, 4096, static_cast<uint16_t>(o.buffers), pb::DebugConfig());
        hv = GetVlarray(records, static_cast<int16_t>(o.record));
        hdr = static_cast<VLArray *>(LockPelkAddrs(hv, 1));
    }
    void Begin() {}
    void End() {}
    void Populate(uint32_t k, const uint8_t *src) { Write(k, src); }
    void Read(uint32_t k, uint8_t *dst) { memcpy(dst, IndexPelk(hdr, k, 0), rec); }
    void Write(uint32_t k, const uint8_t *src) { memcpy(IndexPelk(hdr, k, 0), src, rec); }
    void Close() {
        // The pages that own a place in extended memory: with the buffers,
        // the memory this store holds (SQLite's equal-memory cache).
        const memory_pelk *bank = pelk[1];
        uint32_t places = 0;
        for (uint32_t p = 0; p < static_cast<uint16_t>(bank->n_file_pages); p++)
            places += (bank->file_page_list[p] & PELK_PAGE_INXMS) != 0;
        printf("I xms_pages %u\n", places);
        UnlockPelkAddrs(hv);
        pb::CloseStore();
    }
};

// The limit: all records in one block of memory.
struct ArrayRecords {
    std::vector<uint8_t> d;
    uint32_t rec = 0;
    void Open(const Options &o, uint32_t records) {
        rec = o.record;
        d.assign(static_cast<size_t>(records) * rec, 0);
    }
    void Begin() {}
    void End() {}
    void Populate(uint32_t k, const uint8_t *src) { Write(k, src); }
    void Read(uint32_t k, uint8_t *dst) { memcpy(dst, d.data() + static_cast<size_t>(k) * rec, rec); }
    void Write(uint32_t k, const uint8_t *src) { memcpy(d.data() + static_cast<size_t>(k) * rec, src, rec); }
    void Close() { std::vector<uint8_t>().swap(d); }
};

// The records in a file of the scratch directory, mapped shared.
struct MmapRecords {
    int fd = -1;
    uint8_t *base = nullptr;
    size_t bytes = 0;
    uint32_t rec = 0;
    std::string path;
    void Open(const Options &o, uint32_t records) {
        rec = o.record;
        bytes = static_cast<size_t>(records) * rec;
        path = scratch + "/records.map";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0)
            Die("can't create", path.c_str());
        void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED)
            Die("mmap", path.c_str());
        base = static_cast<uint8_t *>(m);
    }
    void Begin() {}
    void End() {}
    void Populate(uint32_t k, const uint8_t *src) { Write(k, src); }
    void Read(uint32_t k, uint8_t *dst) { memcpy(dst, base + static_cast<size_t>(k) * rec, rec); }
    void Write(uint32_t k, const uint8_t *src) { memcpy(base + static_cast<size_t>(k) * rec, src, rec); }
    void Map() {
        void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED)
            Die("mmap", path.c_str());
        base = static_cast<uint8_t *>(m);
    }
    // The fraction of the file's pages in the page cache.
    double Resident() {
        void *m = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED)
            Die("mmap", path.c_str());
        const size_t pg = static_cast<size_t>(sysconf(_SC_PAGESIZE)), n = (bytes + pg - 1) / pg;
        std::vector<unsigned char> v(n);
        size_t in = 0;
        if (mincore(m, bytes, v.data()) == 0)
            for (unsigned char c : v)
                in += c & 1;
        munmap(m, bytes);
        return static_cast<double>(in) / static_cast<double>(n);
    }
    // Takes the file's pages out of the page cache, so that the next pass
    // reads them from the disk: the mapping goes (mapped pages are never
    // dropped), the file is written back, and the kernel is asked to drop
    // its cached pages with posix_fadvise. When that leaves pages behind and
    // we are root, /proc/sys/vm/drop_caches drops the whole page cache (the
    // whole machine's, so only as the fallback). Reports which ran and what
    // was left.
    void Drop() {
        msync(base, bytes, MS_SYNC);
        munmap(base, bytes);
        if (fsync(fd) != 0)
            Die("fsync", strerror(errno));
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const char *method = "posix_fadvise";
        double left = Resident();
        if (left > 0.01 && geteuid() == 0) {
            sync();
            FILE *f = fopen("/proc/sys/vm/drop_caches", "w");
            if (f && fputs("1\n", f) >= 0 && fclose(f) == 0)
                method = "drop_caches";
            else if (f)
                fclose(f);
            left = Resident();
        }
        printf("I mmap_cold %s, %.1f%% of the file left in the page cache\n", method, 100 * left);
        Map();
    }
    void Close() {
        munmap(base, bytes);
        close(fd);
        unlink(path.c_str());
    }
};

// SQLite: a table of (number, blob) rows, each operation one prepared
// statement by primary key; every pass runs in one transaction.
struct SqliteRecords {
    sqlite3 *db = nullptr;
    sqlite3_stmt *ins = nullptr, *sel = nullptr, *upd = nullptr;
    uint32_t rec = 0;
    std::string path;
    void Open(const Options &o, uint32_t) {
        rec = o.record;
        path = scratch + "/records.db";
        db = OpenDb(path, o.cache ? o.cache : o.buffers);
        printf("I sqlite_cache %u\n", o.cache ? o.cache : o.buffers);
        Exec(db, "CREATE TABLE r(k INTEGER PRIMARY KEY, v BLOB)");
        ins = Prepare(db, "INSERT INTO r(k, v) VALUES(?1, ?2)");
        sel = Prepare(db, "SELECT v FROM r WHERE k = ?1");
        upd = Prepare(db, "UPDATE r SET v = ?2 WHERE k = ?1");
    }
    void Begin() { Exec(db, "BEGIN"); }
    void End() { Exec(db, "COMMIT"); }
    void Populate(uint32_t k, const uint8_t *src) {
        sqlite3_bind_int64(ins, 1, k);
        sqlite3_bind_blob(ins, 2, src, static_cast<int>(rec), SQLITE_STATIC);
        Step(db, ins, SQLITE_DONE);
        sqlite3_reset(ins);
    }
    void Read(uint32_t k, uint8_t *dst) {
        sqlite3_bind_int64(sel, 1, k);
        Step(db, sel, SQLITE_ROW);
        memcpy(dst, sqlite3_column_blob(sel, 0), rec);
        sqlite3_reset(sel);
    }
    void Write(uint32_t k, const uint8_t *src) {
        sqlite3_bind_int64(upd, 1, k);
        sqlite3_bind_blob(upd, 2, src, static_cast<int>(rec), SQLITE_STATIC);
        Step(db, upd, SQLITE_DONE);
        sqlite3_reset(upd);
    }
    void Close() {
        printf("I sqlite_pages %ld\n", DbPages(db));
        sqlite3_finalize(ins);
        sqlite3_finalize(sel);
        sqlite3_finalize(upd);
        sqlite3_close(db);
        unlink(path.c_str());
    }
};

template <class S> void RunRecords(S &s, const Options &o) {
    const uint32_t records = o.pages * (4096 / o.record);
    printf("I records %u\n", records);
    s.Open(o, records);
    std::vector<uint8_t> buf(o.record);
    for (uint32_t i = 0; i < o.record; i++)
        buf[i] = static_cast<uint8_t>(i * 7 + 1);
    s.Begin();
    for (uint32_t k = 0; k < records; k++) {
        memcpy(buf.data(), &k, 4);
        s.Populate(k, buf.data());
    }
    s.End();
    pb::Rng rng(42);
    std::vector<uint32_t> rnd(o.ops);
    for (auto &k : rnd)
        k = rng.Below(records);
    uint64_t check = 0;
    if (HasPhase(o, "seq-write")) {
        Figures f = Measure(o.reps, [&] {
            s.Begin();
            for (uint32_t k = 0; k < records; k++) {
                memcpy(buf.data(), &k, 4);
                s.Write(k, buf.data());
            }
            s.End();
            return static_cast<uint64_t>(records);
        });
        Report(o, "seq-write", records, f, 0);
    }
    if (HasPhase(o, "seq-read")) {
        check = 0;
        Figures f = Measure(o.reps, [&] {
            s.Begin();
            for (uint32_t k = 0; k < records; k++) {
                s.Read(k, buf.data());
                uint32_t v;
                memcpy(&v, buf.data(), 4);
                check += v;
            }
            s.End();
            return static_cast<uint64_t>(records);
        });
        Report(o, "seq-read", records, f, check / o.reps);
    }
    if (HasPhase(o, "rand-read")) {
        check = 0;
        Figures f = Measure(o.reps, [&] {
            s.Begin();
            for (uint32_t k : rnd) {
                s.Read(k, buf.data());
                uint32_t v;
                memcpy(&v, buf.data(), 4);
                check += v;
            }
            s.End();
            return static_cast<uint64_t>(rnd.size());
        });
        Report(o, "rand-read", rnd.size(), f, check / o.reps);
    }
    if constexpr (requires { s.Drop(); }) {
        // Cold: every repetition starts with the file out of the page cache.
        for (const char *phase : {"seq-read-cold", "rand-read-cold"}) {
            if (!HasPhase(o, phase))
                continue;
            const bool seq = phase[0] == 's';
            check = 0;
            std::vector<double> per_op;
            for (uint32_t r = 0; r < o.reps; r++) {
                s.Drop();
                const auto t0 = Clock::now();
                const uint32_t n = seq ? records : static_cast<uint32_t>(rnd.size());
                for (uint32_t i = 0; i < n; i++) {
                    s.Read(seq ? i : rnd[i], buf.data());
                    uint32_t v;
                    memcpy(&v, buf.data(), 4);
                    check += v;
                }
                per_op.push_back(Since(t0) / n);
            }
            Report(o, phase, seq ? records : rnd.size(), Summarize(per_op), check / o.reps);
        }
    }
    if (HasPhase(o, "rand-write")) {
        Figures f = Measure(o.reps, [&] {
            s.Begin();
            for (uint32_t k : rnd) {
                memcpy(buf.data(), &k, 4);
                s.Write(k, buf.data());
            }
            s.End();
            return static_cast<uint64_t>(rnd.size());
        });
        Report(o, "rand-write", rnd.size(), f, 0);
    }
    s.Close();
}

// ---- Line stores ------------------------------------------------------------------------
// "Store a text file's lines, then print random ranges": Store reads the file
// line by line (at most 79 characters a line, the newline cut off) and keeps
// each line; Print formats lines [start, start + len) as linestore prints
// them, into memory.

char out_line[128];

// What a printed line adds to a range's check: its length, and while
// hash_lines is set (an untimed pass after the timed ones) a hash of its
// bytes too, so that equal checks mean the same output.
bool hash_lines;
uint64_t LineCheck(int n) {
    if (!hash_lines)
        return static_cast<uint64_t>(n);
    uint32_t h = 2166136261u;
    for (int i = 0; i < n && i < static_cast<int>(sizeof out_line); i++)
        h = (h ^ static_cast<uint8_t>(out_line[i])) * 16777619u;
    return static_cast<uint64_t>(n) + h;
}

// The text at `path` as the other line stores read it: fgets, at most 79
// characters a line, the newline cut off. keep(line) takes each line and
// returns false to stop.
template <class Keep> void EachLine(const char *path, Keep keep) {
    FILE *f = fopen(path, "r");
    if (!f)
        Die("can't open", path);
    char buffer[81];
    while (fgets(buffer, 80, f)) {
        char *loc = strchr(buffer, '\n');
        if (loc)
            *loc = '\0';
        if (!keep(buffer))
            break;
    }
    fclose(f);
}

// pelk: linestore's own loop, bank and reader.
struct PelkLines {
    Backing backing;
    uint32_t htext = 0;
    VLArray *text = nullptr;
    void Open(const Options &) { pb::OpenStore(backing, 4096, 4, pb::DebugConfig()); }
    uint32_t Store(const char *path) {
        FILE *afile = fopen(path, "r");
        if (!afile)
            Die("can't open", path);
        htext = GetVlarray(100, 4);
        text = static_cast<VLArray *>(LockPelkAddrs(htext, 1));
        DosTextFile in;
        dos_text_open(&in, afile);
        char buffer[81];
        uint32_t index = 0;
        for (; dos_fgets(buffer, 80, &in); index++) {
            char *loc = strchr(buffer, '\n');
            if (loc)
                *loc = '\0';
            uint32_t *hloc = static_cast<uint32_t *>(IndexPelk(text, static_cast<uint16_t>(index), 1));
            *hloc = AddPelkLiteral(buffer);
            IndexPelkUnlock(text, static_cast<uint16_t>(index));
        }
        fclose(afile);
        return index;
    }
    uint64_t Print(uint32_t start, uint32_t len) {
        uint64_t n = 0;
        for (uint32_t index = start; index < start + len; index++) {
            uint32_t *hloc = static_cast<uint32_t *>(IndexPelk(text, static_cast<uint16_t>(index), 1));
            n += LineCheck(snprintf(out_line, sizeof out_line, "%3ld: %s\n", static_cast<long>(index),
                                    static_cast<char *>(LockPelkAddrs(*hloc, 0))));
            IndexPelkUnlock(text, static_cast<uint16_t>(index));
        }
        return n;
    }
    void Close() {
        UnlockPelkAddrs(htext);
        // The memory the bank used: its buffers and its places in extended memory.
        const memory_pelk *b = pelk[cp];
        const int xms_pages = b && b->ext_rec ? b->ext_rec->last_page : 0;
        printf("I lines_memory_pages %d\n", b ? b->n_mem_pages + xms_pages : 0);
        pb::CloseStore();
    }
};

// The limit: fgets into one block of memory and an array of offsets. Its
// memory stays from one repetition to the next (Close only empties it), so
// that the page faults of fresh memory, which depend on the allocator's
// state, are not timed.
struct ArrayLines {
    std::vector<char> arena;
    std::vector<uint32_t> offsets;
    void Open(const Options &) {
        arena.clear();
        offsets.clear();
    }
    uint32_t Store(const char *path) {
        EachLine(path, [&](const char *line) {
            offsets.push_back(static_cast<uint32_t>(arena.size()));
            arena.insert(arena.end(), line, line + strlen(line) + 1);
            return true;
        });
        return static_cast<uint32_t>(offsets.size());
    }
    uint64_t Print(uint32_t start, uint32_t len) {
        uint64_t n = 0;
        for (uint32_t index = start; index < start + len; index++)
            n += LineCheck(snprintf(out_line, sizeof out_line, "%3ld: %s\n", static_cast<long>(index),
                                    arena.data() + offsets[index]));
        return n;
    }
    void Close() {}
};

// What a program would write first: each line a std::string in a vector.
struct VectorLines {
    std::vector<std::string> lines;
    void Open(const Options &) { lines.clear(); }
    uint32_t Store(const char *path) {
        EachLine(path, [&](const char *line) {
            lines.emplace_back(line);
            return true;
        });
        return static_cast<uint32_t>(lines.size());
    }
    uint64_t Print(uint32_t start, uint32_t len) {
        uint64_t n = 0;
        for (uint32_t index = start; index < start + len; index++)
            n += LineCheck(snprintf(out_line, sizeof out_line, "%3ld: %s\n", static_cast<long>(index),
                                    lines[index].c_str()));
        return n;
    }
    void Close() {}
};

// The lines in a mapped file: an offset table of 65536 entries, then the
// text.
struct MmapLines {
    int fd = -1;
    uint8_t *base = nullptr;
    size_t bytes = 0;
    std::string path;
    static const uint32_t kSlots = 65536;
    void Open(const Options &o) {
        struct stat st;
        if (stat(o.text.c_str(), &st) != 0)
            Die("can't stat", o.text.c_str());
        bytes = kSlots * 4 + static_cast<size_t>(st.st_size) + kSlots;
        path = scratch + "/lines.map";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0)
            Die("can't create", path.c_str());
        void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED)
            Die("mmap", path.c_str());
        base = static_cast<uint8_t *>(m);
    }
    uint32_t Store(const char *path_in) {
        uint32_t n = 0;
        size_t at = kSlots * 4;
        EachLine(path_in, [&](const char *line) {
            const size_t len = strlen(line) + 1;
            if (at + len > bytes)
                Die("mapped file too small");
            const uint32_t off = static_cast<uint32_t>(at);
            memcpy(base + 4 * n, &off, 4);
            memcpy(base + at, line, len);
            at += len;
            return ++n < kSlots;
        });
        return n;
    }
    uint64_t Print(uint32_t start, uint32_t len) {
        uint64_t n = 0;
        for (uint32_t index = start; index < start + len; index++) {
            uint32_t off;
            memcpy(&off, base + 4 * index, 4);
            n += LineCheck(snprintf(out_line, sizeof out_line, "%3ld: %s\n", static_cast<long>(index),
                                    reinterpret_cast<const char *>(base + off)));
        }
        return n;
    }
    void Close() {
        munmap(base, bytes);
        close(fd);
        unlink(path.c_str());
    }
};

// SQLite: a table of (line number, text), filled in one transaction with a
// prepared insert; a range is one SELECT over the key. Page cache: --cache
// pages (default 4, as linestore's 4 buffers); in_memory: a database in
// memory alone.
struct SqliteLines {
    bool in_memory = false;
    sqlite3 *db = nullptr;
    sqlite3_stmt *ins = nullptr, *sel = nullptr;
    std::string path;
    void Open(const Options &o) {
        path = in_memory ? ":memory:" : scratch + "/lines.db";
        const uint32_t cache = in_memory ? 100000 : o.cache ? o.cache : 4;
        db = OpenDb(path, cache);
        printf("I lines_sqlite_cache %u\n", cache);
        Exec(db, "CREATE TABLE l(k INTEGER PRIMARY KEY, t TEXT)");
        ins = Prepare(db, "INSERT INTO l(k, t) VALUES(?1, ?2)");
        sel = Prepare(db, "SELECT k, t FROM l WHERE k >= ?1 AND k < ?2 ORDER BY k");
    }
    uint32_t Store(const char *path_in) {
        uint32_t n = 0;
        Exec(db, "BEGIN");
        EachLine(path_in, [&](const char *line) {
            sqlite3_bind_int64(ins, 1, n);
            sqlite3_bind_text(ins, 2, line, -1, SQLITE_STATIC);
            Step(db, ins, SQLITE_DONE);
            sqlite3_reset(ins);
            n++;
            return true;
        });
        Exec(db, "COMMIT");
        return n;
    }
    uint64_t Print(uint32_t start, uint32_t len) {
        uint64_t n = 0;
        sqlite3_bind_int64(sel, 1, start);
        sqlite3_bind_int64(sel, 2, start + len);
        while (sqlite3_step(sel) == SQLITE_ROW)
            n += LineCheck(snprintf(out_line, sizeof out_line, "%3ld: %s\n",
                                    static_cast<long>(sqlite3_column_int64(sel, 0)),
                                    reinterpret_cast<const char *>(sqlite3_column_text(sel, 1))));
        sqlite3_reset(sel);
        return n;
    }
    void Close() {
        sqlite3_finalize(ins);
        sqlite3_finalize(sel);
        sqlite3_close(db);
        if (!in_memory)
            unlink(path.c_str());
    }
};

template <class L> void RunLines(L &l, const Options &o) {
    if (o.text.empty())
        Die("--text is required");
    std::vector<double> per_line;
    uint32_t lines = 0;
    for (uint32_t r = 0; r < o.reps; r++) {
        l.Open(o);
        const auto t0 = Clock::now();
        lines = l.Store(o.text.c_str());
        per_line.push_back(Since(t0) / (lines ? lines : 1));
        if (r + 1 < o.reps)
            l.Close();
    }
    Report(o, "lines-store", lines, Summarize(per_line), lines);
    if (lines <= o.range_len)
        Die("text too short for the ranges");
    pb::Rng rng(99);
    std::vector<uint32_t> starts(o.ranges);
    for (auto &s : starts)
        s = rng.Below(lines - o.range_len);
    uint64_t check = 0;
    Figures f = Measure(o.reps, [&] {
        for (uint32_t s : starts)
            check += l.Print(s, o.range_len);
        return static_cast<uint64_t>(starts.size()) * o.range_len;
    });
    // The output's check, from one more pass, untimed.
    hash_lines = true;
    check = 0;
    for (uint32_t s : starts)
        check += l.Print(s, o.range_len);
    hash_lines = false;
    Report(o, "lines-print", static_cast<uint64_t>(starts.size()) * o.range_len, f, check);
    l.Close();
}

// ---- Lock: a resident lock and unlock against a page-table lookup ----------------------

void RunLock(const Options &o) {
    const uint32_t kHandles = 64; // 64 chunks of 256 bytes over 4 pages
    uint64_t check = 0;
    Figures f;
    if (o.system == "array") {
        std::vector<uint8_t> mem(4 * 4096);
        uint8_t *table[4];
        for (int i = 0; i < 4; i++)
            table[i] = mem.data() + i * 4096;
        pb::Sink(table);
        std::vector<uint32_t> hs(kHandles);
        for (uint32_t i = 0; i < kHandles; i++)
            hs[i] = ((i / 16) << 16) | ((i % 16) * 256) | (1u << 29);
        f = Measure(
            o.reps,
            [&] {
                for (uint32_t i = 0; i < o.ops; i++) {
                    const uint32_t h = hs[i & (kHandles - 1)];
                    uint8_t *p = table[(h >> 16) & 0xfff] + (h & 0x7fff);
                    pb::Sink(p);
                }
                return static_cast<uint64_t>(o.ops);
            },
            true);
    } else if (o.system == "floor") {
        // The lookup plus the three memory updates a resident lock and
        // unlock must make (the weight, the lock count up, the lock count
        // down), on 16-bit counters as the bank keeps them; the barrier
        // between lock and unlock keeps the count's rise and fall apart, as
        // the caller's use of the chunk does.
        std::vector<uint8_t> mem(4 * 4096);
        uint8_t *table[4];
        uint16_t weight[16] = {}, locks[16] = {};
        uint16_t entry[4] = {0, 1, 2, 3};
        for (int i = 0; i < 4; i++)
            table[i] = mem.data() + i * 4096;
        pb::Sink(table);
        std::vector<uint32_t> hs(kHandles);
        for (uint32_t i = 0; i < kHandles; i++)
            hs[i] = ((i / 16) << 16) | ((i % 16) * 256) | (1u << 29);
        f = Measure(
            o.reps,
            [&] {
                for (uint32_t i = 0; i < o.ops; i++) {
                    const uint32_t h = hs[i & (kHandles - 1)];
                    const uint16_t b = entry[(h >> 16) & 3];
                    weight[b]++;
                    locks[b]++;
                    uint8_t *p = table[b] + (h & 0x7fff);
                    pb::Sink(p);
                    locks[b]--;
                }
                return static_cast<uint64_t>(o.ops);
            },
            true);
        check = weight[0] + locks[0];
    } else {
        pb::OpenStore(BackingOf(o.system), 4096, 16, pb::DebugConfig());
        std::vector<uint32_t> hs(kHandles);
        for (auto &h : hs)
            h = GetPelkChunk(256);
        f = Measure(
            o.reps,
            [&] {
                for (uint32_t i = 0; i < o.ops; i++) {
                    const uint32_t h = hs[i & (kHandles - 1)];
                    void *p = LockPelkAddrs(h, 1);
                    pb::Sink(p);
                    UnlockPelkAddrs(h);
                }
                return static_cast<uint64_t>(o.ops);
            },
            true);
        pb::CloseStore();
    }
    Report(o, "lock-unlock", o.ops, f, check);
}

// ---- Fault: a page fault with eviction against its copies or transfers --------------------

void RunFault(const Options &o) {
    const uint32_t pages = o.pages;
    pb::Rng rng(11);
    std::vector<uint16_t> seq(o.ops), victims(o.ops);
    for (auto &s : seq)
        s = static_cast<uint16_t>(rng.Below(pages));
    for (auto &s : victims)
        s = static_cast<uint16_t>(rng.Below(pages));
    std::vector<uint8_t> buf(4096, 5);
    const char *phase = "fault";
    Figures f;
    if (o.system == "array") { // two copies of a page
        phase = "two-copies";
        std::vector<uint8_t> area(static_cast<size_t>(pages) * 4096, 1);
        f = Measure(
            o.reps,
            [&] {
                for (uint32_t i = 0; i < o.ops; i++) {
                    memcpy(area.data() + static_cast<size_t>(victims[i]) * 4096, buf.data(), 4096);
                    memcpy(buf.data(), area.data() + static_cast<size_t>(seq[i]) * 4096, 4096);
                    pb::Sink(buf.data());
                }
                return static_cast<uint64_t>(o.ops);
            },
            true);
    } else if (o.system == "file") { // one positioned write and one read
        phase = "pwrite-pread";
        const std::string path = scratch + "/pages.bin";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            Die("can't create", path.c_str());
        for (uint32_t p = 0; p < pages; p++)
            if (pwrite(fd, buf.data(), 4096, static_cast<off_t>(p) * 4096) != 4096)
                Die("pwrite");
        f = Measure(
            o.reps,
            [&] {
                for (uint32_t i = 0; i < o.ops; i++) {
                    if (pwrite(fd, buf.data(), 4096, static_cast<off_t>(victims[i]) * 4096) != 4096 ||
                        pread(fd, buf.data(), 4096, static_cast<off_t>(seq[i]) * 4096) != 4096)
                        Die("pwrite/pread");
                }
                return static_cast<uint64_t>(o.ops);
            },
            true);
        // One read alone: what a fault whose victim is unchanged needs.
        Figures r = Measure(
            o.reps,
            [&] {
                for (uint32_t i = 0; i < o.ops; i++)
                    if (pread(fd, buf.data(), 4096, static_cast<off_t>(seq[i]) * 4096) != 4096)
                        Die("pread");
                return static_cast<uint64_t>(o.ops);
            },
            true);
        Report(o, "pread", o.ops, r, 0);
        close(fd);
        unlink(path.c_str());
    } else { // random pages of a bank with `buffers` buffers; time per fault
        pb::OpenStore(BackingOf(o.system), 4096, static_cast<uint16_t>(o.buffers), pb::DebugConfig());
        std::vector<uint32_t> hs(pages);
        for (auto &h : hs)
            h = GetPelkChunk(4096); // chunk i fills page i
        memory_pelk *bank = pelk[1];
        uint64_t faults = 0, accesses = 0;
        f = Measure(
            o.reps,
            [&] {
                uint64_t n = 0;
                for (uint32_t i = 0; i < o.ops; i++) {
                    const uint16_t page = seq[i];
                    n += (bank->file_page_list[page] & PELK_PAGE_OUT) != 0;
                    void *p = LockPelkAddrs(hs[page], 0);
                    pb::Sink(p);
                }
                faults += n;
                accesses += o.ops;
                return n;
            },
            true);
        printf("I fault_fraction %.4f\n", static_cast<double>(faults) / static_cast<double>(accesses));
        pb::CloseStore();
    }
    Report(o, phase, o.ops, f, 0);
}

// ---- Scan: a fault as the buffers grow ------------------------------------------------------
// A bank of N buffers of 4096 bytes holds N + 1 pages from extended memory,
// and each access asks for the one page that is out, so that every access
// faults, scans all N buffers and evicts one. A bank has at most 4096 pages,
// so N stops at 4095.

void RunScan(const Options &o) {
    const uint16_t n = static_cast<uint16_t>(o.buffers);
    if (o.buffers > 4095)
        Die("scan: at most 4095 buffers");
    pb::OpenStore(BackingOf(o.system), 4096, n, false);
    std::vector<uint32_t> hs(n + 1u);
    for (auto &h : hs)
        h = GetPelkChunk(4096); // chunk i fills page i
    memory_pelk *bank = pelk[1];
    std::vector<uint16_t> held(n); // the page in each buffer, as we track it
    for (uint16_t b = 0; b < n; b++)
        held[b] = bank->mem_index[b];
    uint16_t out = 0;
    for (uint16_t p = 0; p <= n; p++)
        if (bank->file_page_list[p] & PELK_PAGE_OUT)
            out = p;
    Figures f = Measure(
        o.reps,
        [&] {
            for (uint32_t i = 0; i < o.ops; i++) {
                void *p = LockPelkAddrs(hs[out], 0);
                pb::Sink(p);
                const uint16_t b = bank->file_page_list[out] & PELK_PAGE_SLOT;
                const uint16_t victim = held[b];
                held[b] = out;
                out = victim;
            }
            return static_cast<uint64_t>(o.ops);
        },
        true);
    if (!(bank->file_page_list[out] & PELK_PAGE_OUT))
        Die("scan: lost track of the page that is out");
    pb::CloseStore();
    Report(o, "fault", o.ops, f, 0);
}

uint32_t Number(const char *s) {
    char *end = nullptr;
    unsigned long v = strtoul(s, &end, 10);
    if (!*s || *end || v > 0xffffffffu)
        Die("not a number", s);
    return static_cast<uint32_t>(v);
}

int Run(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            Die("missing value for", a.c_str());
        const char *v = argv[++i];
        if (a == "--test")
            o.test = v;
        else if (a == "--system")
            o.system = v;
        else if (a == "--buffers")
            o.buffers = Number(v);
        else if (a == "--pages")
            o.pages = Number(v);
        else if (a == "--record")
            o.record = Number(v);
        else if (a == "--ops")
            o.ops = Number(v);
        else if (a == "--reps")
            o.reps = Number(v);
        else if (a == "--cache")
            o.cache = Number(v);
        else if (a == "--phases")
            o.phases = v;
        else if (a == "--text")
            o.text = v;
        else if (a == "--ranges")
            o.ranges = Number(v);
        else if (a == "--range-len")
            o.range_len = Number(v);
        else if (a == "--lines")
            o.lines = Number(v);
        else
            Die("unknown option", a.c_str());
    }
    if (o.reps == 0 || o.ops == 0 || (o.pages == 0 && (o.test == "records" || o.test == "fault")) ||
        o.buffers < 2 || o.buffers > 16383 || o.record == 0 || o.record > 4096)
        Die("bad sizes");
    if (o.test == "make-text") {
        pb::WriteText(o.text, o.lines);
        return 0;
    }
    scratch = pb::MakeTempDir("pelk_compare");
    printf("I config %s\n", pb::ConfigName());
    printf("I sqlite_version %s\n", sqlite3_libversion());
    const bool is_pelk = o.system == "pelk-xms" || o.system == "pelk-swap";
    if (o.test == "records") {
        if (is_pelk) {
            PelkRecords s{BackingOf(o.system)};
            RunRecords(s, o);
        } else if (o.system == "array") {
            ArrayRecords s;
            RunRecords(s, o);
        } else if (o.system == "mmap") {
            MmapRecords s;
            RunRecords(s, o);
        } else if (o.system == "sqlite") {
            SqliteRecords s;
            RunRecords(s, o);
        } else {
            Die("no such system for records", o.system.c_str());
        }
    } else if (o.test == "lines") {
        if (is_pelk) {
            PelkLines l{BackingOf(o.system)};
            RunLines(l, o);
        } else if (o.system == "array") {
            ArrayLines l;
            RunLines(l, o);
        } else if (o.system == "mmap") {
            MmapLines l;
            RunLines(l, o);
        } else if (o.system == "vector") {
            VectorLines l;
            RunLines(l, o);
        } else if (o.system == "sqlite" || o.system == "sqlite-memory") {
            SqliteLines l;
            l.in_memory = o.system == "sqlite-memory";
            RunLines(l, o);
        } else {
            Die("no such system for lines", o.system.c_str());
        }
    } else if (o.test == "lock") {
        RunLock(o);
    } else if (o.test == "fault") {
        RunFault(o);
    } else if (o.test == "scan") {
        RunScan(o);
    } else {
        Die("unknown test", o.test.c_str());
    }
    pb::RemoveTree(scratch);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Heap exhaustion inside the library ends the run at once.
    int jumped = setjmp(alloc_fail);
    if (jumped)
        pb::AllocFailed(jumped);
    return Run(argc, argv);
}
