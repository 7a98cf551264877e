// vdisk_io.cc - swap-file page I/O. Page p of a bank lives at byte
// p * block_size of its swap file, raw, with no holes: writing past the end
// first fills every page between the old end and the new page.
//
// Every transfer is checked: a failed or short write, or a failed read, ends
// the program with a message naming the bank, the page and the file, since
// carrying on would lose data. A read that meets the end of the file (a page
// the file never received) zero-fills the rest of the buffer.
//
// Unchanged pages are not written back to the swap file. A page read in
// full from its place is noted with a fingerprint of the buffer, and its
// write-back from that buffer is skipped while the buffer's bytes still have
// that fingerprint: the place holds them already. A note lives only while its
// buffer holds its page: the write-back that empties the buffer drops it,
// stored or not. What keeps every note true:
//   - only full reads of a page at or below top_write are noted: above it
//     the file holds no page of its own (gap filling rewrites those places,
//     and a page the file never reached must be written so the file grows);
//   - a place changes only by a write of its own page, which is resident in
//     the noted buffer, or by gap filling above top_write, which only grows;
//   - a new or truncated swap file, another file attached, or a released
//     bank forgets all notes of the bank (the slot's events, PelkDiskOnSlot).
// A page added to the bank arrives without a read, so its first write-back
// is always stored.
//
// On 64-bit hosts and on DOS the fingerprint of a read is also kept for the
// page's place (`place`, one per page, 0 for unknown), so that the next read
// of a place nobody has written since takes its note without hashing the
// page again; so is the fingerprint a write-back took of a changed page, for
// the place it is then stored in. A fault then hashes once (the victim's
// check), not twice. Every stored write clears the other places it writes
// (gap filling), a forgotten bank forgets them, and a swap file reopened (the
// switch to writing) drops them. Pages bound for extended memory are not
// noted: a move costs less than the two fingerprints that could save it, so the XMS page store stores every
// write-back it takes, and only the write-backs that reach the swap file are skipped.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdlib.h>
#include <string.h>

#include "pelk_caps.h"

// The fingerprint is never stored, so each platform may take its own hash
// (PELK_FINGERPRINT_BITS). The host's is the 64-bit XXH3. DOS takes the
// 32-bit XXH32: in 16-bit code it is a small fraction of XXH3's code, which
// works on 64-bit words there, and a changed page still matches its old
// fingerprint only once in 2^32.
#if PELK_FINGERPRINT_BITS == 32
#include "hash32.h"
#define PELK_FINGERPRINT(p, n) XXH32((p), (n), 0)
// There a hash costs as much as a 4 KB read, so DOS keeps the fingerprints
// of places too, in a table that grows with the pages read (4 bytes a page).
#define PELK_PLACE_CACHE 1
#define PELK_PLACE_STEP 64
#else
// 64-bit hosts keep the fingerprints of places (see above), whatever their
// processor and its vector unit.
#if __SIZEOF_POINTER__ == 8
#define PELK_PLACE_CACHE 1
#define PELK_PLACE_STEP 4096 // every place at once
#endif
// 64-bit x86 hosts also build the hash's AVX2 loop, used where the
// processor has it (the same hash, about twice as fast as the SSE2 loop);
// other builds have the portable loop alone.
#if defined(__x86_64__) && defined(__GNUC__)
#define PELK_HASH_AVX2 1
#define XXH_DISPATCH_AVX2 1
#define XXH_TARGET_AVX2 __attribute__((__target__("avx2")))
#define XXH_ACC_ALIGN 32 // the AVX2 loop keeps its accumulators in 32-byte words
#include <immintrin.h>
#endif
#define XXH_INLINE_ALL
#include <xxhash.h>
#define PELK_FINGERPRINT(p, n) XXH3_64bits((p), (n))
#endif

#include "counters.h"
#include "dosfile.h"
#include "pelkint.h"

// What a buffer was read from: page `page` of the swap file, whose bytes
// hash to `hash`.
#pragma pack(push, 1)
struct PelkPageNote {
    PelkFingerprint hash;
    uint16_t page;
};
#pragma pack(pop)

