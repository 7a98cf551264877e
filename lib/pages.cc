// pages.cc - page buffers and replacement: a bank's new pages, the faulting
// of a page into a buffer and the choice of the buffer to reuse (the
// replacement scan). Pages go out and come in through the page I/O hooks
// only; this module names no page store.
//
// A page entry (element of file_page_list):
//
//   bit 15      bit 14       bits 0-13
//   in XMS      not in a     buffer index while resident,
//               buffer       else XMS page number (bit 15) or left over
//
//   0x7fff: never used. A buffer b holds page mem_index[b] (0x7fff: free).
//
// A buffer b < mem_pages_used is free (mem_index 0x7fff, no locks) or holds
// page v, and then file_page_list[v] has bit 14 clear and names b. Buffers
// are allocated one at a time as pages are first needed and live as long as
// the bank; when all are in use the unlocked buffer of least weight is
// written back through write_page and reused (PelkCheckBank checks this).
#include <string.h>

#include "address.h"
#include "counters.h"
#include "pelkint.h"

// ---- The replacement scan -----------------------------------------------------
//
// One pass over buffers 0 to used - 1: every weight (locked or not, as it was
// before the pass) goes into the sum; locked buffers are skipped; the first
// unlocked free buffer gets weight 10 and ends the pass at once (the buffers
// after it are neither summed nor decayed); among the other unlocked buffers
// the least weight is the victim, ties keeping the lower buffer; every
// unlocked weight above 0 decays by 1.

// The scalar pass from buffer `from` on, continuing a sum and a victim
// (min_hits 0x10000: none yet). The victim so far is kept as one key, its
// weight above its buffer number: a lower weight is a lower key, and a later
// buffer of the same weight a higher one, so ties keep the lower buffer.
// With few live values, and the test for a free buffer compiled only into
// the pass that has page numbers, the loop stays in registers on a 386 too.
template <bool kPages>
static PelkScan ScanPass(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t from, uint32_t used,
                         uint32_t cum_hits, int32_t least, uint32_t min_hits) {
    const uint32_t kNone = 0xffffffffu; // above every key: weights < 0x10000, buffers < 0x4000
    uint32_t key = least < 0 ? kNone : min_hits << 16 | static_cast<uint32_t>(least);
    for (uint32_t b = from; b < used; b++) {
        const uint32_t w = wt[b];
        cum_hits += w;
        if (lk[b] != 0)
            continue;
        if (kPages && mi[b] == kFreeBuffer) {
            wt[b] = kFreshWeight;
            return PelkScan{static_cast<int32_t>(b), 1, cum_hits};
        }
        const uint32_t k = w << 16 | b;
        key = k < key ? k : key;
        wt[b] = static_cast<uint16_t>(w - (w != 0));
    }
    return PelkScan{key == kNone ? -1 : static_cast<int32_t>(key & 0xffff), 0, cum_hits};
}

static PelkScan ScanFrom(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t from, uint32_t used,
                         uint32_t cum_hits, int32_t least, uint32_t min_hits) {
    return mi ? ScanPass<true>(wt, lk, mi, from, used, cum_hits, least, min_hits)
              : ScanPass<false>(wt, lk, mi, from, used, cum_hits, least, min_hits);
}

PelkScan PelkScanScalar(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t used) {
    return ScanFrom(wt, lk, mi, 0, used, 0, -1, 0x10000);
}

// Which vector pass this build has: the compiler says what the target offers.
#if defined(__SSE2__)
#include <emmintrin.h>
#define PELK_SCAN_SSE2 1
#endif

