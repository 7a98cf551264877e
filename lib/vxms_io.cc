// vxms_io.cc - the XMS page store: a bank's evicted pages kept in extended
// memory in front of its swap file, a write-back store that reaches the swap
// file only when the bank is flushed.
//
// A bank's extended memory is a list of 200 KB blocks (`group`), of which the
// first 200000 bytes are used. Pages get numbers from 1 upward as they are
// given a place, and the number alone fixes the place:
//
//   block 0   [ scratch | n = 1 | n = 2 | ... | n = ppb-1 ]
//   block 1   [ n = ppb | n = ppb+1 | ...                 ]   ppb = pages_per_block
//   ...                                                       = 200000 / block_size
//
//   number n: block n / ppb, byte (n % ppb) * block_size
//
// Number 0 is the scratch place: the page-by-page flush (the DOS build's,
// and a read-only bank's) saves page buffer 0 there while it borrows that
// buffer, and the exhausted store parks a victim's contents there (below).
//
// Page entries, as this store reads and writes them:
//
//   0x7fff, 0x4000 + x   not resident; contents in the swap file
//   s                    resident in buffer s; no place
//   0x8000 + s           resident in buffer s; its place is paged_in[s]
//   0xC000 + n           not resident; its latest contents are at place n
//
// After a flush that keeps places the entries read 0x4000 + n and ext_rec is
// null while the record is put aside (Park and Unpark, below).
//
// Invariants, after every call:
//   - no two entries own the same place;
//   - an entry 0xC000 + n names a place that holds the page's latest contents;
//   - kill_xms is set only while no entry of the bank has bit 15.
//
// The exhausted store. Once a block request fails (or a bank reaches 255
// blocks or number 16383), a page without a place that is written out takes
// the place of a victim: the first entry with bit 15 in an upward scan, with
// wrap-around, from a pseudo-random page. A resident victim just loses bit
// 15 (its buffer holds its latest contents). A victim held only in extended
// memory is copied to the scratch place first; once its place holds the new
// page, XMS_Write0 takes the copy through the freed buffer to the victim's
// own position in the swap file and sets its entry to 0x7fff. In a read-only
// bank nothing is copied: the swap file's version is the one that counts.
// When the scan finds no victim, kill_xms is set and the bank uses the swap
// file alone. Reads take no victim: a page without a place comes from the
// swap file.
//
// Move results are examined: a move into extended memory that fails sends
// the page to the swap file instead; a move out of it that fails would lose
// the page, so it ends the program. A bank with an odd block_size uses the
// swap file alone, since the driver moves even byte counts only.
//
// The handle list is enlarged before the block request that needs the room,
// not after it succeeds: a guarded reallocation that fails leaves through the
// recovery point, and a block obtained just before would be lost to the
// driver. A bank attached again in the same run gets a fresh record; one left
// from its earlier use (a detach releases it, but a bank may be set up
// again without one) is released first.
//
// Every write-back that reaches extended memory is stored, changed or not: a
// move costs less than fingerprinting the page twice. Only write-backs that
// go to the swap file may be skipped (vdisk_io.cc).
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dosmem.h"
#include "pelkint.h"

namespace {

const int32_t kBlockBytes = 200000; // bytes used of each block
const uint16_t kBlockKB = 200;      // size of each block request
const int16_t kGroupStep = 5;       // the handle list grows 5 entries at a time
const uint8_t kMaxBlocks = 255;     // group_count and block indexes are 8 bits
const int16_t kMaxNumber = 0x3fff;  // numbers live in 14 bits of an entry
const uint16_t kInPlace = 0xc000;   // entry bits: not resident, owns a place

} // namespace

// ---- Module state ----------------------------------------------------------

Ext_Xms *xms_rec;            // record of the bank being served
XMM_Move xms_move;           // the one descriptor of every move
int16_t xms_page_number;     // number of the page being served
uint8_t xms_block_index;     // its block
int32_t xms_block_offset;    // its byte offset in the block
uint8_t in_xms;              // the page being served owned a place on entry
static int32_t seed = 31957; // XMS victim search: state of the pseudo-random start