namespace {

const uint16_t kEmptyNote = 0xffff; // the page of a note that records nothing
const uint16_t kFirstNotes = 16;    // notes a bank gets at first; the table doubles from there

const uint32_t kPlaces = 4096; // a bank has at most 4096 pages

// The notes of the bank in one slot (pelk_side[id]: notes, one per buffer
// index below note_count, owned by the descriptor `owner`) and the
// fingerprints of its places below place_count (place, null when none are
// kept), valid for the swap file handle place_fd.
typedef PelkBankSide BankNotes;

uint8_t notes_made; // how many slots hold a table of notes: none, and no buffer has a note

#ifdef PELK_HASH_AVX2
XXH_TARGET_AVX2 uint64_t LongHashAvx2(const void *p, size_t n) {
    return XXH3_hashLong_64b_internal(p, n, XXH3_kSecret, sizeof(XXH3_kSecret), XXH3_accumulate_512_avx2,
                                      XXH3_scrambleAcc_avx2);
}
const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

PelkFingerprint PageHash(const memory_pelk *tpelk, int16_t buffer) {
    PELK_COUNT(hashes, 1);
    PELK_COUNT(hash_bytes, tpelk->block_size);
#ifdef PELK_HASH_AVX2
    if (has_avx2 && tpelk->block_size > XXH3_MIDSIZE_MAX)
        return LongHashAvx2(tpelk->page_buffer[buffer], tpelk->block_size);
#endif
    return PELK_FINGERPRINT(tpelk->page_buffer[buffer], tpelk->block_size);
}

void ReleaseNotes(BankNotes *n) {
    free(n->place);
    n->place = nullptr;
    n->place_count = 0;
    if (n->notes)
        notes_made--;
    Qfree(n->notes);
    n->notes = nullptr;
    n->note_count = 0;
    n->owner = nullptr;
}

// Places of the swap file open before: their fingerprints go.
void ReleasePlaces(BankNotes *n) {
    free(n->place);
    n->place = nullptr;
    n->place_count = 0;
}

// The notes of a bank. A slot that holds the notes of another descriptor
// (one dropped without being released) is emptied first.
BankNotes *NotesOf(const memory_pelk *tpelk) {
    BankNotes *n = &pelk_side[PelkBankOf(tpelk) & 7];
    if (n->owner != tpelk)
        ReleaseNotes(n);
    return n;
}

// The note of a buffer, or null when none is kept for it.
PelkPageNote *NoteOf(const memory_pelk *tpelk, int16_t buffer) {
    BankNotes *n = NotesOf(tpelk);
    if (buffer < 0 || static_cast<uint16_t>(buffer) >= n->note_count)
        return nullptr;
    PelkPageNote *note = &n->notes[buffer];
    return note->page == kEmptyNote ? nullptr : note;
}

// The fingerprint of page `page` just read into buffer `buffer`: the one
// kept for its place when there is one, else the buffer's, kept for the
// place from now on. The table is a cache: plain memory outside the
// library's heap, and when there is none the page is simply hashed.
#ifdef PELK_PLACE_CACHE
// Makes room in the place table for page `page`, PELK_PLACE_STEP places at
// a time; without memory the table stays as it was.
void PlacesGrow(const memory_pelk *tpelk, BankNotes *n, int16_t page) {
    uint32_t want = (static_cast<uint32_t>(page) / PELK_PLACE_STEP + 1) * PELK_PLACE_STEP;
    if (want > kPlaces)
        want = kPlaces;
    PelkFingerprint *grown =
        static_cast<PelkFingerprint *>(realloc(n->place, want * sizeof(PelkFingerprint)));
    if (!grown)
        return;
    memset(grown + n->place_count, 0, (want - n->place_count) * sizeof(PelkFingerprint));
    n->place = grown;
    n->place_count = static_cast<uint16_t>(want);
    n->place_fd = tpelk->swap_file;
}
#endif

// The fingerprint of page `page` just read into buffer `buffer`: the one
// kept for its place when there is one, else the buffer's, kept for the
// place from now on. The table is a cache: plain memory outside the
// library's heap, and when there is none the page is simply hashed.
PelkFingerprint PlaceHash(const memory_pelk *tpelk, BankNotes *n, int16_t buffer, int16_t page) {
#ifdef PELK_PLACE_CACHE
    if (n->place && n->place_fd != tpelk->swap_file) {
        free(n->place);
        n->place = nullptr;
        n->place_count = 0;
    }
    if (tpelk->access_flag == 1 && static_cast<uint32_t>(page) < kPlaces && page >= n->place_count)
        PlacesGrow(tpelk, n, page);
    if (n->place && page < n->place_count) {
        if (n->place[page] && tpelk->access_flag == 1)
            return n->place[page];
        const PelkFingerprint h = PageHash(tpelk, buffer);
        n->place[page] = tpelk->access_flag == 1 ? h : 0;
        return h;
    }
#else
    (void)n;
    (void)page;
#endif
    return PageHash(tpelk, buffer);
}

// Clears the fingerprints kept for pages first to last: their places are
// being written.
void PlacesWritten(const memory_pelk *tpelk, int32_t first, int32_t last) {
    BankNotes *n = NotesOf(tpelk);
    if (!n->place)
        return;
    for (int32_t i = first; i <= last; i++)
        if (static_cast<uint32_t>(i) < n->place_count)
            n->place[i] = 0;
}

// Page `page`'s place now holds bytes whose fingerprint is `hash` (0:
// unknown, nothing kept).
void PlaceStored(const memory_pelk *tpelk, int16_t page, PelkFingerprint hash) {
    BankNotes *n = NotesOf(tpelk);
    if (hash && n->place && n->place_fd == tpelk->swap_file && tpelk->access_flag == 1 && page >= 0 &&
        page < n->place_count)
        n->place[page] = hash;
}

// Notes that buffer `buffer` now holds page `page` as its place holds it.
void PelkPageNoteTake(const memory_pelk *tpelk, int16_t buffer, int16_t page) {
    if (buffer < 0 || page < 0)
        return;
    BankNotes *n = NotesOf(tpelk);
    if (static_cast<uint16_t>(buffer) >= n->note_count) {
        // The table grows as buffers are added: doubling, at least to this
        // buffer, at most to the bank's buffer count unless the buffer lies
        // beyond it.
        uint32_t want = n->note_count ? 2u * n->note_count : kFirstNotes;
        uint32_t most = tpelk->n_mem_pages > kFirstNotes ? tpelk->n_mem_pages : kFirstNotes;
        if (want > most)
            want = most;
        if (want <= static_cast<uint32_t>(buffer))
            want = static_cast<uint32_t>(buffer) + 1;
        PelkPageNote *grown = static_cast<PelkPageNote *>(PelkQallocN(want * sizeof(PelkPageNote)));
        if (n->note_count)
            memcpy(grown, n->notes, n->note_count * sizeof(PelkPageNote));
        for (uint32_t i = n->note_count; i < want; i++)
            grown[i].page = kEmptyNote;
        if (!n->notes)
            notes_made++;
        Qfree(n->notes);
        n->notes = grown;
        n->note_count = static_cast<uint16_t>(want);
        n->owner = tpelk;
    }
    PelkPageNote *note = &n->notes[buffer];
    note->hash = PlaceHash(tpelk, n, buffer, page);
    note->page = static_cast<uint16_t>(page);
}

// Whether the write-back of page `page` from buffer `buffer` to the swap
// file may be skipped: the buffer holds that page and still has the bytes it
// was read with. When the note is of that page it is dropped, since the
// buffer is leaving the page; a buffer lent for another page's transfer (the
// flush's bounce buffer) keeps its note. *seen gets the buffer's
// fingerprint when one was taken, else 0.
int PageUnchanged(const memory_pelk *tpelk, int16_t buffer, int16_t page, PelkFingerprint *seen) {
    *seen = 0;
    PelkPageNote *note = NoteOf(tpelk, buffer);
    if (!note || note->page != static_cast<uint16_t>(page))
        return 0;
    note->page = kEmptyNote;
    if (!pelk_skip_unchanged || tpelk->access_flag != 1 ||
        tpelk->mem_index[buffer] != static_cast<uint16_t>(page))
        return 0;
    *seen = PageHash(tpelk, buffer);
    return note->hash == *seen;
}

} // namespace

