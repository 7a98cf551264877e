// pelkcore.cc - the paged store core: the bank table and its globals, page
// buffers and replacement, the handle table, locking, chunks, variable-length
// arrays, the error exit and the handle diagnostics.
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
//
// Handle-table entry (debug configuration), 10 bytes in the system bank:
//
//   0 address (Vaddress; lock and vl bits)  4 length  6 free-chain link
//
// Number n lives in system page n >> 8 at byte (n & 0xff) * 10.
//
// Array header (VLArray), 27 bytes in a 28-byte chunk:
//
//   0 npages  2 nitems  6 max  10 current  14 size  16 recl  18 hplist
//   22 plist  26 bank_id
//
// The plist slot receives the page list's 32-bit far address while the
// header is locked, for programs that look at the stored header; the library
// itself never reads it and finds the page list through hplist every time.
//
// Data read back from pages (entries, headers, page lists) is checked before
// it is used to index a table or a buffer, in both configurations; a damaged
// value ends the program with a message rather than a stray access.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dosfile.h"
#include "dosmem.h"
#include "pelkint.h"

static_assert(sizeof(Vaddress) == 4, "Vaddress is 32 bits");
static_assert(sizeof(HandleList) == 10, "handle-table entry is 10 bytes");
static_assert(sizeof(VLArray) == 27, "array header is 27 bytes");
static_assert(offsetof(VLArray, hplist) == 18 && offsetof(VLArray, plist) == 22 &&
                  offsetof(VLArray, bank_id) == 26,
              "array header layout");

// ---- Globals of the core --------------------------------------------------

memory_pelk *pelk[8];
#ifndef PELK_DEBUG
PelkLockMemo pelk_lock_memo;
#endif
int8_t cp = 1;
static char empty_path[] = "";
char *swap_path = empty_path;
unsigned int swap_file_mode = 0666;
pelk_page_io write_page = DiskWritePage;
pelk_page_io read_page = DiskReadPage;
pelk_bank_hook ext_flush_pages = nullptr;
pelk_bank_hook ext_clean_up = nullptr;
int16_t last_page[8];
uint32_t handle_count;
int16_t zsave_file;
uint8_t ext_init;
void (*PELK_uclean_up)(void);
uint32_t last_index[16];
int16_t ipage[16];
// The handle table's state: used by banks with table handles, which only the
// debug configuration has; the release configuration keeps them at 0.
int16_t hdl_offset_shift = 1;
uint32_t top_handle;
uint32_t handle_first_free;

// The IndexPelkUnlock shortcut (last_index, ipage) is trusted only for the
// array whose page list it was made for, and only while its buffer still
// holds the page it held then.
static uint32_t short_list[16];
static uint16_t short_page[16];

// ---- Error exit -----------------------------------------------------------

void PELK_Error(void) {
    if (ext_clean_up)
        ext_clean_up(nullptr);
    if (PELK_uclean_up)
        PELK_uclean_up();
    exit(1);
}

int PelkBankOf(const memory_pelk *tpelk) {
    for (int i = 0; i < 8; i++)
        if (pelk[i] == tpelk)
            return i;
    return cp;
}

void PelkIoError(const char *what, const memory_pelk *tpelk, int16_t page, const char *file) {
    PelkFail("!!! Error:  %s page %d of bank %d, file %s.\n", what, page, PelkBankOf(tpelk),
             file ? file : "(unnamed)");
}

void PelkFail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    PELK_Error();
    exit(1); // PELK_Error does not return
}

// The symbol that pelk.h makes every user of this configuration refer to.
#ifdef PELK_DEBUG
extern "C" const char pelk_needs_the_debug_library = 1;
#else
extern "C" const char pelk_needs_the_release_library = 1;
#endif

// ---- Addresses --------------------------------------------------------------

enum : uint32_t {
    kOffsetMask = 0x7fff,
    kLockBit = 0x8000,
    kIndexShift = 16,
    kIndexMask = 0xfff,
    kVlBit = 0x10000000,
    kNoBank = 0x1fffffff,
};
static const uint16_t kNoPage = 0x7fff;
[[maybe_unused]] static const uint16_t kEntrySize = 10;
[[maybe_unused]] static const uint32_t kMaxHandle = kPelkMaxPages * 256u - 1; // the system bank's 4096 pages
static const uint16_t kFreshWeight = 10;
static const int16_t kFewestBuffers = 3;

[[maybe_unused]] static inline uint32_t VaBits(Vaddress a) {
    uint32_t v;
    memcpy(&v, &a, sizeof v);
    return v;
}

static inline Vaddress VaOf(uint32_t v) {
    Vaddress a;
    memcpy(&a, &v, sizeof a);
    return a;
}

static inline uint32_t PageOf(uint32_t a) {
    return (a >> kIndexShift) & kIndexMask;
}

static inline uint16_t Rd16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline void Wr16(uint8_t *p, uint16_t v) {
    memcpy(p, &v, sizeof v);
}

// Runs body with cp switched to bank id and puts the caller's cp back on
// body's one way back, whatever return it takes. A jump to alloc_fail or
// the exit of PELK_Error leaves cp switched; neither comes back to the
// caller, so that does not matter. (No guard object: those jumps would skip
// its destructor.)
template <class Body> static inline auto InBank(int8_t id, Body body) -> decltype(body()) {
    const int8_t save = cp;
    cp = id;
    if constexpr (__is_same(decltype(body()), void)) {
        body();
        cp = save;
    } else {
        auto r = body();
        cp = save;
        return r;
    }
}

// Whether the bank holds page 4095, the only page whose index equals the
// next.index of a bank without pages.
static bool HoldsLastPage(const memory_pelk *bank) {
    return bank->n_file_pages > 0xfff && bank->file_page_list[0xfff] != kNoPage;
}

// The page index names an entry of the page table, in a bank that has pages.
static inline bool PageInTable(const memory_pelk *bank, uint32_t idx) {
    if (idx >= static_cast<uint16_t>(bank->n_file_pages)) [[unlikely]]
        return false;
    if (bank->next.index == 0xfff) [[unlikely]]
        return HoldsLastPage(bank);
    return true;
}

// The page index names a page the bank has added.
static inline bool PageExists(const memory_pelk *bank, uint32_t idx) {
    return idx <= bank->next.index && PageInTable(bank, idx);
}

// ---- The replacement scan -----------------------------------------------------
//
// One pass over buffers 0 to used - 1: every weight (locked or not, as it was
// before the pass) goes into the sum; locked buffers are skipped; the first
// unlocked free buffer gets weight 10 and ends the pass at once (the buffers
// after it are neither summed nor decayed); among the other unlocked buffers
// the least weight is the victim, ties keeping the lower buffer; every
// unlocked weight above 0 decays by 1.

// The scalar pass from buffer `from` on, continuing a sum and a victim
// (min_hits 0x10000: none yet).
static PelkScan ScanFrom(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t from, uint32_t used,
                         uint32_t cum_hits, int32_t least, uint32_t min_hits) {
    for (uint32_t b = from; b < used; b++) {
        const uint32_t w = wt[b];
        cum_hits += w;
        if (lk[b] != 0)
            continue;
        if (mi && mi[b] == kNoPage) {
            wt[b] = kFreshWeight;
            return PelkScan{static_cast<int32_t>(b), 1, cum_hits};
        }
        if (w < min_hits)
            least = static_cast<int32_t>(b), min_hits = w;
        wt[b] = static_cast<uint16_t>(w - (w != 0));
    }
    return PelkScan{least, 0, cum_hits};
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
    const __m128i ones = _mm_set1_epi16(1), no_page = _mm_set1_epi16(static_cast<int16_t>(kNoPage));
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
                                            _mm256_set1_epi16(static_cast<int16_t>(kNoPage))));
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
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (avx2)
        return ScanAvx2(wt, lk, mi, used);
#endif
    return ScanSse2(wt, lk, mi, used);
}