static uint8_t xms_serving_write; // XMS_GetPage serves XMS_WritePage
static uint8_t xms_no_place;      // the page being written gets no place this time
static int16_t xms_victim = -1;   // page whose contents wait in the scratch place, or -1
static uint8_t xms_move_registered;

void XMS_GetPage(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index);
static void XmsRelease(memory_pelk *bank);
static void Unpark(memory_pelk *bank);
void XMS_Write0(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index);

// ---- Moves -------------------------------------------------------------------

// The debug configuration refuses a move whose addresses cannot be right (a
// block handle of 0, a null buffer).
static inline void XmsCheckAddress(const char *where) {
#ifdef PELK_DEBUG
    XMM_Move m = xms_move;
    if (m.SourceOffset + m.SourceHandle == 0 || m.DestOffset + m.DestHandle == 0 ||
        static_cast<uint16_t>(m.SourceHandle + m.DestHandle) == 0) {
        PelkFail("!!! XMS error - invalid address in %s.\n", where);
    }
#else
    (void)where;
#endif
}

// Moves xms_move.Length bytes; true when the driver reports success.
static bool XmsMove(uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof, const char *where) {
    xms_move.SourceHandle = sh;
    xms_move.SourceOffset = so;
    xms_move.DestHandle = dh;
    xms_move.DestOffset = dof;
    XmsCheckAddress(where);
    return XMM_MoveExtended(&xms_move) > 0;
}

// A move whose failure would lose a page's contents.
static void XmsMoveOrDie(uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof, const char *where) {
    if (XmsMove(sh, so, dh, dof, where))
        return;
    PelkFail("!!! XMS error - move failed in %s.\n", where);
}

#if PELK_HAS_FAR_GENERATION
// Where the platform looks far addresses up in a registry, the ones found
// for page buffers are kept (direct-mapped by the buffer's address) until
// the registry changes.
struct FarMemo {
    const uint8_t *p;
    uint32_t far;
};
static FarMemo far_memo[1024];
static uint32_t far_memo_generation;

static uint32_t BufferFar(const memory_pelk *bank, int16_t v) {
    const uint8_t *p = bank->page_buffer[v];
    const uint32_t g = dos_far_generation();
    if (g != far_memo_generation) {
        memset(far_memo, 0, sizeof far_memo);
        far_memo_generation = g;
    }
    FarMemo &m = far_memo[(reinterpret_cast<uintptr_t>(p) >> 4) & 1023];
    if (m.p != p || !p) {
        m.p = p;
        m.far = dos_far_address(p);
    }
    return m.far;
}
#else
static uint32_t BufferFar(const memory_pelk *bank, int16_t v) {
    return dos_far_address(bank->page_buffer[v]);
}
#endif

static uint16_t BlockHandle(const Ext_Xms *rec, uint8_t block) {
    return static_cast<uint16_t>(rec->group[block]);
}

// Block and offset of number n.
static void XmsLocate(const memory_pelk *bank, int16_t n) {
    int16_t ppb = xms_rec->pages_per_block;
    xms_block_index = static_cast<uint8_t>(n / ppb);
    xms_block_offset = static_cast<int32_t>(n % ppb) * bank->block_size;
}

// ---- Set-up ------------------------------------------------------------------

uint8_t XMS_Init(void) {
    if (!xms_move_registered)
        xms_move_registered = dos_far_register(&xms_move, sizeof xms_move) != 0;
    if (XMM_Installed() == 0)
        return 0;
    uint32_t a20 = static_cast<uint32_t>(XMM_QueryA20());
    if ((a20 >> 24) == 0x81)
        return 0; // a VDISK device owns extended memory
    write_page = XMS_WritePage;
    read_page = XMS_ReadPage;
    ext_flush_pages = XMS_Flush;
    ext_clean_up = XMS_Cleanup;
    ext_init = 1;
    return 1;
}