#if PELK_SCAN_SSE2
// Eight buffers an instruction with SSE2, sixteen with AVX2 where the
// processor has it (chosen once, at the first scan), branch-free but for the
// test for a free buffer. Weights are compared signed after flipping their
// top bit; the same flipped weights summed in pairs by madd give the sum less
// 0x8000 each. Per lane the least weight and the first buffer that had it
// are kept (strictly less replaces), so the lowest buffer wins ties across
// lanes too. The lanes' results meet in ScanLanes.
static PelkScan ScanLanes(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t b, uint32_t used,
                          const int32_t *sums, int n_sums, const uint16_t *lw, const uint16_t *lb, int lanes,
                          bool any_unlocked) {
    uint32_t cum_hits = b * 0x8000u;
    for (int i = 0; i < n_sums; i++)
        cum_hits += static_cast<uint32_t>(sums[i]);
    int32_t least = -1;
    uint32_t min_hits = 0x10000;
    for (int i = 0; i < lanes; i++) {
        const uint32_t w = lw[i] ^ 0x8000u;
        if (lb[i] != 0xffff && (w < min_hits || (w == min_hits && lb[i] < least)))
            least = lb[i], min_hits = w;
    }
    if (least < 0 && any_unlocked) {
        // Every unlocked weight so far was 65535, which no lane took: the
        // first unlocked buffer is the victim.
        for (uint32_t i = 0; least < 0; i++)
            if (lk[i] == 0)
                least = static_cast<int32_t>(i), min_hits = 0xffff;
    }
    return ScanFrom(wt, lk, mi, b, used, cum_hits, least, min_hits);
}

static PelkScan ScanSse2(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t used) {
    const __m128i zero = _mm_setzero_si128(), flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i ones = _mm_set1_epi16(1), no_page = _mm_set1_epi16(static_cast<int16_t>(kFreeBuffer));
    const __m128i step = _mm_set1_epi16(8);
    __m128i sum = zero, least_w = _mm_set1_epi16(0x7fff), least_b = _mm_set1_epi16(-1), any = zero;
    __m128i lane_b = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    uint32_t b = 0;
    for (; b + 8 <= used; b += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wt + b));
        const __m128i unlocked =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lk + b)), zero);
        if (mi && _mm_movemask_epi8(_mm_and_si128(
                      unlocked, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mi + b)),
                                                no_page)))) [[unlikely]]
            break; // this block ends the pass: finish it one buffer at a time
        const __m128i wf = _mm_xor_si128(w, flip);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(wf, ones));
        const __m128i less = _mm_and_si128(unlocked, _mm_cmplt_epi16(wf, least_w));
        least_w = _mm_or_si128(_mm_and_si128(less, wf), _mm_andnot_si128(less, least_w));
        least_b = _mm_or_si128(_mm_and_si128(less, lane_b), _mm_andnot_si128(less, least_b));
        any = _mm_or_si128(any, unlocked);
        lane_b = _mm_add_epi16(lane_b, step);
        // unlocked and above 0: add all ones, that is subtract 1
        const __m128i decay = _mm_andnot_si128(_mm_cmpeq_epi16(w, zero), unlocked);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(wt + b), _mm_add_epi16(w, decay));
    }
    alignas(16) int32_t sums[4];
    alignas(16) uint16_t lw[8], lb[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(sums), sum);
    _mm_store_si128(reinterpret_cast<__m128i *>(lw), least_w);
    _mm_store_si128(reinterpret_cast<__m128i *>(lb), least_b);
    return ScanLanes(wt, lk, mi, b, used, sums, 4, lw, lb, 8, _mm_movemask_epi8(any) != 0);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PELK_SCAN_AVX2 1
#define PELK_AVX2 __attribute__((target("avx2"), always_inline)) inline

// One accumulator of the AVX2 pass: per lane the least flipped weight and
// the first buffer that had it, and the flipped weights summed in pairs.
struct Avx2Lanes {
    __m256i sum, least_w, least_b, lane_b;
};

// Sixteen buffers from wt + b into one accumulator; their decayed weights
// are stored.
PELK_AVX2 static void Avx2Step(Avx2Lanes &a, uint16_t *wt, const uint16_t *lk, uint32_t b) {
    const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(wt + b));
    const __m256i unlocked = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(lk + b)),
                                                _mm256_setzero_si256());
    const __m256i wf = _mm256_xor_si256(w, flip);
    a.sum = _mm256_add_epi32(a.sum, _mm256_madd_epi16(wf, _mm256_set1_epi16(1)));
    const __m256i less = _mm256_and_si256(unlocked, _mm256_cmpgt_epi16(a.least_w, wf));
    a.least_w = _mm256_blendv_epi8(a.least_w, wf, less);
    a.least_b = _mm256_blendv_epi8(a.least_b, a.lane_b, less);
    a.lane_b = _mm256_add_epi16(a.lane_b, _mm256_set1_epi16(32));
    // unlocked: less 1, saturating at 0
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(wt + b),
                        _mm256_subs_epu16(w, _mm256_srli_epi16(unlocked, 15)));
}