pelk_scan_fn PelkScanVariant(int i, const char **name) {
    struct Variant {
        pelk_scan_fn fn;
        const char *name;
    };
    static const Variant variants[] = {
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

// Per bank slot, how many of its buffers below mem_pages_used are free, so
// that the scan of a bank without a free buffer (every scan of a full bank
// between flushes) leaves the page numbers out. kUnknownFree: not known,
// the next scan reads them and, finding none free, sets the count to 0. Only
// FreePage hands out a free buffer (its caller fills it at once); the flush
// and the attach, which empty buffers, make the count unknown.
static const uint16_t kUnknownFree = 0xffff;
static uint16_t free_buffers[8] = {kUnknownFree, kUnknownFree, kUnknownFree, kUnknownFree,
                                   kUnknownFree, kUnknownFree, kUnknownFree, kUnknownFree};

void PelkBuffersEmptied(void) {
    free_buffers[cp & 7] = kUnknownFree;
    PelkForgetLock();
}

// A free buffer was handed out.
static inline void FreeBufferTaken(void) {
    uint16_t &n = free_buffers[cp & 7];
    if (n != 0 && n != kUnknownFree)
        n--;
}

int16_t AddPelkBlock(void) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Attempting to add a page to non-existent bank %d.\n", cp);
#endif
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
            bank->file_page_list[i] = kNoPage;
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
    int16_t b = FreePage();
    read_page(bank, index, b);
    bank->page_buffer[b][bank->block_size] = 0; // every literal ends inside the buffer
    bank->file_page_list[want] = static_cast<uint16_t>(b | (bank->file_page_list[want] & PELK_PAGE_INXMS));
    bank->mem_index[b] = want;
    last_page[cp] = b;
    return b;
}

int16_t FreePage(void) {
    memory_pelk *bank = pelk[cp];
    if (static_cast<uint16_t>(bank->mem_pages_used) < bank->n_mem_pages) {
        for (int16_t b = 0; b < bank->mem_pages_used; b++)
            if (bank->mem_index[b] == kNoPage) {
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
            bank->mem_index[b] = kNoPage;
            return b;
        }
        if (bank->mem_pages_used < kFewestBuffers)
            PelkFail("Can't allocate enough memory for Pelk paging - bank %d\n", cp);
    }
    // One pass: sum every weight, decay the unlocked ones, pick the least.
    uint16_t &n_free = free_buffers[cp & 7];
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
        // With fewer buffers than the bank asked for, memory is short: the
        // program locks no more at once than it asked buffers for.
        if (static_cast<uint16_t>(bank->mem_pages_used) < bank->n_mem_pages)
            PelkFail("Can't allocate enough memory for Pelk paging - bank %d\n", cp);
        PelkFail("!!! Page-Fault Error:  All pages locked.\n    Bank ID: %d\n", cp);
    }
    uint16_t v = bank->mem_index[least_hit];
    write_page(bank, static_cast<int16_t>(v), least_hit);
    cum_hits -= bank->page_weight[least_hit];
    uint32_t divisor = bank->n_mem_pages > 1 ? bank->n_mem_pages - 1u : 1u;
    bank->page_weight[least_hit] = static_cast<uint16_t>(cum_hits / divisor + 1);
    bank->file_page_list[v] = static_cast<uint16_t>(bank->file_page_list[v] | PELK_PAGE_OUT);
    bank->mem_index[least_hit] = kNoPage;
    PelkForgetLock(); // the victim's page may be the memo's
    return least_hit;
}

static void ForgetLockChanges(void);

void ChangeBankAccess(uint8_t access) {
    memory_pelk *bank = pelk[cp];
    if (!bank)
        PelkFail("!!! Error:  Attempt to change the access of non-existent bank %d.\n", cp);
    if (access == bank->access_flag)
        return;
    if (access == 2) {
        FlushPelk();
        PelkLeaveWriting();
    }
    if (access == 1) {
        // The file may have been opened for reading only (a read-only
        // attach); write-backs from now on must reach it.
        int16_t fd = bank->full_name ? dos_open(bank->full_name, DOS_RDWR) : static_cast<int16_t>(-1);
        if (fd < 0)
            PelkFail("!!! Error:  Can't reopen %s for writing - bank %d.\n",
                     bank->full_name ? bank->full_name : "(detached)", cp);
        dos_close(bank->swap_file);
        bank->swap_file = fd;
        // The old handle's lock went with it; the new one takes the writer's
        // (ends the program when another program holds the file).
        PelkHoldForWriting(cp);
    }
    bank->access_flag = access;
    // The system bank's table pages pinned for changed lock bits: none
    // differs from the file after the flush to read-only, and a writable
    // bank writes its pages back, lock bits and all.
    if (cp == 0) {
        for (int16_t b = 0; b < bank->mem_pages_used; b++)
            bank->page_locks[b] = 0;
        ForgetLockChanges();
    }
    // A writable bank carries a state file, so that a crash is noticed.
    if (access == 1)
        SavePelkState(0);
}

// ---- Handle table -------------------------------------------------------------

static inline uint8_t *PageListOf(memory_pelk *bank, const VLArray *hdr, bool fault);
static inline void CheckListPage(const memory_pelk *bank, uint16_t page);

// Compiled in both configurations so that every call site is plain code
// behind PelkTableHandles; the release configuration never reaches it.
static void NeedSystemBankForLocate() {
    if (!pelk[0])
        PelkFail("!!! Error:  Bank 0 unallocated - LocateHandle.");
}

// Buffer of the system page that holds number n's entry, faulting it in.
static int16_t EntryBuffer(uint32_t n) {
    memory_pelk *sys = pelk[0];
    uint32_t page = (n >> 8) & 0xffff;
    if (!PageExists(sys, page))
        PelkFail("!!! Error:  Handle number %lu lies beyond the handle table.\n",
                 static_cast<unsigned long>(n));
    uint16_t entry = sys->file_page_list[page];
    if (!(entry & PELK_PAGE_OUT))
        return static_cast<int16_t>(entry & PELK_PAGE_SLOT);
    return InBank(0, [&] { return FaultPage(static_cast<int16_t>(page)); });
}

// Entry of handle h without counting a look-up.
static HandleList *EntryOf(uint32_t h) {
    NeedSystemBankForLocate();
    uint32_t n = h & kNoBank;
    int16_t b = EntryBuffer(n);
    return reinterpret_cast<HandleList *>(pelk[0]->page_buffer[b] + (n & 0xff) * kEntrySize);
}

HandleList *LocateHandle(uint32_t h) {
    NeedSystemBankForLocate();
    uint32_t n = h & kNoBank;
    int16_t b = EntryBuffer(n);
    pelk[0]->page_weight[b]++;
    return reinterpret_cast<HandleList *>(pelk[0]->page_buffer[b] + (n & 0xff) * kEntrySize);
}

[[noreturn]] static void ChainDamaged(uint32_t n) {
    PelkFail("!!! Error:  The handle table's free chain is damaged at number %lu.\n",
             static_cast<unsigned long>(n));
}

// A link read from the free chain must name a number in the table.
static inline void CheckLink(uint32_t link) {
    if (link != PELK_FREE_END && (link == 0 || link > handle_count))
        ChainDamaged(link);
}

// Takes number n, whose entry is e, off the free chain; prev is the number
// before it, 0 when n is the head. Locating prev may move e's page, so e is
// located again then.
static void Unlink(uint32_t prev, uint32_t n, HandleList *e, uint32_t after) {
    if (prev == 0) {
        handle_first_free = after;
    } else {
        LocateHandle(prev)->free = after;
        e = LocateHandle(n);
    }
    e->free = 0;
}

// Puts number n at the head of the free chain.
static void PushFree(uint32_t n) {
    HandleList *e = LocateHandle(n);
    e->free = handle_first_free;
    handle_first_free = n & kNoBank;
}

uint32_t GetHandle(uint16_t length) {
    if (!pelk[0])
        PelkFail("!!! Error:  GetHandle attempt on invalid bank %d.\n", cp);
    const uint32_t bank_bits = static_cast<uint32_t>(cp) << 29;
    if (length > 0 && handle_first_free != PELK_FREE_END) {
        uint32_t prev = 0;
        uint32_t n = handle_first_free;
        for (uint32_t steps = 0; n != PELK_FREE_END; steps++) {
            CheckLink(n);
            if (steps > handle_count)
                ChainDamaged(n);
            HandleList *e = LocateHandle(n);
            const uint32_t after = e->free;
            const uint16_t elen = e->length;
            const Vaddress ea = e->address;
            if (elen == 0) {
                Unlink(prev, n, e, after);
                return n | bank_bits;
            }
            if (ea.id == static_cast<uint16_t>(cp) && elen >= length) {
                Unlink(prev, n, e, after);
                if (elen - length > 20) {
                    uint32_t s = GetHandle(0);
                    HandleList *es = LocateHandle(s);
                    uint32_t a = (static_cast<uint32_t>(ea.index) << kIndexShift) |
                                 ((static_cast<uint32_t>(ea.offset) + length) & kOffsetMask) | bank_bits;
                    es->address = VaOf(a);
                    es->length = static_cast<uint16_t>(elen - length);
                    ReleaseHandle(s);
                    LocateHandle(n)->length = length;
                }
                return n | bank_bits;
            }
            prev = n;
            n = after;
        }
    }
    if (handle_count >= kMaxHandle || handle_count + 1 == PELK_FREE_END)
        PelkFail("!!! Error:  no more handles available.\n");
    uint32_t n = ++handle_count;
    if (n > top_handle) {
        top_handle++;
        memory_pelk *sys = pelk[0];
        if (sys->avail <= 0) {
            InBank(0, [] { AddPelkBlock(); });
            if (sys->mem_pages_used == 1)
                sys->avail -= kEntrySize; // entry 0 of page 0
        }
        sys->avail -= kEntrySize;
    }
    return (n & kNoBank) | bank_bits;
}