void XMS_Init_Bank(memory_pelk *bank) {
    // A descriptor used before in this run may still hold the record of
    // its earlier use.
    Unpark(bank);
    if (bank->ext_rec)
        XmsRelease(bank);
    Ext_Xms *rec = static_cast<Ext_Xms *>(Qalloc(sizeof(Ext_Xms)));
    bank->ext_rec = rec; // first, so that XMS_Cleanup finds a half-built record
    xms_rec = rec;
    rec->ext_top = kBlockBytes;
    rec->pages_per_block = static_cast<int16_t>(kBlockBytes / bank->block_size);
    rec->paged_in = static_cast<int16_t *>(Qalloc(static_cast<int16_t>(bank->n_mem_pages * 2)));
    rec->last_page = 0;
    rec->xms_avail = 1;
    rec->group = static_cast<int16_t *>(Qalloc(kGroupStep * 2));
    if (bank->block_size & 1)
        rec->kill_xms = 1;
}

// ---- Places ------------------------------------------------------------------

// Exhausted store: gives the page being written the place of a victim, or
// sets kill_xms when no page owns a place.
static void XmsTakeVictim(memory_pelk *bank) {
    uint16_t *entries = bank->file_page_list;
    const int16_t n_pages = bank->n_file_pages;
    seed = seed * 29733 % 27359;                                // XMS victim search: next pseudo-random start
    const int16_t start = static_cast<int16_t>(seed % n_pages); // XMS victim search start
    int16_t w = start;
    while (!(entries[w] & PELK_PAGE_INXMS)) {
        w = static_cast<int16_t>(w + 1 == n_pages ? 0 : w + 1);
        if (w == start) {
            xms_rec->kill_xms = 1; // no page's contents live in extended memory alone
            return;
        }
    }
    uint16_t e = entries[w];
    int16_t n;
    if (e & PELK_PAGE_OUT) {
        n = static_cast<int16_t>(e & PELK_PAGE_SLOT);
        if (bank->access_flag == 1) {
            XmsLocate(bank, n);
            if (!XmsMove(BlockHandle(xms_rec, xms_block_index), static_cast<uint32_t>(xms_block_offset),
                         BlockHandle(xms_rec, 0), 0, "XMS_GetPage")) {
                xms_no_place = 1; // the victim keeps its place; this page goes to the swap file
                return;
            }
            xms_victim = w;
        } else {
            entries[w] = PELK_PAGE_UNUSED;
        }
    } else {
        n = xms_rec->paged_in[e & PELK_PAGE_SLOT];
        entries[w] = static_cast<uint16_t>(e & PELK_PAGE_SLOT);
    }
    xms_page_number = n;
    XmsLocate(bank, n);
}

// Finds the place of page fpage_index (in buffer vpage_index), or hands out
// the next number. Leaves it in xms_page_number, xms_block_index and
// xms_block_offset; in_xms says whether the page owned a place on entry.
void XMS_GetPage(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index) {
    Ext_Xms *rec = xms_rec = bank->ext_rec;
    const uint16_t bs = bank->block_size;
    const uint16_t entry = bank->file_page_list[fpage_index];
    in_xms = (entry & PELK_PAGE_INXMS) ? 1 : 0;
    xms_move.Length = bs;
    xms_no_place = 0;
    xms_victim = -1;

    if (rec->xms_avail == 1 && in_xms == 0) {
        if (rec->last_page >= kMaxNumber) {
            rec->xms_avail = 0; // no number left: as if a block request failed
        } else {
            int32_t newsize = rec->ext_top + bs;
            if (newsize > kBlockBytes) {
                // The list grows before the request, so that a failed
                // allocation cannot strand a block.
                if (rec->group_count != 0 && rec->group_count % kGroupStep == 0 &&
                    rec->group_count < kMaxBlocks)
                    rec->group = static_cast<int16_t *>(
                        Qrealloc(rec->group, static_cast<int16_t>((rec->group_count + kGroupStep) * 2)));
                int32_t r = rec->group_count >= kMaxBlocks ? -1 : XMM_AllocateExtended(kBlockKB);
                if (r < 0) {
                    rec->xms_avail = 0;
                } else {
                    rec->group[rec->group_count] = static_cast<int16_t>(r & 0xffff);
                    rec->group_count++;
                    rec->ext_top = rec->last_page == 0 ? bs : 0; // block 0 starts with the scratch place
                }
            }
            if (rec->xms_avail == 1) {
                rec->last_page++;
                xms_page_number = rec->last_page;
            }
            rec->ext_top += bs;
        }
    } else if (in_xms == 1) {
        xms_page_number = (entry & PELK_PAGE_OUT) ? static_cast<int16_t>(entry & PELK_PAGE_SLOT)
                                                  : rec->paged_in[vpage_index];
    }
    XmsLocate(bank, xms_page_number);

    if (rec->xms_avail == 1)
        return;
    if (rec->group_count == 0) {
        rec->kill_xms = 1; // not even the first block was obtained
        return;
    }
    if (in_xms == 1 || !xms_serving_write)
        return;
    XmsTakeVictim(bank);
}