// Whether one of sixteen buffers from b is free and unlocked.
PELK_AVX2 static bool Avx2AnyFree(const uint16_t *lk, const uint16_t *mi, uint32_t b) {
    const __m256i free_buf =
        _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(lk + b)),
                                            _mm256_setzero_si256()),
                         _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(mi + b)),
                                            _mm256_set1_epi16(static_cast<int16_t>(kFreeBuffer))));
    return _mm256_movemask_epi8(free_buf) != 0;
}

// Sixteen buffers an instruction in two independent accumulators (32
// buffers a round), branch-free but for the test for a free buffer, which
// the pass leaves out when mi is null (the caller knows no buffer is free).
// Weights are compared signed after flipping their top bit; the same flipped
// weights summed in pairs by madd give the sum less 0x8000 each. Per lane the
// least weight and the first buffer that had it are kept (strictly less
// replaces); the lanes meet in registers as keys (weight << 16) + buffer, so
// the lowest buffer wins ties across lanes too. A last block of sixteen goes
// to the first accumulator, and the buffers after it one at a time.
__attribute__((target("avx2"))) static PelkScan ScanAvx2(uint16_t *wt, const uint16_t *lk, const uint16_t *mi,
                                                         uint32_t used) {
    const __m256i none_w = _mm256_set1_epi16(0x7fff), none_b = _mm256_set1_epi16(-1);
    Avx2Lanes a0 = {_mm256_setzero_si256(), none_w, none_b,
                    _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)};
    Avx2Lanes a1 = {_mm256_setzero_si256(), none_w, none_b,
                    _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31)};
    uint32_t b = 0;
    if (mi) {
        for (; b + 32 <= used; b += 32) {
            if (Avx2AnyFree(lk, mi, b) || Avx2AnyFree(lk, mi, b + 16)) [[unlikely]]
                break; // this round ends the pass: finish it one buffer at a time
            Avx2Step(a0, wt, lk, b);
            Avx2Step(a1, wt, lk, b + 16);
        }
    } else {
        for (; b + 32 <= used; b += 32) {
            Avx2Step(a0, wt, lk, b);
            Avx2Step(a1, wt, lk, b + 16);
        }
    }
    if (b + 16 <= used && !(mi && Avx2AnyFree(lk, mi, b))) {
        Avx2Step(a0, wt, lk, b); // a0's lanes stand for buffers b to b + 15 of this round
        b += 16;
    }
    // The sum: b buffers counted 0x8000 short each.
    __m256i s = _mm256_add_epi32(a0.sum, a1.sum);
    __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4e));
    s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0xb1));
    const uint32_t cum_hits = b * 0x8000u + static_cast<uint32_t>(_mm_cvtsi128_si32(s4));
    // The least key (weight << 16) + buffer; an empty lane's is 0xffffffff.
    const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i w0 = _mm256_xor_si256(a0.least_w, flip), w1 = _mm256_xor_si256(a1.least_w, flip);
    __m256i k = _mm256_min_epu32(
        _mm256_min_epu32(_mm256_unpacklo_epi16(a0.least_b, w0), _mm256_unpackhi_epi16(a0.least_b, w0)),
        _mm256_min_epu32(_mm256_unpacklo_epi16(a1.least_b, w1), _mm256_unpackhi_epi16(a1.least_b, w1)));
    __m128i k4 = _mm_min_epu32(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
    k4 = _mm_min_epu32(k4, _mm_shuffle_epi32(k4, 0x4e));
    k4 = _mm_min_epu32(k4, _mm_shuffle_epi32(k4, 0xb1));
    const uint32_t key = static_cast<uint32_t>(_mm_cvtsi128_si32(k4));
    int32_t least = -1;
    uint32_t min_hits = 0x10000;
    if (key != 0xffffffffu) {
        least = static_cast<int32_t>(key & 0xffff);
        min_hits = key >> 16;
    } else {
        // Every unlocked weight so far was 65535, which no lane took: the
        // first unlocked buffer, if any, is the victim.
        for (uint32_t i = 0; i < b && least < 0; i++)
            if (lk[i] == 0)
                least = static_cast<int32_t>(i), min_hits = 0xffff;
    }
    return ScanFrom(wt, lk, mi, b, used, cum_hits, least, min_hits);
}
#undef PELK_AVX2
#endif