void ClearHandles(void) {
    if (cp == 0 || !pelk[0])
        return;
    for (uint32_t n = 1; n <= handle_count; n++) {
        HandleList *e = LocateHandle(n);
        if (e->address.id != static_cast<uint16_t>(cp))
            continue;
        e->length = 0;
        e->address.vl = 0;
        // The release does nothing in a bank without table handles, and an
        // empty slot (a reset after the bank was freed) keeps them too.
        if (e->free == 0 && pelk[cp])
            ReleaseHandle(n);
    }
    ReduceLast();
}

void ReduceLast(void) {
    if (!pelk[0] || handle_first_free == PELK_FREE_END)
        return;
    uint32_t n = handle_count;
    while (n > 0) {
        HandleList *e = LocateHandle(n);
        if (e->free == 0 || e->length != 0)
            break;
        n--;
    }
    if (n == handle_count)
        return;
    for (uint32_t steps = 0; handle_first_free != PELK_FREE_END && handle_first_free > n; steps++) {
        CheckLink(handle_first_free);
        if (steps > handle_count)
            ChainDamaged(handle_first_free);
        HandleList *e = LocateHandle(handle_first_free);
        uint32_t after = e->free;
        e->free = 0;
        handle_first_free = after;
    }
    if (handle_first_free != PELK_FREE_END) {
        uint32_t t = handle_first_free;
        for (uint32_t steps = 0;; steps++) {
            CheckLink(t);
            if (steps > 2 * handle_count + 1)
                ChainDamaged(t);
            uint32_t link = LocateHandle(t)->free;
            if (link == PELK_FREE_END)
                break;
            if (link > n) {
                CheckLink(link);
                HandleList *en = LocateHandle(link);
                uint32_t after = en->free;
                en->free = 0;
                LocateHandle(t)->free = after;
                link = after;
            }
            if (link <= n)
                t = link;
        }
    }
    handle_count = n;
}

void UnlockPelkAll(void) {
    if (!pelk[0])
        return;
    for (uint32_t n = 1; n <= handle_count; n++)
        LocateHandle(n)->address.lock = 0;
}

uint32_t MakeHandle(uint16_t index, uint16_t offset, uint16_t size) {
    uint32_t a = (offset & kOffsetMask) | (static_cast<uint32_t>(index & kIndexMask) << kIndexShift) |
                 (static_cast<uint32_t>(cp) << 29);
    if (PelkTableHandles(pelk[cp])) {
        uint32_t n = GetHandle(size);
        HandleList *e = LocateHandle(n);
        e->address = VaOf(a);
        e->length = size;
        return n;
    }
    return a;
}

void ReleaseHandle(uint32_t h) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Attempt to release handle '%x'h in unallocated bank %d.\n", h & 0xffff, cp);
#endif
    if (!PelkTableHandles(bank))
        return;
    const uint32_t n = h & kNoBank;
    if (h == 0 || n == 0 || n > handle_count)
        PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
    HandleList *e = LocateHandle(h);
    if (e->free != 0) // already on the chain: a second push would make a loop
        PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
    const bool is_array = e->address.vl;
    InBank(static_cast<int8_t>((h >> 29) & 7), [&] {
        if (is_array) {
            // Every data page of the array becomes a free chunk of one page.
            memory_pelk *ab = pelk[cp];
            if (!ab)
                PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
            VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(h, 1));
            // The handle-table work below moves system pages only, so the
            // locked page list stays where it is.
            const uint8_t *plist = PageListOf(ab, hdr, true);
            const int16_t npages = hdr->npages;
            for (int16_t i = 0; i < npages; i++) {
                uint16_t page = Rd16(plist + 2 * i);
                if (page == kNoPage)
                    continue;
                CheckListPage(ab, page);
                uint32_t s = GetHandle(0);
                HandleList *es = LocateHandle(s);
                es->address = VaOf((static_cast<uint32_t>(page & kIndexMask) << kIndexShift) |
                                   (static_cast<uint32_t>(cp) << 29));
                es->length = ab->block_size;
                ReleaseHandle(s);
            }
            UnlockPelkAddrs(h);
        }
        PushFree(n);
    });
}

Vaddress GetHandleAddress(uint32_t h) {
    if (PelkTableHandles(pelk[(h >> 29) & 7]))
        return LocateHandle(h)->address;
    return VaOf(h);
}

uint8_t GetHandleID(uint32_t h) {
    return static_cast<uint8_t>((h >> 29) & 7);
}

// ---- Locking ------------------------------------------------------------------

[[noreturn]] static void BadLock(uint32_t h) {
    PelkFail("!!! Error:  Attempt to lock invalid handle '%x'h.\n", h & 0xffff);
}

[[noreturn]] static void BadUnlock(uint32_t h) {
    PelkFail("!!! Error:  Attempt to unlock invalid handle '%u'.\n", h & 0xffff);
}

[[noreturn]] static void BadAddress(uint32_t h, uint32_t a) {
    PelkFail("!!! Error:  Handle %lx of bank %d points beyond the bank's pages (page %u, offset %u).\n",
             static_cast<unsigned long>(h), cp, static_cast<unsigned>(PageOf(a)),
             static_cast<unsigned>(a & kOffsetMask));
}

// The address stored for a table handle must lie inside a page of its bank.
static inline void CheckStoredAddress(const memory_pelk *bank, uint32_t h, const HandleList *e) {
    uint32_t a = VaBits(e->address);
    if (!PageExists(bank, PageOf(a)) || (a & kOffsetMask) + e->length > bank->block_size) [[unlikely]]
        BadAddress(h, a);
}

// Where the page list of an array lies: its address (through the handle
// table for table handles) and the bytes it may hold. Checks that the list
// holds npages entries inside one page of the array's bank.
// Inlined: IndexPelk resolves the list on every access.
[[gnu::always_inline]] static inline uint32_t PageListAddress(const memory_pelk *bank, const VLArray *hdr) {
    const uint32_t hp = hdr->hplist;
    const int16_t npages = hdr->npages;
    uint32_t a = hp;
    uint32_t room = bank->block_size;
    if (PelkTableHandles(bank)) {
        uint32_t n = hp & kNoBank;
        if (n == 0 || n > handle_count)
            PelkFail("!!! Error:  The array in bank %d names page list %lx, which is no handle.\n", cp,
                     static_cast<unsigned long>(hp));
        const HandleList *e = EntryOf(hp);
        a = VaBits(e->address);
        room = e->length;
    }
    const uint32_t off = a & kOffsetMask;
    if (npages < 1 || static_cast<uint32_t>(npages) * 2 > room ||
        off + static_cast<uint32_t>(npages) * 2 > bank->block_size || !PageExists(bank, PageOf(a)) ||
        ((hp >> 29) & 7) != static_cast<uint32_t>(cp)) [[unlikely]]
        PelkFail(
            "!!! Error:  The page list of an array in bank %d lies beyond its chunk (%d entries at %u:%u).\n",
            cp, npages, static_cast<unsigned>(PageOf(a)), static_cast<unsigned>(off));
    return a;
}

// Native pointer to an array's page list in bank cp. When the list's page is
// out: faults it in if fault is set, else returns null.
[[gnu::always_inline]] static inline uint8_t *PageListOf(memory_pelk *bank, const VLArray *hdr, bool fault) {
    const uint32_t a = PageListAddress(bank, hdr);
    const uint32_t idx = PageOf(a);
    const uint16_t entry = bank->file_page_list[idx];
    int16_t b;
    if (!(entry & PELK_PAGE_OUT)) [[likely]]
        b = static_cast<int16_t>(entry & PELK_PAGE_SLOT);
    else if (fault)
        b = FaultPage(static_cast<int16_t>(idx));
    else
        return nullptr;
    return bank->page_buffer[b] + (a & kOffsetMask);
}

// A page list marked as an array header would be locked as a header in
// turn, without end.
static inline void CheckListNotMarked(const memory_pelk *bank, const VLArray *hdr) {
    if (PageListAddress(bank, hdr) & kVlBit) [[unlikely]]
        PelkFail("!!! Error:  The page list of an array in bank %d is marked as an array itself.\n", cp);
}

// A page-list entry must be empty or name a page of the bank.
static inline void CheckListPage(const memory_pelk *bank, uint16_t page) {
    if (!PageExists(bank, page)) [[unlikely]]
        PelkFail("!!! Error:  The page list of an array in bank %d names page %u beyond the bank's pages.\n",
                 cp, page);
}