// ---- Places the swap file agrees with ---------------------------------------
//
// A writable bank keeps its extended memory across a flush: the flush writes
// every page held only there to the swap file and leaves its place as it
// is, so later faults still find it in extended memory (the record is put
// aside meanwhile, see Park below). The pages whose place holds what the
// swap file holds are marked clean (a bit per page, made at the first flush
// that keeps places); the next flush writes only the others. Every store
// into a place clears its page's mark.
//
// A read-only bank stores nothing, here as in the swap file: its evicted
// page takes no place, and a place it owns keeps what was stored there, so
// that results are the same with and without extended memory.

namespace {

// The marks of a bank (pelk_side[id].clean), made when it has none.
uint8_t *MakeMarks(const memory_pelk *bank) {
    uint8_t *&bits = pelk_side[PelkBankOf(bank) & 7].clean;
    if (!bits) {
        bits = static_cast<uint8_t *>(Qalloc(kPelkMaxPages / 8));
        memset(bits, 0, kPelkMaxPages / 8);
    }
    return bits;
}

inline uint8_t *MarksOf(const memory_pelk *bank) {
    return pelk_side[PelkBankOf(bank) & 7].clean;
}

void ForgetMarks(const memory_pelk *bank) {
    uint8_t *&bits = pelk_side[PelkBankOf(bank) & 7].clean;
    Qfree(bits);
    bits = nullptr;
}

inline bool IsClean(const uint8_t *bits, uint16_t page) {
    return bits && page < kPelkMaxPages && (bits[page >> 3] & (1u << (page & 7)));
}

inline void SetClean(uint8_t *bits, uint16_t page, bool clean) {
    if (!bits || page >= kPelkMaxPages)
        return;
    if (clean)
        bits[page >> 3] = static_cast<uint8_t>(bits[page >> 3] | (1u << (page & 7)));
    else
        bits[page >> 3] = static_cast<uint8_t>(bits[page >> 3] & ~(1u << (page & 7)));
}

} // namespace

// ---- Page I/O hooks ------------------------------------------------------------

void XMS_WritePage(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index) {
    Unpark(bank);
    xms_rec = bank->ext_rec;
    if (!xms_rec || xms_rec->kill_xms) {
        DiskWritePage(bank, fpage_index, vpage_index);
        return;
    }
    if (bank->access_flag != 1) {
        // A read-only bank stores nothing, in extended memory as in the swap
        // file: the buffer's changes go, and a place the page owns keeps
        // what was stored there, so that a later read finds what a bank
        // without extended memory would.
        const uint16_t entry = bank->file_page_list[fpage_index];
        if (entry & PELK_PAGE_INXMS)
            bank->file_page_list[fpage_index] =
                static_cast<uint16_t>(xms_rec->paged_in[vpage_index] + PELK_PAGE_INXMS);
        DiskWritePage(bank, fpage_index, vpage_index); // writes nothing; the buffer's note goes
        return;
    }
    xms_serving_write = 1;
    XMS_GetPage(bank, fpage_index, vpage_index);
    xms_serving_write = 0;
    if (xms_rec->kill_xms || xms_no_place) {
        DiskWritePage(bank, fpage_index, vpage_index);
        return;
    }
    if (!XmsMove(0, BufferFar(bank, vpage_index), BlockHandle(xms_rec, xms_block_index),
                 static_cast<uint32_t>(xms_block_offset), "XMS_WritePage")) {
        // The swap file takes the page; a place it owned is stale now. A
        // victim keeps its place, which the failed move left alone.
        bank->file_page_list[fpage_index] =
            static_cast<uint16_t>(bank->file_page_list[fpage_index] & ~PELK_PAGE_INXMS);
        DiskWritePage(bank, fpage_index, vpage_index);
        return;
    }
    bank->file_page_list[fpage_index] = static_cast<uint16_t>(xms_page_number + PELK_PAGE_INXMS);
    SetClean(MarksOf(bank), static_cast<uint16_t>(fpage_index), false);
    PelkPageDrop(bank, vpage_index); // the buffer leaves the page
    if (xms_victim >= 0)
        XMS_Write0(bank, xms_victim, vpage_index);
}