PelkScan PelkScanBuffers(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t used) {
#if PELK_SCAN_AVX2
    // Asked each time (one load and test): a static local would need the C++
    // runtime's guard, which a C program's link does not bring.
    if (__builtin_cpu_supports("avx2"))
        return ScanAvx2(wt, lk, mi, used);
#endif
    return ScanSse2(wt, lk, mi, used);
}

pelk_scan_fn PelkScanVariant(int i, const char **name) {
    struct Variant {
        pelk_scan_fn fn;
        const char *name;
    };
    const Variant variants[] = {
        {ScanSse2, "sse2"},
#if PELK_SCAN_AVX2
        {__builtin_cpu_supports("avx2") ? ScanAvx2 : nullptr, "avx2"},
#endif
    };
    if (i < 0 || i >= static_cast<int>(sizeof variants / sizeof variants[0]))
        return nullptr;
    *name = variants[i].name;
    return variants[i].fn ? variants[i].fn : PelkScanScalar; // a unit the processor lacks: the scalar pass
}
#else
// No vector unit: the scalar pass.
PelkScan PelkScanBuffers(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t used) {
    return PelkScanScalar(wt, lk, mi, used);
}

pelk_scan_fn PelkScanVariant(int i, const char **name) {
    if (i != 0)
        return nullptr;
    *name = "scalar";
    return PelkScanScalar;
}
#endif

// ---- Page buffers and replacement -------------------------------------------

// Per bank slot, how many of its buffers below mem_pages_used are free
// (pelk_side[id].free_buffers), so that the scan of a bank without a free
// buffer (every scan of a full bank between flushes) leaves the page numbers
// out. kPelkUnknownFree: not known, the next scan reads them and, finding
// none free, sets the count to 0. Only FreePage hands out a free buffer (its
// caller fills it at once); the events that empty buffers make the count
// unknown.
void PelkPagesOnSlot(int id, int kind) {
    (void)kind; // every event may have emptied buffers, or the slot's bank changed
    pelk_side[id & 7].free_buffers = kPelkUnknownFree;
    PelkForgetLock();
}

// A free buffer was handed out.
static inline void FreeBufferTaken(void) {
    uint16_t &n = pelk_side[cp & 7].free_buffers;
    if (n != 0 && n != kPelkUnknownFree)
        n--;
}

void PelkNeedWritable(int id, const char *what) {
    const memory_pelk *bank = pelk[id & 7];
    if (bank && bank->access_flag != 1) [[unlikely]]
        PelkFail("!!! Error:  Bank %d is read-only: %s refused.\n", id, what);
}

int16_t AddPelkBlock(void) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Attempting to add a page to non-existent bank %d.\n", cp);
#endif
    PelkNeedWritable(cp, "a new page");
    if (bank->next.index == 0xfff && HoldsLastPage(bank))
        PelkFail("!!! Error:  Bank %d is full: a bank holds at most 4096 pages.\n", cp);
    uint16_t v = static_cast<uint16_t>((bank->next.index + 1) & kIndexMask);
    bank->next.index = v;
    if (v >= static_cast<uint16_t>(bank->n_file_pages)) {
        int old_n = bank->n_file_pages;
        int new_n = old_n + bank->bump_file_pages;
        if (new_n > 16383)
            new_n = 16383; // the list's bytes must fit Qrealloc's 16 bits
        if (new_n <= v)
            PelkFail("!!! Error:  The page table of bank %d can't grow.\n", cp);
        bank->file_page_list =
            static_cast<uint16_t *>(Qrealloc(bank->file_page_list, static_cast<int16_t>(new_n * 2)));
        for (int i = old_n; i < new_n; i++)
            bank->file_page_list[i] = PELK_PAGE_UNUSED;
        bank->n_file_pages = static_cast<int16_t>(new_n);
    }
    int16_t b = FreePage();
    bank->mem_index[b] = v;
    bank->next.offset = 0;
    bank->avail = bank->block_size;
    bank->size += bank->block_size;
    bank->extended_flag = 1;
    memset(bank->page_buffer[b], 0, static_cast<size_t>(bank->block_size) + 1);
    bank->file_page_list[v] = static_cast<uint16_t>(b);
    return b;
}