// The header of a marked chunk must fit in its page.
static inline void CheckHeaderRoom(const memory_pelk *bank, uint32_t h, uint32_t t) {
    if ((t & kOffsetMask) + sizeof(VLArray) > bank->block_size) [[unlikely]]
        BadAddress(h, t);
}

// A read-only system bank drops an evicted table page instead of writing it
// back, and with it every lock bit changed since the page was read. So the
// numbers whose lock bit differs from the swap file's copy are listed here,
// and each pins the page holding its entry: a change of a bit pins, the
// change back unpins. A lock taken while the bank was writable and given
// back while it is read-only is such a change too. The list is empty after
// the flush of the switch to read-only and goes with the pins at the switch
// to writable.
static uint32_t *lock_changed;
static uint32_t lock_changed_count, lock_changed_room;

static void ForgetLockChanges(void) {
    lock_changed_count = 0;
}

static void NoteLockChange(uint32_t h) {
    memory_pelk *sys = pelk[0];
    if (sys->access_flag == 1)
        return;
    const uint32_t n = h & kNoBank;
    const int16_t b = EntryBuffer(n);
    for (uint32_t i = 0; i < lock_changed_count; i++)
        if (lock_changed[i] == n) {
            lock_changed[i] = lock_changed[--lock_changed_count];
            if (sys->page_locks[b] > 0)
                sys->page_locks[b]--;
            return;
        }
    if (lock_changed_count == lock_changed_room) {
        const uint32_t room = lock_changed_room ? 2 * lock_changed_room : 8;
        uint32_t *grown = static_cast<uint32_t *>(PelkQallocN(room * sizeof *grown));
        if (lock_changed_count)
            memcpy(grown, lock_changed, lock_changed_count * sizeof *grown);
        Qfree(lock_changed);
        lock_changed = grown;
        lock_changed_room = room;
    }
    lock_changed[lock_changed_count++] = n;
    sys->page_locks[b]++;
}

// for_header: the page list of an array header, locked on the header's
// behalf. Its lock bit (table handles) can only be left over from a flush
// that dropped the header's locks, so a set bit is not an error then.
static void *LockSlow(uint32_t h, uint8_t lock_flag, bool for_header = false) __attribute__((noinline));
static void *LockSlow(uint32_t h, uint8_t lock_flag, bool for_header) {
    (void)for_header; // only table handles carry lock bits
    return InBank(static_cast<int8_t>((h >> 29) & 7), [&]() -> void * {
        memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
        // The debug configuration's own refusals of a missing bank and of 0.
        if (!bank)
            PelkFail("!!! Error:  Invalid bank %d in LockPelkAddrs.\n", cp);
        if (h == 0)
            BadLock(h);
#endif
        // Handles may come from disk: a bank that does not exist, a page beyond
        // the table or an offset beyond the page would reach outside the tables,
        // and a page the bank never added would be read and written back.
        uint32_t t = h;
        HandleList *e = nullptr;
        if (PelkTableHandles(bank)) {
            const uint32_t n = h & kNoBank;
            if (n == 0 || n > handle_count)
                BadLock(h);
            e = LocateHandle(h);
            CheckStoredAddress(bank, h, e);
            t = VaBits(e->address);
        } else if (!bank || !PageExists(bank, PageOf(h))) [[unlikely]] {
            BadLock(h);
        }
        if ((t & kOffsetMask) >= bank->block_size) [[unlikely]]
            BadLock(h);
        const uint32_t idx = PageOf(t);
        const uint16_t entry = bank->file_page_list[idx];
        const int16_t b = (entry & PELK_PAGE_OUT) ? FaultPage(static_cast<int16_t>(idx))
                                                  : static_cast<int16_t>(entry & PELK_PAGE_SLOT);
        uint8_t *p = bank->page_buffer[b] + (t & kOffsetMask);
        bank->page_weight[b]++;
        if (lock_flag) {
            if (e) {
                // Faulting a page of this bank leaves the system bank's pages
                // alone, so e still points at the entry.
                if (e->address.lock) {
                    if (!for_header)
                        PelkFail("!!! Error:  Handle %lx already locked in lock attempt\n",
                                 static_cast<unsigned long>(h));
                } else {
                    e->address.lock = 1;
                    NoteLockChange(h);
                }
            }
            bank->page_locks[b]++;
            if (t & kVlBit) {
                CheckHeaderRoom(bank, h, t);
                VLArray *hdr = reinterpret_cast<VLArray *>(p);
                CheckListNotMarked(bank, hdr); // the list must hold npages entries and be no header
                void *list = LockSlow(hdr->hplist, 1, true);
                hdr->plist = dos_far_address(list);
            }
        }
        return p;
    });
}

static uint8_t UnlockSlow(uint32_t h) __attribute__((noinline));
static uint8_t UnlockSlow(uint32_t h) {
    return InBank(static_cast<int8_t>((h >> 29) & 7), [&]() -> uint8_t {
        memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
        // The debug configuration's own refusals of a missing bank and of 0.
        if (!bank)
            PelkFail("!!! Error:  Invalid bank %d in UnlockPelkAddrs.\n", cp);
        if (h == 0)
            BadUnlock(h);
#endif
        uint32_t t = h;
        if (PelkTableHandles(bank)) {
            const uint32_t n = h & kNoBank;
            if (n == 0 || n > handle_count)
                BadUnlock(h);
            HandleList *e = LocateHandle(h);
            CheckStoredAddress(bank, h, e);
            t = VaBits(e->address);
            if (!e->address.lock)
                PelkFail("!!!Error:  Handle %lx already unlocked in unlock attempt.\n",
                         static_cast<unsigned long>(h));
            e->address.lock = 0;
            NoteLockChange(h);
        } else if (!bank || !PageExists(bank, PageOf(h))) [[unlikely]] {
            BadUnlock(h);
        }
        const uint16_t entry = bank->file_page_list[PageOf(t)];
        if (entry & PELK_PAGE_OUT) { // a flush has already dropped its locks
            return 0;
        }
        const int16_t b = static_cast<int16_t>(entry & PELK_PAGE_SLOT);
        if (t & kVlBit) [[unlikely]] {
            CheckHeaderRoom(bank, h, t);
            const VLArray *hdr = reinterpret_cast<const VLArray *>(bank->page_buffer[b] + (t & kOffsetMask));
            const uint8_t *plist = PageListOf(bank, hdr, false);
            if (plist) {
                const int16_t npages = hdr->npages;
                for (int16_t i = 0; i < npages; i++) {
                    uint16_t page = Rd16(plist + 2 * i);
                    if (page == kNoPage)
                        continue;
                    CheckListPage(bank, page);
                    uint16_t pe = bank->file_page_list[page];
                    if (pe & PELK_PAGE_OUT)
                        continue;
                    bank->page_weight[pe & PELK_PAGE_SLOT] = 0;
                    bank->page_locks[pe & PELK_PAGE_SLOT] = 0;
                }
            }
            CheckListNotMarked(bank, hdr);
            UnlockPelkAddrs(hdr->hplist);
        }
        if (bank->page_locks[b] > 0)
            bank->page_locks[b]--;
        return 0;
    });
}

void *LockPelkAddrs(uint32_t h, uint8_t lock_flag) {
#ifndef PELK_DEBUG
    if (void *p = PelkLockResident(h, lock_flag)) [[likely]]
        return p;
#endif
    return LockSlow(h, lock_flag);
}

uint8_t UnlockPelkAddrs(uint32_t h) {
#ifndef PELK_DEBUG
    if (PelkUnlockResident(h)) [[likely]]
        return 0;
#endif
    return UnlockSlow(h);
}

// ---- Chunks ---------------------------------------------------------------------

[[noreturn]] static void ChunkTooLarge(const memory_pelk *bank, unsigned request) {
    PelkFail("!!! Error:  Chunk allocation larger than block_size.\n    Bank ID: %d\n"
             "    Block_size = %u, Allocation request = %u\n",
             cp, bank->block_size, request);
}

// Carves length bytes from the newest page of the bank (a new page when the
// rest is too short) and returns their address.
static uint32_t Carve(memory_pelk *bank, int16_t length) {
    if (bank->avail < length)
        AddPelkBlock();
    uint32_t a = bank->next.offset | (static_cast<uint32_t>(bank->next.index) << kIndexShift) |
                 (static_cast<uint32_t>(cp) << 29);
    bank->next.offset = static_cast<uint16_t>((bank->next.offset + length) & kOffsetMask);
    bank->avail -= length;
    return a;
}