void XMS_ReadPage(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index) {
    Unpark(bank);
    xms_rec = bank->ext_rec;
    if (!xms_rec || xms_rec->kill_xms) {
        DiskReadPage(bank, fpage_index, vpage_index);
        return;
    }
    XMS_GetPage(bank, fpage_index, vpage_index);
    if (xms_rec->kill_xms) {
        DiskReadPage(bank, fpage_index, vpage_index);
        return;
    }
    if (in_xms == 1)
        XmsMoveOrDie(BlockHandle(xms_rec, xms_block_index), static_cast<uint32_t>(xms_block_offset), 0,
                     BufferFar(bank, vpage_index), "XMS_ReadPage");
    else
        DiskReadPage(bank, fpage_index, vpage_index);
    xms_rec->paged_in[vpage_index] = xms_page_number;
}

// Takes the victim parked in the scratch place through buffer vpage_index to
// its position fpage_index in the swap file.
void XMS_Write0(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index) {
    xms_rec = bank->ext_rec;
    xms_move.Length = bank->block_size;
    XmsMoveOrDie(BlockHandle(xms_rec, 0), 0, 0, BufferFar(bank, vpage_index), "XMS_Write0");
    DiskWritePage(bank, fpage_index, vpage_index);
    bank->file_page_list[fpage_index] = PELK_PAGE_UNUSED;
}

#if PELK_FLUSH_RUNS
// The flush of a writable bank on this host: the pages to write come out of
// extended memory into a set of bounce buffers of its own, and each run of
// consecutive pages reaches the swap file in one call. False (nothing done)
// when the buffers can't be had; the page-by-page flush then runs.
static bool XmsFlushRuns(memory_pelk *bank, uint8_t *clean) {
    const uint32_t kRunPages = 64;
    const uint16_t bs = bank->block_size;
    uint8_t *bufs[kRunPages];
    uint32_t far[kRunPages];
    uint32_t got = 0;
    for (; got < kRunPages; got++) {
        bufs[got] = static_cast<uint8_t *>(malloc(bs));
        far[got] = bufs[got] ? dos_far_register(bufs[got], bs) : 0;
        if (!far[got]) {
            free(bufs[got]);
            break;
        }
    }
    const bool ok = got == kRunPages;
    uint16_t *entries = bank->file_page_list;
    const int16_t n_pages = ok ? bank->n_file_pages : 0;
    for (int16_t i = 0; i < n_pages;) {
        if ((entries[i] & kInPlace) != kInPlace || IsClean(clean, static_cast<uint16_t>(i))) {
            i++;
            continue;
        }
        const int16_t first = i;
        uint32_t n = 0;
        for (; i < n_pages && n < kRunPages && (entries[i] & kInPlace) == kInPlace &&
               !IsClean(clean, static_cast<uint16_t>(i));
             i++, n++) {
            XmsLocate(bank, static_cast<int16_t>(entries[i] & PELK_PAGE_SLOT));
            XmsMoveOrDie(BlockHandle(xms_rec, xms_block_index), static_cast<uint32_t>(xms_block_offset), 0,
                         far[n], "XMS_Flush loc 2");
        }
        DiskWriteRun(bank, first, static_cast<int16_t>(n), reinterpret_cast<const void *const *>(bufs));
        for (int16_t k = first; k < i; k++)
            SetClean(clean, static_cast<uint16_t>(k), true);
    }
    for (uint32_t k = 0; k < got; k++) {
        dos_far_unregister(bufs[k]);
        free(bufs[k]);
    }
    return ok;
}
#endif