int16_t FaultPage(int16_t index) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Attempting to Fault non-existent bank %d.\n", cp);
#endif
    if (static_cast<uint16_t>(index) >= static_cast<uint16_t>(bank->n_file_pages))
        PelkFail("!!! Error:  Attempting to Fault page %d beyond the page table of bank %d.\n", index, cp);
    const uint16_t want = static_cast<uint16_t>(index);
    const uint16_t entry = bank->file_page_list[want];
    if (!(entry & PELK_PAGE_OUT)) { // resident: its entry names the one buffer that holds it
        const int16_t b = static_cast<int16_t>(entry & PELK_PAGE_SLOT);
        last_page[cp] = b;
        return b;
    }
    PELK_COUNT(faults, 1);
    int16_t b = FreePage();
    read_page(bank, index, b);
    bank->page_buffer[b][bank->block_size] = 0; // every literal ends inside the buffer
    if (pelk_side[cp & 7].page_arrived) [[unlikely]]
        pelk_side[cp & 7].page_arrived(bank, index, b);
    bank->file_page_list[want] = static_cast<uint16_t>(b | (bank->file_page_list[want] & PELK_PAGE_INXMS));
    bank->mem_index[b] = want;
    last_page[cp] = b;
    return b;
}

int16_t FreePage(void) {
    memory_pelk *bank = pelk[cp];
    if (static_cast<uint16_t>(bank->mem_pages_used) < bank->n_mem_pages) {
        for (int16_t b = 0; b < bank->mem_pages_used; b++)
            if (bank->mem_index[b] == kFreeBuffer) {
                bank->page_weight[b] = kFreshWeight;
                FreeBufferTaken();
                return b;
            }
        uint8_t *buf = PelkBufferAlloc(bank->block_size);
        if (buf) {
            int16_t b = bank->mem_pages_used++;
            bank->page_buffer[b] = buf;
            bank->page_weight[b] = 0;
            bank->page_locks[b] = 0;
            bank->mem_index[b] = kFreeBuffer;
            return b;
        }
        if (bank->mem_pages_used < kFewestBuffers)
            PelkFail("Can't allocate enough memory for Pelk paging - bank %d\n", cp);
    }
    // One pass: sum every weight, decay the unlocked ones, pick the least.
    uint16_t &n_free = pelk_side[cp & 7].free_buffers;
    const PelkScan scan =
        PelkScanBuffers(bank->page_weight, bank->page_locks, n_free ? bank->mem_index : nullptr,
                        static_cast<uint16_t>(bank->mem_pages_used));
    if (scan.free_buffer) {
        FreeBufferTaken();
        return static_cast<int16_t>(scan.buffer);
    }
    n_free = 0; // a whole pass found none, or none was free

    uint32_t cum_hits = scan.cum_hits;
    const int16_t least_hit = static_cast<int16_t>(scan.buffer);
    if (least_hit < 0) {
        // With fewer buffers than the bank asked for, memory is short too:
        // the second line says so (the program may lock as many pages at
        // once as it asked buffers for).
        if (static_cast<uint16_t>(bank->mem_pages_used) < bank->n_mem_pages)
            PelkFail("!!! Page-Fault Error:  All pages locked.\n    Bank ID: %d\n"
                     "    Only %d of the %u page buffers asked for could be allocated.\n",
                     cp, bank->mem_pages_used, bank->n_mem_pages);
        PelkFail("!!! Page-Fault Error:  All pages locked.\n    Bank ID: %d\n", cp);
    }
    uint16_t v = bank->mem_index[least_hit];
    write_page(bank, static_cast<int16_t>(v), least_hit);
    cum_hits -= bank->page_weight[least_hit];
    uint32_t divisor = bank->n_mem_pages > 1 ? bank->n_mem_pages - 1u : 1u;
    bank->page_weight[least_hit] = static_cast<uint16_t>(cum_hits / divisor + 1);
    bank->file_page_list[v] = static_cast<uint16_t>(bank->file_page_list[v] | PELK_PAGE_OUT);
    bank->mem_index[least_hit] = kFreeBuffer;
    PelkForgetLock(); // the victim's page may be the memo's
    return least_hit;
}

void PelkPagesReset(void) {
    for (int id = 0; id < 8; id++)
        pelk_side[id].free_buffers = kPelkUnknownFree;
}