uint32_t GetPelkChunk(int16_t length) {
    const int16_t even = static_cast<int16_t>(length + 1 - (length - 1) % 2);
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Invalid bank %d in Chunk Allocation.\n", cp);
#endif
    // Both configurations: a chunk larger than its page would overrun the
    // page buffer of whoever fills it, a negative one would give space back.
    if (even < 0 || even > bank->block_size)
        ChunkTooLarge(bank, static_cast<uint16_t>(even));
    if (PelkTableHandles(bank)) {
        uint32_t n = GetHandle(static_cast<uint16_t>(even));
        HandleList *e = LocateHandle(n);
        if (e->length == 0) {
            e->address = VaOf(Carve(bank, even)); // a new page of this bank leaves e in place
            e->length = static_cast<uint16_t>(even);
        } else {
            // The lock checks address and length; it faults pages of this
            // bank only, so e stays in place.
            uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(n, 0));
            memset(p, 0, e->length);
        }
        e->address.vl = 0;
        e->address.id = static_cast<uint16_t>(cp) & 7;
        return (n & kNoBank) | (static_cast<uint32_t>(cp) << 29);
    }
    return Carve(bank, even);
}

uint32_t ResizePelkChunk(uint32_t hold, uint16_t osize, uint16_t nsize) {
    return InBank(static_cast<int8_t>((hold >> 29) & 7), [&]() -> uint32_t {
        memory_pelk *bank = pelk[cp];
        const bool table = PelkTableHandles(bank);
        if (table) {
            const uint32_t n = hold & kNoBank;
            if (n == 0 || n > handle_count)
                BadLock(hold);
            osize = LocateHandle(hold)->length;
        }
        if (nsize <= osize)
            return hold;
        uint8_t *src = static_cast<uint8_t *>(LockPelkAddrs(hold, 1));
        // The bytes to move must lie in the old chunk's page (a table handle's
        // recorded length was checked by the lock).
        if ((hold & kOffsetMask) + static_cast<uint32_t>(osize) > bank->block_size) [[unlikely]] {
            if (!table)
                BadAddress(hold, hold);
        }
        uint32_t hnew = GetPelkChunk(static_cast<int16_t>(nsize));
        uint8_t *dst = static_cast<uint8_t *>(LockPelkAddrs(hnew, 1));
        memmove(dst, src, osize);
        UnlockPelkAddrs(hnew);
        UnlockPelkAddrs(hold);
        if (table)
            ReleaseHandle(hold);
        return hnew;
    });
}

uint32_t AddPelkLiteral(const char *string) {
    const size_t length = strlen(string) + 1;
    // The request is 16 bits: up to 0xffff it reaches the size check (which
    // refuses it above 0x7fff as negative); a longer one would wrap to a
    // short chunk and is refused here.
    memory_pelk *bank = pelk[cp];
    if (length > 0xffff && bank)
        ChunkTooLarge(bank, 0xffff);
    uint32_t h = GetPelkChunk(static_cast<int16_t>(length));
    char *p = static_cast<char *>(LockPelkAddrs(h, 0));
    memcpy(p, string, length);
    return h;
}

// ---- Variable-length arrays ---------------------------------------------------------

uint32_t GetVlarray(uint32_t nitems, int16_t size) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Invalid bank %d in Chunk Allocation.\n", cp);
#endif
    if (size <= 0 || static_cast<uint16_t>(size) > bank->block_size)
        PelkFail("!!! Error:  Invalid record size %d for an array in bank %d.\n", size, cp);
    uint32_t hv = GetPelkChunk(sizeof(VLArray));
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(hv, 1));
    const uint16_t recl =
        static_cast<uint16_t>(bank->block_size - bank->block_size % static_cast<uint16_t>(size));
    const uint32_t bytes = static_cast<uint32_t>(size) * nitems;
    const uint16_t npages = static_cast<uint16_t>(bytes / recl + 1); // 16 bits, as stored
    // From 0x8000 entries on the 16-bit request would wrap to a short chunk;
    // shorter lists meet the size check of the allocation.
    if (npages > 0x7fff)
        ChunkTooLarge(bank, 0xffff);
    uint32_t hpl = GetPelkChunk(static_cast<int16_t>(npages * 2));
    uint8_t *plist = static_cast<uint8_t *>(LockPelkAddrs(hpl, 1));
    for (uint16_t i = 0; i < npages; i++)
        Wr16(plist + 2 * i, kNoPage);
    hdr->npages = static_cast<int16_t>(npages);
    hdr->nitems = nitems;
    hdr->size = size;
    hdr->recl = static_cast<int16_t>(recl);
    hdr->hplist = hpl;
    hdr->plist = 0;
    hdr->bank_id = static_cast<uint8_t>(cp);
    hdr->current = 0xffffffffu;
    hdr->max = 0xffffffffu;
    UnlockPelkAddrs(hpl);
    UnlockPelkAddrs(hv);
    if (PelkTableHandles(bank)) {
        LocateHandle(hv)->address.vl = 1;
        if (bank->avail > 4) {
            // The rest of the newest page goes back as a free chunk.
            uint32_t s = GetHandle(0);
            HandleList *e = LocateHandle(s);
            e->address = VaOf(bank->next.offset | (static_cast<uint32_t>(bank->next.index) << kIndexShift) |
                              (static_cast<uint32_t>(cp) << 29));
            e->length = static_cast<uint16_t>(bank->avail & 0xffff);
            ReleaseHandle(s);
            bank->avail = 0;
        }
        return hv;
    }
    return hv | kVlBit;
}

// The array's bank, made current by the caller; a header naming no bank is
// damaged.
static inline memory_pelk *ArrayBank(const VLArray *vl) {
    const uint8_t id = vl->bank_id;
    memory_pelk *bank = id < 8 ? pelk[id] : nullptr;
    if (!bank) [[unlikely]]
        PelkFail("!!! Error:  An array header names bank %d, which is not allocated.\n", id);
    return bank;
}

// Record size and record space must be usable for division and indexing.
static inline void CheckRecords(const memory_pelk *bank, const VLArray *vl) {
    const int16_t size = vl->size, recl = vl->recl;
    if (size <= 0 || recl < size || static_cast<uint16_t>(recl) > bank->block_size) [[unlikely]]
        PelkFail("!!! Error:  The array header in bank %d is damaged: record size %d, record space %d.\n",
                 vl->bank_id, size, recl);
}

// Doubles the array's capacity for index, moving its page list when it must
// grow. False when the index is out of reach.
static bool GrowArray(memory_pelk *bank, VLArray *vl, uint32_t index) {
    const uint32_t n_items = 2 * vl->nitems;
    const uint32_t n_pages =
        static_cast<uint32_t>(static_cast<uint32_t>(vl->size) * n_items) / static_cast<uint32_t>(vl->recl) +
        1;
    if (index > n_items)
        return false;
    const uint16_t np = static_cast<uint16_t>(n_pages); // a 16-bit count, as npages
    // As in GetVlarray: a request that would wrap is refused here, the others
    // by the allocation of the moved list.
    if (np > 0x7fff)
        ChunkTooLarge(bank, 0xffff);
    const int16_t npages = vl->npages;
    UnlockPelkAddrs(vl->hplist);
    uint32_t t =
        ResizePelkChunk(vl->hplist, static_cast<uint16_t>(npages * 2), static_cast<uint16_t>(np * 2));
    if (t == 0)
        return false;
    vl->hplist = t;
    uint8_t *plist = static_cast<uint8_t *>(LockPelkAddrs(t, 1));
    vl->npages = static_cast<int16_t>(np);
    PageListAddress(bank, vl); // the moved list must hold every entry
    for (uint16_t i = static_cast<uint16_t>(npages); i < np; i++)
        Wr16(plist + 2 * i, kNoPage);
    vl->plist = dos_far_address(plist);
    vl->nitems = n_items;
    return true;
}

// A read-only bank does not grow: a page added there would be dropped at its
// eviction and read back as whatever its place in the swap file holds. A
// record whose array page has no bank page, or one above the capacity (the
// array is not grown), reads as zeros instead, from one zeroed record shared
// by all such reads; it holds no lock, and writes to it are lost, as every
// write to a read-only bank is.
static uint8_t *zero_record;
static uint16_t zero_record_size;

static void *ZeroRecord(int16_t size) {
    const uint16_t n = static_cast<uint16_t>(size);
    if (n > zero_record_size) {
        Qfree(zero_record);
        zero_record = nullptr;
        zero_record_size = 0;
        zero_record = static_cast<uint8_t *>(PelkQallocN(n));
        zero_record_size = n;
    }
    memset(zero_record, 0, n);
    return zero_record;
}