void PelkPageDrop(const memory_pelk *tpelk, int16_t buffer) {
    if (!notes_made) // as with extended memory, where pages are not noted
        return;
    PelkPageNote *note = NoteOf(tpelk, buffer);
    if (note)
        note->page = kEmptyNote;
}

void DiskWritePage(memory_pelk *tpelk, int16_t index, int16_t vpage_index) {
    // Read-only banks store nothing (the call drops the buffer's note).
    PelkFingerprint seen;
    if (PageUnchanged(tpelk, vpage_index, index, &seen) || tpelk->access_flag != 1) {
        PELK_COUNT(disk_skips, 1);
        return;
    }
    const uint16_t bs = tpelk->block_size;
    const uint8_t *buf = tpelk->page_buffer[vpage_index];
    int16_t start = static_cast<int16_t>(index - tpelk->top_write) > 1
                        ? static_cast<int16_t>(tpelk->top_write + 1)
                        : index;
    if (start < 0)
        PelkIoError("Can't write", tpelk, index, tpelk->full_name);
    PlacesWritten(tpelk, start, index);
    for (int32_t i = start; i <= index; i++) {
        uint32_t offset = static_cast<uint32_t>(i) * bs;
        PELK_COUNT(disk_writes, 1);
        if (dos_write_at(tpelk->swap_file, offset, buf, bs) != static_cast<int32_t>(bs))
            PelkIoError("Can't write", tpelk, static_cast<int16_t>(i), tpelk->full_name);
    }
    PlaceStored(tpelk, index, seen); // the place holds the bytes just fingerprinted
    if (tpelk->top_write < index)
        tpelk->top_write = index;
}

