// differential_test.cc - one random sequence of library operations (chunks,
// literals, writes, an array, held locks, flushes, access changes, detach
// and attach, crashes of a forked child killed at a random point, and the
// recovery after them) run on several machines: extended memory large, tiny
// (one 200 KB block) and absent, three page buffers and more, the system bank
// (debug) with fewer buffers than table pages. Every value read is checked
// against a plain model, and every run must read the same values and leave
// the same files as the others; a value that the model leaves open (a
// read-only bank's change, kept until its page leaves the buffer) must be
// the same for every store with the same buffers.
//
// Each run goes in a forked child, so that a library error exit ends that
// run only and is reported with its message. PELK_DIFF_ROUNDS (default 3)
// sets how many sequences run and PELK_DIFF_OPS (default 2500) their length;
// PELK_DIFF_FIRST the number of the first sequence (its generator's start).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

struct Machine {
    const char *name;
    uint16_t xms_kb; // 0: no driver
    uint16_t buffers;
};

const Machine kMachines[] = {
    {"xms-large-3", 4096, 3}, {"xms-tiny-3", 200, 3}, {"no-xms-3", 0, 3},
    {"xms-large-5", 4096, 5}, {"no-xms-5", 0, 5},     {"xms-tiny-8", 200, 8},
};

const uint16_t kBlock = 256;
const uint16_t kSystemBuffers = 3; // fewer than the table pages the run makes

#ifdef PELK_DEBUG
const bool kDebug = true;
#else
const bool kDebug = false;
#endif

struct Chunk {
    uint32_t h;
    std::string bytes;
    bool scribbled = false; // a read-only change, kept until the page leaves its buffer
};

// What the bank must hold, and what a run saw.
struct Model {
    std::vector<Chunk> chunks;
    uint32_t arr = 0;
    std::vector<uint32_t> recs; // 0: never written
    bool writable = true;
    int held = -1;
};

uint32_t EnvOr(const char *name, uint32_t fallback) {
    const char *v = getenv(name);
    return v && *v ? static_cast<uint32_t>(strtoul(v, nullptr, 10)) : fallback;
}

class Sequence {
  public:
    Sequence(uint32_t number, uint32_t ops, const Machine &mc) : rng_(number), ops_(ops), mc_(mc) {}

    // Runs the sequence; the transcript goes to `out` (what every run must
    // share) and `open` (the values the model leaves open).
    void Go(FILE *out, FILE *open) {
        out_ = out, open_ = open;
        Setup();
        for (uint32_t i = 0; i < ops_; i++) {
            step_ = i;
            Step();
        }
        Release();
        Final();
    }

  private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    [[noreturn]] void Fail(const std::string &why) {
        fprintf(out_, "\nFAIL at step %u: %s\n", step_, why.c_str());
        fflush(out_);
        _exit(2);
    }

    void Setup() {
#ifdef PELK_DEBUG
        InitPelk(nullptr);
        pelk[0]->n_mem_pages = kSystemBuffers;
#endif
        NewBank(1, kBlock, mc_.buffers, kDebug ? 1 : 0);
        cp = 1;
        m_.arr = GetVlarray(40, 4);
        m_.recs.assign(300, 0);
        // A load first, as linestore's: the handle table outgrows the system
        // bank's buffers (256 entries a page) before anything else happens.
        for (int i = 0; i < 900; i++) {
            std::string s = Bytes(1 + static_cast<size_t>(Pick(12)));
            m_.chunks.push_back(Chunk{AddPelkLiteral(s.c_str()), s + '\0'});
        }
    }

    void Check(const Chunk &c, const uint8_t *p, const char *what) {
        if (c.scribbled) {
            fprintf(open_, "%u %c\n", step_, p[0]);
            if (p[0] != 'X' && p[0] != static_cast<uint8_t>(c.bytes[0]))
                Fail(std::string(what) + ": a scribbled chunk reads neither its change nor its bytes");
            if (memcmp(p + 1, c.bytes.data() + 1, c.bytes.size() - 1) != 0)
                Fail(std::string(what) + ": a chunk's bytes differ from the model");
            return;
        }
        if (memcmp(p, c.bytes.data(), c.bytes.size()) != 0)
            Fail(std::string(what) + ": a chunk's bytes differ from the model");
        fprintf(out_, "%u %.*s\n", step_, static_cast<int>(c.bytes.size() < 8 ? c.bytes.size() : 8),
                reinterpret_cast<const char *>(p));
    }