void *IndexPelk(VLArray *vlarray, uint32_t index, uint8_t lock_flag) {
    memory_pelk *bank = ArrayBank(vlarray);
    CheckRecords(bank, vlarray);
    const uint8_t id = vlarray->bank_id;
    return InBank(static_cast<int8_t>(id), [&]() -> void * {
        const int16_t size = vlarray->size;
        const uint32_t recl = static_cast<uint32_t>(vlarray->recl);
        const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(size)) * index;
        if (index > vlarray->nitems) [[unlikely]] {
            if (bank->access_flag != 1) // within reach: a record never stored
                return index > 2 * vlarray->nitems ? nullptr : ZeroRecord(size);
            if (!GrowArray(bank, vlarray, index)) {
                return nullptr;
            }
        }
        const uint16_t n = static_cast<uint16_t>(offset / recl);
        const uint16_t t_off = static_cast<uint16_t>(offset % recl);
        if (t_off + static_cast<uint32_t>(size) > recl) [[unlikely]]
            PelkFail(
                "!!! Error:  The array header in bank %d is damaged: record size %d does not divide record "
                "space %u.\n",
                id, size, static_cast<unsigned>(recl));
        uint8_t *plist = PageListOf(bank, vlarray, true);
        if (n >= static_cast<uint16_t>(vlarray->npages)) [[unlikely]]
            PelkFail("!!! Error:  Array page %u of bank %d lies beyond its page list of %d entries.\n", n, id,
                     vlarray->npages);
        uint16_t page = Rd16(plist + 2 * n);
        int16_t b;
        if (page == kNoPage && bank->access_flag != 1) {
            if (vlarray->max == 0xffffffffu || vlarray->max < index)
                vlarray->max = index;
            return ZeroRecord(size);
        }
        if (page == kNoPage) {
            b = AddPelkBlock();
            page = bank->next.index;
            plist = PageListOf(bank, vlarray, true); // it stays put while it is locked
            if (bank->mem_index[b] != page)
                b = FaultPage(static_cast<int16_t>(page));
            Wr16(plist + 2 * n, page);
            bank->avail = 0;
            // The bank's last page taken whole: its next offset records the use,
            // so that the state record tells this bank from one without pages.
            if (page == kIndexMask)
                bank->next.offset = bank->block_size < 0x8000 ? bank->block_size : 0x7fff;
        } else {
            CheckListPage(bank, page);
            const uint16_t entry = bank->file_page_list[page];
            b = (entry & PELK_PAGE_OUT) ? FaultPage(static_cast<int16_t>(page))
                                        : static_cast<int16_t>(entry & PELK_PAGE_SLOT);
        }
        ipage[id] = b;
        short_list[id] = vlarray->hplist;
        short_page[id] = page;
        if (lock_flag)
            bank->page_locks[b]++;
        bank->page_weight[b]++;
        last_index[id] = index;
        if (vlarray->max == 0xffffffffu || vlarray->max < index)
            vlarray->max = index;
        return bank->page_buffer[b] + t_off;
    });
}

void IndexPelkUnlock(VLArray *vlarray, uint32_t index) {
    memory_pelk *bank = ArrayBank(vlarray);
    const uint8_t id = vlarray->bank_id;
    InBank(static_cast<int8_t>(id), [&] {
        int16_t b = ipage[id];
        if (index != last_index[id] || short_list[id] != vlarray->hplist || b < 0 ||
            b >= bank->mem_pages_used || bank->mem_index[b] != short_page[id]) {
            if (index > vlarray->nitems) {
                return;
            }
            CheckRecords(bank, vlarray);
            const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(vlarray->size)) * index;
            const uint16_t n = static_cast<uint16_t>(offset / static_cast<uint32_t>(vlarray->recl));
            const uint8_t *plist = PageListOf(bank, vlarray, false);
            if (!plist || n >= static_cast<uint16_t>(vlarray->npages)) {
                return;
            }
            const uint16_t page = Rd16(plist + 2 * n);
            if (page == kNoPage) {
                return;
            }
            CheckListPage(bank, page);
            const uint16_t entry = bank->file_page_list[page];
            if (entry & PELK_PAGE_OUT) {
                return;
            }
            b = static_cast<int16_t>(entry & PELK_PAGE_SLOT);
            // last_index and the page it was made for stay: the check above
            // then finds ipage holding another page and takes this path again.
            ipage[id] = b;
        }
        if (bank->page_locks[b] > 0)
            bank->page_locks[b]--;
    });
}

// No record at the cursor: nothing is copied.
static uint8_t NoRecord(const VLArray *vl) {
#ifdef PELK_DEBUG
    PelkFail("!!! Error:  No record %lu in the array of bank %d.\n",
             static_cast<unsigned long>(vl->current & 0xffff), vl->bank_id);
#else
    (void)vl;
    return 1;
#endif
}

uint8_t VlarrayGet(VLArray *vl, void *dst) {
    const void *p = IndexPelk(vl, vl->current & 0xffff, 0);
    if (!p)
        return NoRecord(vl);
    memcpy(dst, p, static_cast<size_t>(vl->size));
    return 0;
}

uint8_t VlarrayPut(VLArray *vl, const void *src) {
    void *p = IndexPelk(vl, vl->current & 0xffff, 0);
    if (!p)
        return NoRecord(vl);
    memcpy(p, src, static_cast<size_t>(vl->size));
    return 0;
}

// ---- Handle check and dump --------------------------------------------------------

uint8_t CheckHandle(uint32_t h) {
    const memory_pelk *bank = pelk[(h >> 29) & 7];
    if (!bank || h == 0)
        return 0;
    if (PelkTableHandles(bank)) {
        const uint32_t n = h & kNoBank;
        return n != 0 && n <= handle_count;
    }
    return PageExists(bank, PageOf(h));
}

void HandleDump(void) {
#ifdef PELK_DEBUG
    FILE *f = fopen("hdump.rpt", "w");
    if (!f) {
        printf("HandleDump: can't create hdump.rpt\n");
        return;
    }
    fprintf(f, "Free start: %lu\n", static_cast<unsigned long>(handle_first_free));
    for (uint32_t i = 0; i <= handle_count; i++) {
        HandleList e;
        memset(&e, 0, sizeof e);
        // Entry 0 of a table that has no page yet reads as zeros.
        const bool no_page = i == 0 && pelk[0] && !PageExists(pelk[0], 0);
        if (!no_page)
            memcpy(&e, LocateHandle(i), sizeof e);
        fprintf(f, "Handle: %5lu, ID %2d, Ad %5u:%5u, Lg %5u, Lk %1d, VL %1d", static_cast<unsigned long>(i),
                e.address.id, e.address.index, e.address.offset, e.length, e.address.lock, e.address.vl);
        if (e.free != 0)
            fprintf(f, ", Free: %lu\n", static_cast<unsigned long>(e.free));
        else
            fprintf(f, "\n");
    }
    fclose(f);
#endif
}

// ---- Checkers of the stored forms ----------------------------------------------------
//
// Their texts are named arrays rather than literals, so that a program that
// runs no checker links none of them (literals share one section per file).
static const char kWhyCountAboveTop[] = "handle_count %lu above top_handle %lu";
static const char kWhyTopAtEnd[] = "top_handle %lu beyond the last handle number";
static const char kWhyTableBeyondPages[] =
    "handle %lu needs system page %lu, the bank has %lu pages in the file";
static const char kWhyEntryZero[] = "entry 0 is not zero";
static const char kWhyLinkOutside[] = "free chain: entry %lu links to %lu, outside 1 to handle_count %lu";
static const char kWhyHeadOutside[] = "free chain: head %lu outside 1 to handle_count %lu";
static const char kWhyChainLoop[] = "free chain: loop, entry %lu reached again (after %lu entries)";
static const char kWhyLinkedBeyondCount[] = "entry %lu beyond handle_count %lu is linked (free %lu)";
static const char kWhyFreeOffChain[] = "entry %lu is marked free (free %lu) but is not on the free chain";
static const char kWhyLiteralUnread[] = "line %lu: page %u cannot be read";
static const char kWhyPastChunk[] =
    "line %lu: literal at page %u offset %u does not end inside its %lu-byte chunk";
static const char kWhyPastPage[] = "line %lu: literal at page %u offset %u does not end inside its page";
static const char kWhySharedLiteral[] = "line %lu: the literal at page %lu offset %lu is also line %lu's";
static const char kWhyRunsInto[] =
    "line %lu: literal at page %lu offset %lu runs into the literal of line %lu";