void XMS_Flush(memory_pelk *bank) {
    Unpark(bank);
    xms_rec = bank->ext_rec;
    if (!xms_rec || xms_rec->group_count == 0)
        return;
    // A read-only bank writes nothing: its extended memory goes, so that the
    // changes made in it are dropped with the buffers'.
    const bool keep = bank->access_flag == 1;
    uint8_t *clean = keep ? MakeMarks(bank) : nullptr;
    xms_move.Length = bank->block_size;
#if PELK_FLUSH_RUNS
    if (keep && XmsFlushRuns(bank, clean))
        return;
#endif
    const uint16_t scratch = BlockHandle(xms_rec, 0);
    const uint32_t buf0 = BufferFar(bank, 0);
    XmsMoveOrDie(0, buf0, scratch, 0, "XMS_Flush loc 1");
    uint16_t *this_page = bank->file_page_list;
    for (int16_t i = 0; i < bank->n_file_pages; i++, this_page++) {
        if ((*this_page & kInPlace) != kInPlace || IsClean(clean, static_cast<uint16_t>(i)))
            continue;
        XmsLocate(bank, static_cast<int16_t>(*this_page & PELK_PAGE_SLOT));
        XmsMoveOrDie(BlockHandle(xms_rec, xms_block_index), static_cast<uint32_t>(xms_block_offset), 0, buf0,
                     "XMS_Flush loc 2");
        DiskWritePage(bank, i, 0);
        if (keep)
            SetClean(clean, static_cast<uint16_t>(i), true);
        else
            *this_page = static_cast<uint16_t>(*this_page & ~PELK_PAGE_INXMS);
    }
    XmsMoveOrDie(scratch, 0, 0, buf0, "XMS_Flush loc 3");
    if (!keep)
        XMS_Cleanup(bank);
}

uint16_t XMS_KeepPlace(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index) {
    Ext_Xms *rec = xms_rec = bank->ext_rec;
    const uint16_t entry = bank->file_page_list[fpage_index];
    if (!rec || rec->kill_xms || bank->access_flag != 1 || !(entry & PELK_PAGE_INXMS) ||
        (entry & PELK_PAGE_OUT))
        return static_cast<uint16_t>((entry & ~PELK_PAGE_INXMS) | PELK_PAGE_OUT);
    const int16_t n = rec->paged_in[vpage_index];
    XmsLocate(bank, n);
    xms_move.Length = bank->block_size;
    if (!XmsMove(0, BufferFar(bank, vpage_index), BlockHandle(rec, xms_block_index),
                 static_cast<uint32_t>(xms_block_offset), "XMS_KeepPlace"))
        return static_cast<uint16_t>((entry & ~PELK_PAGE_INXMS) |
                                     PELK_PAGE_OUT); // the place is stale: dropped
    SetClean(MakeMarks(bank), static_cast<uint16_t>(fpage_index), true);
    return static_cast<uint16_t>(n + kInPlace);
}

// ---- Release -------------------------------------------------------------------

// ---- A record put aside by a flush ------------------------------------------
//
// The flush of a writable bank ends as the design's does where a caller can
// see it: every page not resident has the entry 0x4000 + n and the bank has
// no ext_rec. The record and its blocks are kept aside (pelk_side[id].parked)
// with the clean marks, which then name exactly the pages whose place holds
// what the swap file holds; the first page transfer of the bank takes the
// record back and gives those pages their places again, so that faults still
// find them in extended memory.