    std::string Bytes(size_t n) {
        std::string s(n, ' ');
        for (char &ch : s)
            ch = static_cast<char>('a' + Pick(26));
        return s;
    }

    void Release() {
        if (m_.held >= 0)
            UnlockPelkAddrs(m_.chunks[static_cast<size_t>(m_.held)].h);
        m_.held = -1;
    }

    void ForgetScribbles() {
        for (Chunk &c : m_.chunks)
            c.scribbled = false;
    }

    void MakeWritable() {
        if (m_.writable)
            return;
        FlushPelk(); // drops the read-only changes
        ForgetScribbles();
#ifdef PELK_DEBUG
        cp = 0;
        ChangeBankAccess(1);
        cp = 1;
#endif
        ChangeBankAccess(1);
        m_.writable = true;
    }

    void ReadArray(uint32_t idx) {
        Release(); // the header and its list take two buffers: three would leave none
        VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(m_.arr, 1));
        const uint32_t *r = static_cast<const uint32_t *>(IndexPelk(hdr, idx, 0));
        const uint32_t got = r ? *r : 0xdeadbeef;
        UnlockPelkAddrs(m_.arr);
        if (got != m_.recs[idx])
            Fail("record " + std::to_string(idx) + " reads " + std::to_string(got) + ", not " +
                 std::to_string(m_.recs[idx]));
        fprintf(out_, "%u a%u=%u\n", step_, idx, got);
    }

    void ReadAll(const char *what) {
        for (const Chunk &c : m_.chunks)
            Check(c, static_cast<const uint8_t *>(LockPelkAddrs(c.h, 0)), what);
        for (uint32_t i = 0; i < m_.recs.size(); i++)
            if (m_.recs[i])
                ReadArray(i);
    }

    void Step() {
        const int op = Pick(100);
        const bool any = !m_.chunks.empty();
        if (op < 40 && m_.writable) { // a literal, many: the handle table outgrows its buffers
            std::string s = Bytes(1 + static_cast<size_t>(Pick(30)));
            m_.chunks.push_back(Chunk{AddPelkLiteral(s.c_str()), s + '\0'});
        } else if (op < 46 && m_.writable) {
            const size_t n = 2 + static_cast<size_t>(Pick(60));
            Chunk c{GetPelkChunk(static_cast<int16_t>(n)), Bytes(n)};
            memcpy(LockPelkAddrs(c.h, 0), c.bytes.data(), n);
            m_.chunks.push_back(c);
        } else if (op < 54 && any && m_.writable) {
            Chunk &c = m_.chunks[static_cast<size_t>(Pick(static_cast<int>(m_.chunks.size())))];
            const size_t at = static_cast<size_t>(Pick(static_cast<int>(c.bytes.size() - 1)));
            c.bytes[at] = static_cast<char>('A' + Pick(26));
            static_cast<uint8_t *>(LockPelkAddrs(c.h, 0))[at] = static_cast<uint8_t>(c.bytes[at]);
        } else if (op < 70 && any) {
            const Chunk &c = m_.chunks[static_cast<size_t>(Pick(static_cast<int>(m_.chunks.size())))];
            Check(c, static_cast<const uint8_t *>(LockPelkAddrs(c.h, 0)), "read");
        } else if (op < 72 && any && !m_.writable) { // a change a read-only bank drops with its buffer
            Chunk &c = m_.chunks[static_cast<size_t>(Pick(static_cast<int>(m_.chunks.size())))];
            static_cast<uint8_t *>(LockPelkAddrs(c.h, 0))[0] = 'X';
            c.scribbled = true;
            // Other reads, which may evict its page, then the chunk again.
            for (int i = Pick(24); i > 0; i--) { // the same draws on every machine
                const Chunk &o = m_.chunks[static_cast<size_t>(Pick(static_cast<int>(m_.chunks.size())))];
                Check(o, static_cast<const uint8_t *>(LockPelkAddrs(o.h, 0)), "read");
            }
            Check(c, static_cast<const uint8_t *>(LockPelkAddrs(c.h, 0)), "scribbled");
        } else if (op < 78) {
            // Within reach of the array's growth: at most ten past its highest record.
            const uint32_t idx =
                static_cast<uint32_t>(Pick(static_cast<int>(std::min<size_t>(hi_ + 10, m_.recs.size()))));
            if (m_.writable && idx >= hi_)
                hi_ = idx + 1;
            if (m_.writable) {
                Release();
                VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(m_.arr, 1));
                m_.recs[idx] = rng_() | 1;
                *static_cast<uint32_t *>(IndexPelk(hdr, idx, 0)) = m_.recs[idx];
                UnlockPelkAddrs(m_.arr);
            } else if (m_.recs[idx]) {
                ReadArray(idx);
            }
        } else if (op < 82 && any) { // a held lock: its pointer stays until the unlock
            if (m_.held >= 0) {
                const Chunk &c = m_.chunks[static_cast<size_t>(m_.held)];
                Check(c, held_ptr_, "held");
                Release();
            } else {
                m_.held = Pick(static_cast<int>(m_.chunks.size()));
                held_ptr_ =
                    static_cast<const uint8_t *>(LockPelkAddrs(m_.chunks[static_cast<size_t>(m_.held)].h, 1));
            }
        } else if (op < 86) {
            Release();
            FlushPelk();
            ForgetScribbles();
#ifdef PELK_DEBUG
            cp = 0;
            FlushPelk();
            cp = 1;
#endif
        } else if (op < 91) {
            Release();
            if (m_.writable) {
                ChangeBankAccess(2);
                ForgetScribbles();
                m_.writable = false;
            } else {
                MakeWritable();
            }
        } else if (op < 95) {
            Release();
            Reattach(Pick(2) ? 1 : 2);
        } else if (op < 98) {
            Release();
            Crash();
        }
    }

    void Reattach(uint8_t access) {
        DetachPelk();
#ifdef PELK_DEBUG
        DetachSystem();
        if (AttachSystem(nullptr))
            Fail("the system bank did not attach again");
#endif
        cp = 1;
        if (AttachPelk(nullptr, access))
            Fail("the bank did not attach again");
        m_.writable = access == 1;
        ForgetScribbles();
    }

    // A checkpoint, then a child that locks the array header and reads,
    // killed by itself at a random point; this process drops its view of
    // the banks and recovers them from the files, read-only or writable.
    void Crash() {
        MakeWritable();
        FlushPelk();
#ifdef PELK_DEBUG
        cp = 0;
        FlushPelk();
        cp = 1;
#endif
        SavePelkState(1);
        const int reads = Pick(400);
        const uint8_t access = Pick(2) ? 1 : 2;
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            LockPelkAddrs(m_.arr, 1);
            for (int i = 0; i < reads && !m_.chunks.empty(); i++)
                LockPelkAddrs(m_.chunks[static_cast<size_t>(Pick(static_cast<int>(m_.chunks.size())))].h, 0);
            raise(SIGKILL);
        }
        for (int i = 0; i < reads && !m_.chunks.empty(); i++)
            Pick(static_cast<int>(m_.chunks.size())); // the same draws as the child
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status))
            Fail("the crash child did not die by its signal");
        PelkDropBank(1);
        PelkDropBank(0);
        ResetLibraryGlobals();
        swap_path = const_cast<char *>(path_.c_str());