static const char kWhyRecordSize[] = "array: size %d outside 1 to block_size %u";
static const char kWhyRecl[] = "array: recl %d, expected %d for size %d";
static const char kWhyNoPages[] = "array: npages %d is not positive";
static const char kWhyPagesForItems[] = "array: npages %d does not match nitems %lu (expected %u)";
static const char kWhyMaxAboveItems[] = "array: max %lu above nitems %lu";
static const char kWhyArrayBank[] = "array: bank_id %u, not %d";
static const char kWhyListBeyond[] = "array page list entry %lu: page %u beyond the bank's %lu pages";
static const char kWhyListShared[] = "array page list entries %lu and %lu share bank page %u";
static const char kWhyListOnHeader[] =
    "array page list entry %lu: page %u also holds the array header or page list";
static const char kWhyHandleBank[] = "%shandle 0x%lx names bank %lu, not %d";
static const char kWhyHandleNumber[] = "%shandle number %lu outside 1 to handle_count %lu";
static const char kWhyEntryUnread[] = "%shandle %lu: its entry is not in the system bank's file";
static const char kWhyHandleFree[] = "%shandle %lu is on the free chain";
static const char kWhyEntryBank[] = "%shandle %lu: its entry names bank %u, not %d";
static const char kWhyChunkOutside[] =
    "%shandle %lu: chunk at page %u offset %u length %u outside the bank's pages";
static const char kWhyChunkInSystem[] = "entry %lu: a chunk of %u bytes in the system bank";
static const char kWhyChunkBeyond[] = "entry %lu: page %u beyond the %lu pages of bank %u";
static const char kWhyChunkCrosses[] = "entry %lu: offset %u + length %u crosses the end of its %u-byte page";
static const char kWhyFirstNotArray[] = "first object: handle 1 is not marked as an array (vl clear)";
static const char kWhyFirstShort[] = "first object: handle 1 holds %u bytes, an array header needs %lu";
static const char kWhyListRoom[] =
    "array: page list of %d entries (%lu bytes) exceeds its chunk of %lu bytes";

static void Report(PelkReader *rd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void Report(PelkReader *rd, const char *fmt, ...) {
    char why[sizeof rd->first];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    if (rd->problems++ == 0)
        memcpy(rd->first, why, sizeof why);
    if (rd->problem)
        rd->problem(rd->ctx, why);
}

static int LiveRead(void *, int bank, uint32_t page, uint32_t off, uint32_t n, void *out) {
    memory_pelk *b = bank >= 0 && bank < 8 ? pelk[bank] : nullptr;
    if (!b || !b->file_page_list || !PageExists(b, page) || off > b->block_size || n > b->block_size - off)
        return 0;
    const uint16_t entry = b->file_page_list[page];
    const int16_t buf =
        (entry & PELK_PAGE_OUT)
            ? InBank(static_cast<int8_t>(bank), [&] { return FaultPage(static_cast<int16_t>(page)); })
            : static_cast<int16_t>(entry & PELK_PAGE_SLOT);
    memcpy(out, b->page_buffer[buf] + off, n);
    return 1;
}

PelkReader PelkLiveReader(void) {
    PelkReader rd;
    memset(&rd, 0, sizeof rd);
    rd.read = LiveRead;
    return rd;
}

static int ReadEntry(PelkReader *rd, uint32_t n, HandleList *e) {
    return rd->read(rd->ctx, 0, n / 256, (n % 256) * kEntrySize, kEntrySize, e);
}

int PelkCheckHandleTable(PelkReader *rd, uint32_t first_free, uint32_t count, uint32_t top, uint32_t entries,
                         uint8_t *marks, uint32_t *chain, uint32_t chain_max, uint32_t *links) {
    *links = 0;
    if (count > top)
        Report(rd, kWhyCountAboveTop, (unsigned long)count, (unsigned long)top);
    if (top >= PELK_FREE_END)
        Report(rd, kWhyTopAtEnd, (unsigned long)top);
    const uint32_t last = count > top ? count : top;
    if (last != 0 && last >= entries) {
        Report(rd, kWhyTableBeyondPages, (unsigned long)last, (unsigned long)(last / 256),
               (unsigned long)(entries / 256));
        if (count >= entries)
            count = entries ? entries - 1 : 0;
        if (top >= entries)
            top = entries ? entries - 1 : 0;
    }
    memset(marks, 0, count / 8 + 1);
    HandleList e;
    if (entries != 0 && ReadEntry(rd, 0, &e) && (VaBits(e.address) != 0 || e.length != 0 || e.free != 0))
        Report(rd, kWhyEntryZero);

    // The free chain: numbers within 1 to handle_count, none twice.
    int broken = 0;
    for (uint32_t n = first_free, prev = 0; n != PELK_FREE_END;) {
        if (n == 0 || n > count) {
            if (prev)
                Report(rd, kWhyLinkOutside, (unsigned long)prev, (unsigned long)n, (unsigned long)count);
            else
                Report(rd, kWhyHeadOutside, (unsigned long)n, (unsigned long)count);
            broken = 1;
            break;
        }
        if (marks[n / 8] & (1u << (n % 8))) {
            Report(rd, kWhyChainLoop, (unsigned long)n, (unsigned long)*links);
            broken = 1;
            break;
        }
        marks[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        if (chain && *links < chain_max)
            chain[*links] = n;
        ++*links;
        if (!ReadEntry(rd, n, &e))
            return 1;
        prev = n;
        n = e.free;
    }

    // Exactly the entries on the chain are marked free.
    for (uint32_t n = 1; n <= last && n < entries; n++) {
        if (!ReadEntry(rd, n, &e))
            break;
        if (n > count) {
            if (e.free != 0)
                Report(rd, kWhyLinkedBeyondCount, (unsigned long)n, (unsigned long)count,
                       (unsigned long)e.free);
        } else if (e.free != 0 && !broken && !(marks[n / 8] & (1u << (n % 8)))) {
            Report(rd, kWhyFreeOffChain, (unsigned long)n, (unsigned long)e.free);
        }
    }
    return broken;
}

int32_t PelkCheckLiteral(PelkReader *rd, Vaddress a, uint32_t limit, uint32_t line, int table) {
    uint8_t part[32];
    for (uint32_t at = a.offset; at < limit;) {
        const uint32_t n = limit - at < sizeof part ? limit - at : sizeof part;
        if (!rd->read(rd->ctx, a.id, a.index, at, n, part)) {
            Report(rd, kWhyLiteralUnread, (unsigned long)line, a.index);
            return -1;
        }
        const void *nul = memchr(part, 0, n);
        if (nul)
            return static_cast<int32_t>(at + static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - part));
        at += n;
    }
    if (table)
        Report(rd, kWhyPastChunk, (unsigned long)line, a.index, a.offset, (unsigned long)(limit - a.offset));
    else
        Report(rd, kWhyPastPage, (unsigned long)line, a.index, a.offset);
    return -1;
}

void PelkCheckLiteralPair(PelkReader *rd, const PelkLiteralSpan *p, const PelkLiteralSpan *q) {
    if (p->page != q->page)
        return;
    if (p->start == q->start)
        Report(rd, kWhySharedLiteral, (unsigned long)q->line, (unsigned long)q->page, (unsigned long)q->start,
               (unsigned long)p->line);
    else if (p->end >= q->start)
        Report(rd, kWhyRunsInto, (unsigned long)p->line, (unsigned long)p->page, (unsigned long)p->start,
               (unsigned long)q->line);
}

int PelkCheckArrayHeader(PelkReader *rd, const VLArray *hd, int bank, uint16_t block_size) {
    const int32_t bs = block_size;
    int sane = 1;
    if (hd->size <= 0 || hd->size > bs) {
        Report(rd, kWhyRecordSize, hd->size, block_size);
        sane = 0;
    } else if (hd->recl != bs - bs % hd->size) {
        Report(rd, kWhyRecl, hd->recl, (int)(bs - bs % hd->size), hd->size);
        sane = 0;
    }
    if (hd->npages <= 0) {
        Report(rd, kWhyNoPages, hd->npages);
        sane = 0;
    } else if (sane) {
        const uint16_t want =
            static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint64_t>(hd->size) * hd->nitems /
                                                        static_cast<uint32_t>(hd->recl)) +
                                  1);
        if (static_cast<uint16_t>(hd->npages) != want)
            Report(rd, kWhyPagesForItems, hd->npages, (unsigned long)hd->nitems, want);
    }
    if (hd->max != 0xffffffffu && hd->max > hd->nitems) {
        Report(rd, kWhyMaxAboveItems, (unsigned long)hd->max, (unsigned long)hd->nitems);
        sane = 0;
    }
    if (hd->bank_id != bank)
        Report(rd, kWhyArrayBank, hd->bank_id, bank);
    return sane;
}