static void Park(memory_pelk *bank) {
    Ext_Xms *rec = bank->ext_rec;
    PelkBankSide &side = pelk_side[PelkBankOf(bank) & 7];
    if (!rec || rec->group_count == 0 || side.parked)
        return; // a record without blocks stays in place
    uint8_t *clean = MakeMarks(bank);
    uint16_t *entries = bank->file_page_list;
    for (int16_t i = 0; i < bank->n_file_pages; i++) {
        const bool placed = (entries[i] & kInPlace) == kInPlace;
        SetClean(clean, static_cast<uint16_t>(i), placed);
        if (placed)
            entries[i] = static_cast<uint16_t>(entries[i] & ~PELK_PAGE_INXMS);
    }
    side.parked = rec;
    bank->ext_rec = nullptr;
    if (xms_rec == rec)
        xms_rec = nullptr;
}

static void Unpark(memory_pelk *bank) {
    PelkBankSide &side = pelk_side[PelkBankOf(bank) & 7];
    if (!side.parked || bank->ext_rec)
        return;
    bank->ext_rec = side.parked;
    side.parked = nullptr;
    uint8_t *clean = side.clean;
    uint16_t *entries = bank->file_page_list;
    const int16_t n = bank->n_file_pages < static_cast<int16_t>(kPelkMaxPages)
                          ? bank->n_file_pages
                          : static_cast<int16_t>(kPelkMaxPages);
    for (int16_t i = 0; clean && i < n; i++) {
        if (!IsClean(clean, static_cast<uint16_t>(i)))
            continue;
        const uint16_t e = entries[i];
        if ((e & kInPlace) == PELK_PAGE_OUT && e != PELK_PAGE_UNUSED)
            entries[i] = static_cast<uint16_t>(e | PELK_PAGE_INXMS);
        else
            SetClean(clean, static_cast<uint16_t>(i), false); // added since, or given up: the place is stale
    }
}

// ---- Release -------------------------------------------------------------------

static void FreeRecord(Ext_Xms *rec) {
    for (uint8_t j = 0; j < rec->group_count; j++)
        XMM_FreeExtended(static_cast<uint16_t>(rec->group[j]));
    if (rec->group)
        Qfree(rec->group);
    if (rec->paged_in)
        Qfree(rec->paged_in);
    Qfree(rec);
    if (xms_rec == rec)
        xms_rec = nullptr;
}

static void ReleaseParked(int id) {
    PelkBankSide &side = pelk_side[id & 7];
    if (side.parked)
        FreeRecord(side.parked);
    side.parked = nullptr;
}

static void XmsRelease(memory_pelk *bank) {
    Ext_Xms *rec = bank->ext_rec;
    ForgetMarks(bank);
    FreeRecord(rec);
    bank->ext_rec = nullptr;
}

void PelkXmsOnSlot(int id, int kind) {
    switch (kind) {
    case PELK_SLOT_EMPTIED: // the flush has ended
        if (pelk[id & 7])
            Park(pelk[id & 7]);
        break;
    case PELK_SLOT_FILE: // marks compare the places with the swap file: another file, or none
    case PELK_SLOT_DROPPED:
        ReleaseParked(id);
        Qfree(pelk_side[id & 7].clean);
        pelk_side[id & 7].clean = nullptr;
        break;
    default:
        break;
    }
}

void XMS_Cleanup(memory_pelk *bank) {
    if (bank) {
        ReleaseParked(PelkBankOf(bank));
        if (bank->ext_rec)
            XmsRelease(bank);
        return;
    }
    for (uint8_t i = 0; i < 8; i++) {
        ReleaseParked(i);
        if (pelk[i] && pelk[i]->ext_rec)
            XmsRelease(pelk[i]);
    }
}

void PelkXmsStoreReset(void) {
    xms_rec = nullptr;
    for (PelkBankSide &side : pelk_side)
        side.clean = nullptr, side.parked = nullptr; // the heap they lived in is gone with the banks
    memset(&xms_move, 0, sizeof xms_move);
    xms_page_number = 0;
    xms_block_index = 0;
    xms_block_offset = 0;
    in_xms = 0;
    seed = 31957;
    xms_serving_write = 0;
    xms_no_place = 0;
    xms_victim = -1;
    xms_move_registered = 0; // registering again is harmless; the platform may have been reset
    write_page = DiskWritePage;
    read_page = DiskReadPage;
    ext_flush_pages = nullptr;
    ext_clean_up = nullptr;
    ext_init = 0;
}
