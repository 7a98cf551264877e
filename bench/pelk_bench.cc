// pelk_bench.cc - micro-benchmarks of the library's hot paths, built once
// against each configuration (pelk_bench: release, pelkdbg_bench: debug).
//
// Each benchmark sets up its own bank in a scratch directory (swap_path) and
// frees it again, so the order of the benchmarks does not matter. Baselines
// that the performance targets are stated against (a plain page-table
// lookup, two page copies, a positioned read and write, fgets into memory)
// run in the same binary so that their ratios come from one run.
//
// Run: build/bin/pelk_bench [--benchmark_filter=REGEX] [other Google
// Benchmark flags]; nothing here is part of the test suite.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "benchutil.h"
#include "console.h"
#include "pelkint.h"

namespace {

using pb::Backing;

std::string scratch;   // the process's scratch directory
std::string text_path; // the 60000-line text of the load benchmarks
const uint32_t kTextLines = 60000;

// ---- Baselines: a page table in plain memory ---------------------------------

// Direct handles of `count` chunks of `size` bytes in consecutive pages of
// bank 1, as chunk allocation hands them out; with table handles the numbers.
std::vector<uint32_t> Chunks(uint32_t count, int16_t size) {
    std::vector<uint32_t> h(count);
    for (uint32_t i = 0; i < count; i++)
        h[i] = GetPelkChunk(size);
    return h;
}

// The shape of the direct handles of the lock benchmarks: 64 chunks of 256
// bytes over 4 pages of 4096 bytes.
std::vector<uint32_t> LookupHandles() {
    std::vector<uint32_t> h(64);
    for (uint32_t i = 0; i < 64; i++)
        h[i] = ((i / 16) << 16) | ((i % 16) * 256) | (1u << 29);
    return h;
}

void BM_PageTableLookup(benchmark::State &st) {
    std::vector<uint8_t> mem(4 * 4096);
    uint8_t *table[4];
    for (int i = 0; i < 4; i++)
        table[i] = mem.data() + i * 4096;
    pb::Sink(table);
    const std::vector<uint32_t> hs = LookupHandles();
    uint32_t i = 0;
    for (auto _ : st) {
        const uint32_t h = hs[i++ & 63];
        uint8_t *p = table[(h >> 16) & 0xfff] + (h & 0x7fff);
        pb::Sink(p);
    }
}
BENCHMARK(BM_PageTableLookup);

// The same lookup behind a call that the compiler may not inline, as every
// library operation is.
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, noipa))
#endif
uint8_t *
LookupCall(uint8_t *const *table, uint32_t h) {
    return table[(h >> 16) & 0xfff] + (h & 0x7fff);
}

void BM_PageTableLookupCall(benchmark::State &st) {
    std::vector<uint8_t> mem(4 * 4096);
    uint8_t *table[4];
    for (int i = 0; i < 4; i++)
        table[i] = mem.data() + i * 4096;
    const std::vector<uint32_t> hs = LookupHandles();
    uint32_t i = 0;
    for (auto _ : st) {
        uint8_t *p = LookupCall(table, hs[i++ & 63]);
        pb::Sink(p);
    }
}
BENCHMARK(BM_PageTableLookupCall);

// ---- Resident locking ----------------------------------------------------------

void LockUnlock(benchmark::State &st, bool table_handles, bool take_lock) {
    pb::OpenStore(Backing::kXms, 4096, 16, table_handles);
    const std::vector<uint32_t> hs = Chunks(64, 256); // 4 resident pages
    uint32_t i = 0;
    if (take_lock) {
        for (auto _ : st) {
            const uint32_t h = hs[i++ & 63];
            void *p = LockPelkAddrs(h, 1);
            pb::Sink(p);
            UnlockPelkAddrs(h);
        }
    } else {
        for (auto _ : st) {
            void *p = LockPelkAddrs(hs[i++ & 63], 0);
            pb::Sink(p);
        }
    }
    pb::CloseStore();
}

// LockPelkAddrs(h, 1) and UnlockPelkAddrs(h) of a direct handle on a
// resident page.
void BM_LockUnlockDirect(benchmark::State &st) {
    LockUnlock(st, false, true);
}
BENCHMARK(BM_LockUnlockDirect);

// LockPelkAddrs(h, 0): the address alone.
void BM_LockAddressDirect(benchmark::State &st) {
    LockUnlock(st, false, false);
}
BENCHMARK(BM_LockAddressDirect);