#ifdef PELK_DEBUG
        cp = 0;
        if (AttachPelk(nullptr, 2))
            Fail("the crashed system bank did not attach");
#endif
        cp = 1;
        if (AttachPelk(nullptr, access))
            Fail("the crashed bank did not attach");
#ifdef PELK_DEBUG
        if (access == 1) {
            cp = 0;
            ChangeBankAccess(1);
            cp = 1;
        }
#endif
        m_.writable = access == 1;
        ReadAll("recovered");
    }

    void Final() {
        MakeWritable();
        ReadAll("final");
        DetachPelk();
#ifdef PELK_DEBUG
        DetachSystem();
#endif
        cp = 1;
        // The files left: their pages and records, less the buffer count.
        for (int b = kDebug ? 0 : 1; b <= 1; b++) {
            std::vector<uint8_t> f = ReadFile(path_ + "zzzswp" + std::to_string(b) + ".zzz");
            if (getenv("PELK_DIFF_KEEP"))
                WriteFile(std::string(getenv("PELK_DIFF_KEEP")) + "/" + mc_.name + "-" + std::to_string(b) +
                              ".zzz",
                          f);
            if (f.size() >= 35)
                f[f.size() - 35 + 18] = f[f.size() - 35 + 19] = 0;
            // The array header (the bank's first chunk) keeps the far address
            // of its locked page list, which is where the buffer was.
            if (b == 1 && f.size() >= 26)
                memset(f.data() + 22, 0, 4);
            uint64_t h = 1469598103934665603ull;
            for (uint8_t c : f)
                h = (h ^ c) * 1099511628211ull;
            fprintf(out_, "file %d: %zu bytes, hash %llx\n", b, f.size(), static_cast<unsigned long long>(h));
        }
    }

  public:
    std::string path_;

  private:
    std::mt19937 rng_;
    uint32_t ops_;
    Machine mc_;
    Model m_;
    const uint8_t *held_ptr_ = nullptr;
    uint32_t step_ = 0;
    uint32_t hi_ = 0; // records below it may have been written
    FILE *out_ = nullptr, *open_ = nullptr;
};