int PelkCheckPageList(PelkReader *rd, const uint16_t *plist, uint32_t n, uint32_t bank_pages,
                      uint32_t header_page, uint32_t list_page) {
    uint8_t seen[kPelkMaxPages / 8];
    memset(seen, 0, sizeof seen);
    int sane = 1;
    for (uint32_t i = 0; i < n; i++) {
        const uint16_t p = plist[i];
        if (p == PELK_PAGE_UNUSED)
            continue;
        if (p >= bank_pages || p >= kPelkMaxPages) {
            Report(rd, kWhyListBeyond, (unsigned long)i, p, (unsigned long)bank_pages);
            sane = 0;
            continue;
        }
        if (seen[p / 8] & (1u << (p % 8))) {
            uint32_t first = 0;
            while (plist[first] != p)
                first++;
            Report(rd, kWhyListShared, (unsigned long)first, (unsigned long)i, p);
            sane = 0;
            continue;
        }
        seen[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        if (p == header_page || p == list_page) {
            Report(rd, kWhyListOnHeader, (unsigned long)i, p);
            sane = 0;
        }
    }
    return sane;
}

int PelkCheckTableHandle(PelkReader *rd, const char *what, uint32_t h, int bank, uint32_t count,
                         uint32_t bank_pages, uint16_t block_size, Vaddress *a, uint16_t *length) {
    const uint32_t n = h & kNoBank;
    HandleList e;
    if (static_cast<int>(h >> 29) != bank)
        Report(rd, kWhyHandleBank, what, (unsigned long)h, (unsigned long)(h >> 29), bank);
    else if (n == 0 || n > count)
        Report(rd, kWhyHandleNumber, what, (unsigned long)n, (unsigned long)count);
    else if (!ReadEntry(rd, n, &e))
        Report(rd, kWhyEntryUnread, what, (unsigned long)n);
    else {
        *a = e.address;
        *length = e.length;
        if (e.free != 0)
            Report(rd, kWhyHandleFree, what, (unsigned long)n);
        else if (a->id != static_cast<uint32_t>(bank))
            Report(rd, kWhyEntryBank, what, (unsigned long)n, a->id, bank);
        else if (a->index >= bank_pages || a->offset + static_cast<uint32_t>(e.length) > block_size)
            Report(rd, kWhyChunkOutside, what, (unsigned long)n, a->index, a->offset, e.length);
        else
            return 1;
    }
    return 0;
}

int PelkCheckEntryChunk(PelkReader *rd, uint32_t n, const HandleList *e, uint32_t bank_pages,
                        uint16_t block_size) {
    const Vaddress a = e->address;
    const uint16_t length = e->length;
    if (length == 0)
        return 1;
    if (a.id == 0)
        Report(rd, kWhyChunkInSystem, (unsigned long)n, length);
    else if (a.index >= bank_pages)
        Report(rd, kWhyChunkBeyond, (unsigned long)n, a.index, (unsigned long)bank_pages, a.id);
    else if (a.offset + static_cast<uint32_t>(length) > block_size)
        Report(rd, kWhyChunkCrosses, (unsigned long)n, a.offset, length, block_size);
    else
        return 1;
    return 0;
}

int PelkCheckFirstObject(PelkReader *rd, Vaddress a, uint16_t length) {
    if (!a.vl)
        Report(rd, kWhyFirstNotArray);
    if (length < sizeof(VLArray)) {
        Report(rd, kWhyFirstShort, length, (unsigned long)sizeof(VLArray));
        return 0;
    }
    return 1;
}

int PelkCheckPageListRoom(PelkReader *rd, int32_t npages, uint32_t room) {
    if (npages <= 0)
        return 1;
    const uint64_t bytes = static_cast<uint64_t>(npages) * 2;
    if (bytes <= room)
        return 1;
    Report(rd, kWhyListRoom, npages, (unsigned long)bytes, (unsigned long)room);
    return 0;
}

static const char kWhyLine[] = "line %lu: ";
static const char kWhyNullHandle[] = "line %lu: null handle";
static const char kWhyLiteralOutside[] = "line %lu: literal at page %u offset %u outside the bank's pages";

int PelkCheckLineLiteral(PelkReader *rd, uint32_t h, int bank, int table, uint32_t count, uint32_t bank_pages,
                         uint16_t block_size, uint32_t line, PelkLiteralSpan *span) {
    char what[24];
    snprintf(what, sizeof what, kWhyLine, (unsigned long)line);
    Vaddress a = VaOf(h);
    uint32_t limit = block_size;
    if (h == 0) {
        Report(rd, kWhyNullHandle, (unsigned long)line);
        return 0;
    }
    if (table) {
        uint16_t len = 0;
        if (!PelkCheckTableHandle(rd, what, h, bank, count, bank_pages, block_size, &a, &len))
            return 0;
        limit = static_cast<uint32_t>(a.offset) + len;
    } else if (a.id != static_cast<uint32_t>(bank)) {
        Report(rd, kWhyHandleBank, what, (unsigned long)h, (unsigned long)a.id, bank);
        return 0;
    } else if (a.index >= bank_pages || a.offset >= block_size) {
        Report(rd, kWhyLiteralOutside, (unsigned long)line, a.index, a.offset);
        return 0;
    }
    const int32_t nul = PelkCheckLiteral(rd, a, limit, line, table);
    if (nul < 0)
        return 0;
    span->page = a.index;
    span->start = a.offset;
    span->end = static_cast<uint32_t>(nul);
    span->line = line;
    return 1;
}

// ---- Invariant check ---------------------------------------------------------------

const char *PelkCheckBank(const memory_pelk *tpelk) {
    if (!tpelk)
        return "no descriptor";
    const memory_pelk *b = tpelk;
    if (!b->file_page_list || !b->page_buffer || !b->page_weight || !b->mem_index || !b->page_locks)
        return "a page table is missing";
    if (b->mem_pages_used < 0 || static_cast<uint16_t>(b->mem_pages_used) > b->n_mem_pages)
        return "mem_pages_used outside 0 to n_mem_pages";
    if (b->n_file_pages <= 0)
        return "n_file_pages is not positive";
    const bool has_pages = b->next.index != 0xfff || HoldsLastPage(b);
    if (has_pages && b->next.index >= static_cast<uint16_t>(b->n_file_pages))
        return "next.index at or beyond n_file_pages";
    if (b->avail < 0 || b->avail > b->block_size)
        return "avail outside 0 to block_size";
    if (!has_pages && b->avail != 0)
        return "avail nonzero in a bank without pages";
    if (b->block_size < 32768 && b->next.offset + b->avail > b->block_size)
        return "next.offset + avail beyond block_size";
    for (int16_t i = 0; i < b->mem_pages_used; i++) {
        if (!b->page_buffer[i])
            return "a used buffer has no memory";
        const uint16_t v = b->mem_index[i];
        if (v == kNoPage) {
            if (b->page_locks[i] != 0)
                return "a free buffer holds locks";
            continue;
        }
        if (v >= static_cast<uint16_t>(b->n_file_pages))
            return "a buffer holds a page beyond the page table";
        const uint16_t e = b->file_page_list[v];
        if (e & PELK_PAGE_OUT)
            return "a buffer's page entry says it is in no buffer";
        if ((e & PELK_PAGE_SLOT) != static_cast<uint16_t>(i))
            return "a buffer's page entry names another buffer";
        if (!has_pages || v > b->next.index)
            return "a buffer holds a page the bank has not added";
    }
    for (uint16_t i = b->mem_pages_used; i < b->n_mem_pages; i++)
        if (b->page_buffer[i])
            return "a buffer beyond mem_pages_used has memory";
    for (int16_t v = 0; v < b->n_file_pages; v++) {
        const uint16_t e = b->file_page_list[v];
        if (e & PELK_PAGE_OUT)
            continue;
        const uint16_t buf = e & PELK_PAGE_SLOT;
        if (buf >= static_cast<uint16_t>(b->mem_pages_used))
            return "a resident page names an unallocated buffer";
        if (b->mem_index[buf] != static_cast<uint16_t>(v))
            return "a resident page names a buffer holding another";
    }
    return nullptr;
}

void PelkCoreReset(void) {
    for (auto &b : pelk)
        b = nullptr;
    for (auto &n : free_buffers)
        n = kUnknownFree;
    cp = 1;
    swap_path = empty_path;
    swap_file_mode = 0666;
    write_page = DiskWritePage;
    read_page = DiskReadPage;
    ext_flush_pages = nullptr;
    ext_clean_up = nullptr;
    ext_init = 0;
    zsave_file = 0;
    handle_count = 0;
    ForgetLockChanges();
    memset(last_page, 0, sizeof last_page);
    memset(last_index, 0, sizeof last_index);
    memset(ipage, 0, sizeof ipage);
    memset(short_list, 0, sizeof short_list);
    memset(short_page, 0, sizeof short_page);
#ifdef PELK_DEBUG
    hdl_offset_shift = 1;
    top_handle = 0;
    handle_first_free = 0;
#endif
}