#ifdef PELK_DEBUG
// The same through the handle table (compress_flag set): each call also
// looks the number up in the system bank and checks it.
void BM_LockUnlockTable(benchmark::State &st) {
    LockUnlock(st, true, true);
}
BENCHMARK(BM_LockUnlockTable);
void BM_LockAddressTable(benchmark::State &st) {
    LockUnlock(st, true, false);
}
BENCHMARK(BM_LockAddressTable);
#endif

// Resident locks in a bank with N buffers: min(N, 4096) pages all resident
// (a bank has at most 4096 pages), random pages. The resident path does no
// scan, so only cache effects may show.
void BM_LockResidentManyBuffers(benchmark::State &st) {
    const uint16_t n = static_cast<uint16_t>(st.range(0));
    const uint32_t pages = n < 4096 ? n : 4096;
    pb::OpenStore(Backing::kXms, 16, n, false);
    const std::vector<uint32_t> hs = Chunks(pages, 16);
    pb::Rng rng(7);
    std::vector<uint32_t> seq(4096);
    for (auto &s : seq)
        s = hs[rng.Below(pages)];
    uint32_t i = 0;
    for (auto _ : st) {
        const uint32_t h = seq[i++ & 4095];
        void *p = LockPelkAddrs(h, 1);
        pb::Sink(p);
        UnlockPelkAddrs(h);
    }
    pb::CloseStore();
}
BENCHMARK(BM_LockResidentManyBuffers)->Arg(16)->Arg(256)->Arg(4096)->Arg(16383);

// ---- Variable-length arrays ------------------------------------------------------

// An array of 8192 four-byte records over 8 resident pages, random indexes.
void IndexBench(benchmark::State &st, bool take_lock) {
    pb::OpenStore(Backing::kXms, 4096, 16, pb::DebugConfig());
    const uint32_t hv = GetVlarray(8192, 4);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(hv, 1));
    for (uint32_t k = 0; k < 8192; k++)
        *static_cast<uint32_t *>(IndexPelk(hdr, k, 0)) = k;
    pb::Rng rng(3);
    std::vector<uint32_t> seq(1024);
    for (auto &s : seq)
        s = rng.Below(8192);
    uint32_t i = 0;
    if (take_lock) {
        for (auto _ : st) {
            const uint32_t k = seq[i++ & 1023];
            void *p = IndexPelk(hdr, k, 1);
            pb::Sink(p);
            IndexPelkUnlock(hdr, k);
        }
    } else {
        for (auto _ : st) {
            void *p = IndexPelk(hdr, seq[i++ & 1023], 0);
            pb::Sink(p);
        }
    }
    UnlockPelkAddrs(hv);
    pb::CloseStore();
}

// IndexPelk(.., 1) and IndexPelkUnlock of the same index, resident pages.
void BM_IndexPelkUnlock(benchmark::State &st) {
    IndexBench(st, true);
}
BENCHMARK(BM_IndexPelkUnlock);
// IndexPelk(.., 0) alone.
void BM_IndexPelkNoLock(benchmark::State &st) {
    IndexBench(st, false);
}
BENCHMARK(BM_IndexPelkNoLock);

// ---- Page faults ---------------------------------------------------------------------

const uint32_t kFaultPages = 1600; // 100 times the buffers
const uint16_t kFaultBuffers = 16;