// Where two transcripts part: the step and the lines there.
std::string FirstDifference(const std::string &a, const std::string &b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "\n  " + a.substr(from, a.find('\n', at) - from) + "\nvs\n  " +
           b.substr(from, b.find('\n', at) - from);
}

class Differential : public PelkTest {
  protected:
    // Runs one machine in a child; its transcripts, or its failure.
    struct Result {
        std::string out, open, log;
        int status;
    };
    Result RunMachine(uint32_t number, uint32_t ops, const Machine &mc) {
        const std::string dir = dir_ + "/" + mc.name + "-" + std::to_string(number) + "/";
        mkdir(dir.c_str(), 0700);
        const std::string out = dir + "out.txt", open = dir + "open.txt", log = dir + "log.txt";
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            FILE *fo = fopen(out.c_str(), "w"), *fp = fopen(open.c_str(), "w");
            if (!fo || !fp || !freopen(log.c_str(), "w", stdout))
                _exit(3);
            if (setjmp(alloc_fail))
                _exit(4);
            ResetLibraryGlobals();
            Sequence run(number, ops, mc);
            run.path_ = dir;
            swap_path = const_cast<char *>(run.path_.c_str());
            if (chdir(dir.c_str()) != 0)
                _exit(3);
            if (mc.xms_kb)
                XmsOn(mc.xms_kb, 32);
            else
                XmsOff();
            run.Go(fo, fp);
            fclose(fo);
            fclose(fp);
            fflush(stdout);
            _exit(0);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        auto text = [](const std::string &p) {
            std::vector<uint8_t> b = ReadFile(p);
            return std::string(b.begin(), b.end());
        };
        return Result{text(out), text(open), text(log),
                      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    }
};

TEST_F(Differential, EveryMachineReadsWhatThePlainModelHolds) {
    const uint32_t rounds = EnvOr("PELK_DIFF_ROUNDS", 3), ops = EnvOr("PELK_DIFF_OPS", 2500);
    const uint32_t first = EnvOr("PELK_DIFF_FIRST", 1);
    for (uint32_t number = first; number < first + rounds; number++) {
        SCOPED_TRACE("sequence " + std::to_string(number));
        std::vector<Result> results;
        for (const Machine &mc : kMachines) {
            results.push_back(RunMachine(number, ops, mc));
            const Result &r = results.back();
            const size_t fail = r.out.find("\nFAIL");
            ASSERT_EQ(r.status, 0) << mc.name << (fail != std::string::npos ? r.out.substr(fail) : "")
                                   << "\nits output ends:\n"
                                   << r.log.substr(r.log.size() > 600 ? r.log.size() - 600 : 0);
        }
        for (size_t i = 1; i < results.size(); i++) {
            EXPECT_TRUE(results[i].out == results[0].out)
                << kMachines[i].name << " differs from " << kMachines[0].name << ": "
                << FirstDifference(results[i].out, results[0].out);
            for (size_t j = 0; j < i; j++) {
                if (kMachines[j].buffers == kMachines[i].buffers) {
                    EXPECT_TRUE(results[i].open == results[j].open)
                        << kMachines[i].name << " and " << kMachines[j].name
                        << " keep a read-only change differently: "
                        << FirstDifference(results[i].open, results[j].open);
                }
            }
        }
        if (HasFailure())
            break;
    }
}

} // namespace