#if PELK_FLUSH_RUNS
void DiskWriteRun(memory_pelk *tpelk, int16_t first, int16_t count, const void *const *bufs) {
    if (tpelk->access_flag != 1 || count <= 0)
        return;
    const uint16_t bs = tpelk->block_size;
    const int16_t last = static_cast<int16_t>(first + count - 1);
    // The pages between the file's end and the run take the first page's
    // bytes, as DiskWritePage fills them.
    int16_t start = static_cast<int16_t>(first - tpelk->top_write) > 1
                        ? static_cast<int16_t>(tpelk->top_write + 1)
                        : first;
    if (start < 0)
        PelkIoError("Can't write", tpelk, first, tpelk->full_name);
    PlacesWritten(tpelk, start, last);
    for (int32_t i = start; i < first; i++)
        if (dos_write_at(tpelk->swap_file, static_cast<uint32_t>(i) * bs, bufs[0], bs) !=
            static_cast<int32_t>(bs))
            PelkIoError("Can't write", tpelk, static_cast<int16_t>(i), tpelk->full_name);
    const int32_t done = dos_write_pages(tpelk->swap_file, static_cast<uint32_t>(first) * bs, bufs,
                                         static_cast<uint32_t>(count), bs);
    if (done != static_cast<int32_t>(count) * bs)
        PelkIoError("Can't write", tpelk, static_cast<int16_t>(first + (done > 0 ? done / bs : 0)),
                    tpelk->full_name);
    if (tpelk->top_write < last)
        tpelk->top_write = last;
}
#endif

void DiskReadPage(memory_pelk *tpelk, int16_t index, int16_t vpage_index) {
    const uint16_t bs = tpelk->block_size;
    uint8_t *buf = tpelk->page_buffer[vpage_index];
    if (index < 0)
        PelkIoError("Can't read", tpelk, index, tpelk->full_name);
    PELK_COUNT(disk_reads, 1);
    int32_t got = dos_read_at(tpelk->swap_file, static_cast<uint32_t>(index) * bs, buf, bs);
    if (got < 0)
        PelkIoError("Can't read", tpelk, index, tpelk->full_name);
    if (got < static_cast<int32_t>(bs))
        memset(buf + got, 0, bs - static_cast<uint32_t>(got));
    // Noted only when the swap file takes the page's write-back too.
    const Ext_Xms *ext = tpelk->ext_rec;
    if (got == static_cast<int32_t>(bs) && index <= tpelk->top_write && (!ext || ext->kill_xms))
        PelkPageNoteTake(tpelk, vpage_index, index);
    else
        PelkPageDrop(tpelk, vpage_index);
}

int pelk_skip_unchanged = 1;

void PelkDiskOnSlot(int id, int kind) {
    BankNotes *n = &pelk_side[id & 7];
    switch (kind) {
    case PELK_SLOT_FILE:    // the places no longer hold what the buffers were read from
    case PELK_SLOT_DROPPED: // the buffers go
        ReleaseNotes(n);
        break;
    case PELK_SLOT_ACCESS: // the swap file may have been reopened
        ReleasePlaces(n);
        break;
    default: // an emptied buffer's note went with its write-back
        break;
    }
}

// The page I/O hooks start at this store; the extended-memory store puts
// itself in front of it when a driver is found.
pelk_page_io write_page = DiskWritePage;
pelk_page_io read_page = DiskReadPage;

void PelkDiskReset(void) {
    for (BankNotes &n : pelk_side)
        ReleaseNotes(&n);
    write_page = DiskWritePage;
    read_page = DiskReadPage;
}