// A random page of 1600 made resident in a bank of 16 buffers of 4096 bytes:
// nearly every access faults and evicts. The faults counter gives the time
// per fault (the few accesses that hit add a few nanoseconds each).
void FaultBench(benchmark::State &st, Backing b) {
    pb::OpenStore(b, 4096, kFaultBuffers, pb::DebugConfig());
    const std::vector<uint32_t> hs = Chunks(kFaultPages, 4096); // chunk i fills page i
    pb::Rng rng(11);
    std::vector<uint16_t> seq(65536);
    for (auto &s : seq)
        s = static_cast<uint16_t>(rng.Below(kFaultPages));
    memory_pelk *bank = pelk[1];
    uint64_t faults = 0;
    uint32_t i = 0;
    for (auto _ : st) {
        const uint16_t page = seq[i++ & 65535];
        faults += (bank->file_page_list[page] & PELK_PAGE_OUT) != 0;
        void *p = LockPelkAddrs(hs[page], 0);
        pb::Sink(p);
    }
    st.counters["fault_time"] = benchmark::Counter(static_cast<double>(faults),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["faults_per_op"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    pb::CloseStore();
}

void BM_FaultEvictXms(benchmark::State &st) {
    FaultBench(st, Backing::kXms);
}
BENCHMARK(BM_FaultEvictXms);
void BM_FaultEvictSwap(benchmark::State &st) {
    FaultBench(st, Backing::kSwap);
}
BENCHMARK(BM_FaultEvictSwap);

// Baseline of a fault in extended memory: the victim copied out of a buffer
// and the page copied in, over the same 1600 pages.
void BM_TwoPageCopies(benchmark::State &st) {
    std::vector<uint8_t> area(static_cast<size_t>(kFaultPages) * 4096, 1);
    std::vector<uint8_t> buf(4096, 2);
    pb::Rng rng(11);
    for (auto _ : st) {
        memcpy(area.data() + static_cast<size_t>(rng.Below(kFaultPages)) * 4096, buf.data(), 4096);
        memcpy(buf.data(), area.data() + static_cast<size_t>(rng.Below(kFaultPages)) * 4096, 4096);
        pb::Sink(buf.data());
    }
}
BENCHMARK(BM_TwoPageCopies);

// Baseline of a fault in the swap file: one positioned write and one
// positioned read of a page, in a file of 1600 pages in the same directory.
// With write_back unset, the read alone: what a fault would cost if a clean
// victim were dropped without writing (the store keeps no dirty flag, so
// every eviction writes; this is the floor for the swap-only comparison).
void PositionedIo(benchmark::State &st, bool write_back) {
    const std::string path = scratch + "/pages.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> buf(4096, 3);
    for (uint32_t p = 0; p < kFaultPages; p++)
        if (pwrite(fd, buf.data(), 4096, static_cast<off_t>(p) * 4096) != 4096)
            st.SkipWithError("pwrite");
    pb::Rng rng(11);
    for (auto _ : st) {
        if (write_back &&
            pwrite(fd, buf.data(), 4096, static_cast<off_t>(rng.Below(kFaultPages)) * 4096) != 4096)
            st.SkipWithError("pwrite");
        if (pread(fd, buf.data(), 4096, static_cast<off_t>(rng.Below(kFaultPages)) * 4096) != 4096)
            st.SkipWithError("pread");
    }
    close(fd);
    unlink(path.c_str());
}

void BM_PwritePread(benchmark::State &st) {
    PositionedIo(st, true);
}
BENCHMARK(BM_PwritePread);
void BM_Pread(benchmark::State &st) {
    PositionedIo(st, false);
}
BENCHMARK(BM_Pread);

// The replacement scan as the buffers grow: a bank of N buffers of 16 bytes
// holds N + 1 pages, and each access asks for the one page that is out, so
// that every access faults, scans all N buffers and evicts one. A bank has
// at most 4096 pages, so N stops at 4095: with 4096 or more buffers every
// page of a bank stays resident and no scan ever runs (see
// BM_LockResidentManyBuffers for those sizes).
void BM_ReplacementScan(benchmark::State &st) {
    const uint16_t n = static_cast<uint16_t>(st.range(0));
    pb::OpenStore(Backing::kXms, 16, n, false);
    const std::vector<uint32_t> hs = Chunks(n + 1u, 16); // chunk i fills page i
    memory_pelk *bank = pelk[1];
    std::vector<uint16_t> held(n); // page held by each buffer, as we track it
    for (uint16_t b = 0; b < n; b++)
        held[b] = bank->mem_index[b];
    uint16_t out = 0;
    for (uint16_t p = 0; p <= n; p++)
        if (bank->file_page_list[p] & PELK_PAGE_OUT)
            out = p;
    for (auto _ : st) {
        void *p = LockPelkAddrs(hs[out], 0);
        pb::Sink(p);
        const uint16_t b = bank->file_page_list[out] & PELK_PAGE_SLOT;
        const uint16_t victim = held[b];
        held[b] = out;
        out = victim;
    }
    if (!(bank->file_page_list[out] & PELK_PAGE_OUT))
        st.SkipWithError("lost track of the page that is out");
    pb::CloseStore();
}
BENCHMARK(BM_ReplacementScan)->Arg(16)->Arg(256)->Arg(4095);

// ---- Chunks and handles ----------------------------------------------------------------

// GetPelkChunk(32) or AddPelkLiteral of a 40-character text in a bank set
// up as linestore's (4096-byte pages; table handles in the debug
// configuration) but with 16 buffers; the bank is set up afresh outside the
// timing every 65536 chunks (512 pages).
void ChunkBench(benchmark::State &st, bool literal) {
    pb::OpenStore(Backing::kXms, 4096, 16, pb::DebugConfig());
    static const char kText[] = "page buffer bank handle swap file weight";
    uint32_t made = 0;
    for (auto _ : st) {
        uint32_t h = literal ? AddPelkLiteral(kText) : GetPelkChunk(32);
        pb::Sink(h);
        if (++made == 65536) {
            st.PauseTiming();
            pb::CloseStore();
            pb::OpenStore(Backing::kXms, 4096, 16, pb::DebugConfig());
            made = 0;
            st.ResumeTiming();
        }
    }
    pb::CloseStore();
}

void BM_GetPelkChunk(benchmark::State &st) {
    ChunkBench(st, false);
}
BENCHMARK(BM_GetPelkChunk);
void BM_AddPelkLiteral(benchmark::State &st) {
    ChunkBench(st, true);
}
BENCHMARK(BM_AddPelkLiteral);

#ifdef PELK_DEBUG
// GetHandle(64) with a free chain of K two-byte chunks, none large enough:
// the whole chain is walked before a new number is issued. The numbers
// issued stay in use, so the chain keeps its length; the bank is rebuilt
// outside the timing every 100000 numbers.
void BM_GetHandleLongChain(benchmark::State &st) {
    const uint32_t k = static_cast<uint32_t>(st.range(0));
    uint32_t issued = 0;
    auto build = [k] {
        pb::OpenStore(Backing::kXms, 4096, 16, true);
        const std::vector<uint32_t> hs = Chunks(k, 2);
        for (uint32_t h : hs)
            ReleaseHandle(h);
    };
    build();
    for (auto _ : st) {
        uint32_t h = GetHandle(64);
        pb::Sink(h);
        if (++issued == 100000) {
            st.PauseTiming();
            pb::CloseStore();
            build();
            issued = 0;
            st.ResumeTiming();
        }
    }
    pb::CloseStore();
}
BENCHMARK(BM_GetHandleLongChain)->Arg(16)->Arg(256)->Arg(4096);
#endif

// ---- The linestore load ------------------------------------------------------------------

// linestore's reading loop, as the program has it: its bank (4096-byte pages,
// 4 buffers, table handles in the debug configuration), its line array and
// its text-mode reader, over a text of 60000 lines. Set-up and teardown are
// outside the timing.
void BM_LinestoreLoad(benchmark::State &st) {
    uint64_t lines = 0;
    for (auto _ : st) {
        st.PauseTiming();
        pb::OpenStore(Backing::kXms, 4096, 4, pb::DebugConfig());
        st.ResumeTiming();
        FILE *afile = fopen(text_path.c_str(), "r");
        const uint32_t htext = GetVlarray(100, 4);
        VLArray *text = static_cast<VLArray *>(LockPelkAddrs(htext, 1));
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
        lines += index;
        st.PauseTiming();
        UnlockPelkAddrs(htext);
        pb::CloseStore();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_LinestoreLoad)->Unit(benchmark::kMillisecond);

// The baseline: the same file read with fgets into memory (one block of
// text and an array of line offsets). The memory stays from one iteration to
// the next, so that what is timed is the reading and copying, not the page
// faults of fresh memory (which depend on the allocator's state).
void BM_FgetsIntoMemory(benchmark::State &st) {
    uint64_t lines = 0;
    std::vector<char> arena;
    std::vector<uint32_t> offsets;
    for (auto _ : st) {
        arena.clear();
        offsets.clear();
        FILE *f = fopen(text_path.c_str(), "r");
        char buffer[81];
        while (fgets(buffer, 80, f)) {
            char *loc = strchr(buffer, '\n');
            if (loc)
                *loc = '\0';
            offsets.push_back(static_cast<uint32_t>(arena.size()));
            arena.insert(arena.end(), buffer, buffer + strlen(buffer) + 1);
        }
        fclose(f);
        lines += offsets.size();
        pb::Sink(arena.data());
    }
    st.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_FgetsIntoMemory)->Unit(benchmark::kMillisecond);

// linestore's text-mode reader alone, to split the load into reading and
// storing.
void BM_DosFgetsOnly(benchmark::State &st) {
    uint64_t lines = 0;
    for (auto _ : st) {
        FILE *f = fopen(text_path.c_str(), "r");
        DosTextFile in;
        dos_text_open(&in, f);
        char buffer[81];
        while (dos_fgets(buffer, 80, &in)) {
            pb::Sink(buffer[0]);
            lines++;
        }
        fclose(f);
    }
    st.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_DosFgetsOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Heap exhaustion inside the library ends the run at once.
    int jumped = setjmp(alloc_fail);
    if (jumped)
        pb::AllocFailed(jumped);
    scratch = pb::MakeTempDir(pb::DebugConfig() ? "pelkdbg_bench" : "pelk_bench");
    text_path = scratch + "/text.txt";
    pb::WriteText(text_path, kTextLines);
    benchmark::AddCustomContext("pelk configuration", pb::ConfigName());
    benchmark::AddCustomContext("scratch directory", scratch);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pb::RemoveTree(scratch);
    return 0;
}
