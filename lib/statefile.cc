// statefile.cc - the state record and the state-file protocol: which record
// a bank is rebuilt from, what makes a record usable, and how a writer's
// record is written, replaced and removed.
//
// The state record (save_pelk), 35 bytes, little-endian:
//
//   0 block_size  2 next  6 size  10 avail  14 n_file_pages  16 bump_file_pages
//   18 n_mem_pages  20 compress_flag  21 top_write  23 free  27 count  31 top
//
// It is the whole content of a bank's state file ("zrc" extension), which
// exists while a program has the bank open for writing, and the last 35 bytes
// of a detached swap file. A state file found by a program that holds the
// swap file's lock is a crashed run's: its record, not the swap file's, is
// the bank's. A new record is written to the temporary and renamed over the
// state file, so a crash at any moment leaves the old record or the new one.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdio.h>
#include <string.h>

#include "dosfile.h"
#include "pelkint.h"

save_pelk sav;

static const uint16_t kMaxPages = kPelkMaxPages;
static const uint16_t kMaxBuffers = kPelkMaxBuffers;
static const int16_t kMaxListEntries = 16383; // a page table grows up to this (its bytes fit 16 bits)

// ---- The record --------------------------------------------------------------

void LoadPelkSave(memory_pelk *tpelk) {
    sav.block_size = tpelk->block_size;
    sav.next = tpelk->next;
    sav.size = tpelk->size;
    sav.avail = tpelk->avail;
    sav.n_file_pages = tpelk->n_file_pages;
    sav.bump_file_pages = tpelk->bump_file_pages;
    sav.n_mem_pages = tpelk->n_mem_pages;
    sav.compress_flag = tpelk->compress_flag;
    sav.top_write = tpelk->top_write;
    sav.free = 0;
    sav.count = 0;
    sav.top = 0;
#ifdef PELK_DEBUG
    if (tpelk == pelk[0]) {
        sav.free = handle_first_free;
        sav.count = handle_count;
        sav.top = top_handle;
    }
#endif
}

int PelkRecordHoldsLastPage(const save_pelk *r) {
    // A bank without pages has neither bytes used nor bytes left in a newest
    // page; page 4095 always has one or the other (an array that takes it
    // whole marks its next offset).
    return r->next.index == 0xfff && r->n_file_pages > 0xfff && (r->next.offset != 0 || r->avail != 0);
}

// The part of PelkRecordProblem that concerns every bank.
static const char *BankRecordProblem(const save_pelk *r, int64_t file_length, int preset_buffers) {
    const int64_t pages_end = (r->top_write + 1) * static_cast<int64_t>(r->block_size);
    if (r->block_size < 16 || r->block_size > 32768)
        return "an impossible block_size";
    if (!preset_buffers && (r->n_mem_pages < 2 || r->n_mem_pages > kMaxBuffers))
        return "an impossible n_mem_pages";
    if (r->n_file_pages < 1 || r->n_file_pages > kMaxListEntries)
        return "an impossible n_file_pages";
    if (r->bump_file_pages < 1 || r->bump_file_pages > kMaxPages)
        return "an impossible bump_file_pages";
    if (r->next.index != 0xfff && r->next.index >= r->n_file_pages)
        return "a next page beyond its page table";
    if (r->top_write < -1 || r->top_write >= r->n_file_pages)
        return "an impossible top_write";
    if (file_length < pages_end)
        return "fewer pages than its top_write";
    if (r->size < 0 || r->avail < 0 || r->next.offset > r->block_size ||
        r->next.offset + r->avail > r->block_size ||
        (r->next.index == 0xfff && (r->next.offset != 0 || r->avail != 0) && !PelkRecordHoldsLastPage(r)))
        return "an impossible next chunk";
    return nullptr;
}

const char *PelkRecordProblem(const save_pelk *r, int32_t got, int64_t file_length, int system_bank,
                              int preset_buffers) {
    if (got != static_cast<int32_t>(sizeof *r))
        return "too short";
    if (const char *why = BankRecordProblem(r, file_length, preset_buffers))
        return why;
    if (!system_bank)
        return nullptr;
    const int holds_last = PelkRecordHoldsLastPage(r);
    if (r->block_size != kPelkSystemBlock)
        return "a system bank whose pages are not 2560 bytes";
    if (r->count > r->top || r->top >= static_cast<uint32_t>(kMaxPages) * 256 ||
        (r->top > 0 && ((r->next.index == 0xfff && !holds_last) ||
                        r->top >= (static_cast<uint32_t>(r->next.index) + 1) * 256)) ||
        (r->free != PELK_FREE_END && r->free > r->count))
        return "impossible handle-table counters";
    return nullptr;
}

// Whether a state record describes a bank this library can hold, given the
// length of its swap file. Prints the reason and returns 0 when it does not.
static int UsableRecord(const save_pelk *r, int32_t got, int32_t file_length, uint16_t preset_buffers,
                        const char *file) {
#ifdef PELK_DEBUG
    const int system_bank = cp == 0;
#else
    const int system_bank = 0;
#endif
    const char *why = PelkRecordProblem(r, got, file_length, system_bank, preset_buffers != 0);
    if (!why)
        return 1;
    printf("!!! Error:  Bank %d: %s holds no usable state record (%s).\n", cp, file, why);
    return 0;
}

// ---- Reading the state file ----------------------------------------------------

// Opens a bank's state file `name` for reading: 1 with its handle in *fd (a
// crashed run's record: the caller holds the bank's lock, so no live
// program's), 0 when there is nothing at the name, -1 with the reason in
// *why (nothing removed) when something is there that can't be read as a
// state file, or whose record no one may adopt: a link, a file of anyone but
// the owner of the swap file open as `swap`, or, for a writer (`writing`),
// any file it could not write as its own. No link is opened through.
static int StateFileOpenAt(const char *name, int16_t *fd, int writing, int16_t swap, const char **why) {
    *fd = dos_open(name, DOS_RDONLY);
    *why = nullptr;
    // A link that leads to a file is refused as a link; one that leads
    // nowhere is reported below as a state file that can't be read.
    if (PELK_HAS_LINKS_AND_OWNERS && *fd < 0 && dos_open_error() == DOS_OPEN_LINK &&
        dos_probe(name) == DOS_PATH_REGULAR)
        *why = PelkWriterRefusal(DOS_FILE_LINK);
    else if (*fd >= 0 && writing)
        *why = PelkWriterRefusal(dos_file_kind(*fd));
    else if (*fd >= 0 && dos_is_regular(*fd) && !dos_same_owner(*fd, swap))
        *why = kPelkForeign;
    if (!*why && *fd >= 0 && dos_is_regular(*fd))
        return 1;
    int kind = *why || *fd >= 0 ? DOS_PATH_OTHER : dos_probe(name);
    if (!*why)
        *why = *fd >= 0 ? PelkReaderRefusal(*fd) : PelkWriterRefusal(DOS_FILE_NOT_REGULAR);
    if (*fd >= 0)
        dos_close(*fd);
    *fd = -1;
    if (kind == DOS_PATH_MISSING)
        return 0;
    if (kind != DOS_PATH_OTHER) // unreadable, or readable only now that the open failed
        *why = kPelkStateUnreadable;
    return -1;
}

int PelkStateFileOpen(const PelkFileSet *set, int16_t swap, int16_t *fd, int writing, const char **file,
                      const char **why) {
    // When nothing is at the state file's name, its temporary counts if it
    // holds a whole record: where a rename can't replace a file (DOS), the
    // state file is deleted before the temporary, written in full, takes its
    // name, and a crash in between leaves the record only there. A shorter
    // temporary is a first state file whose writing never ended: nothing.
    *file = set->name[PELK_STATE_FILE];
    int found = StateFileOpenAt(*file, fd, writing, swap, why);
    if (found != 0)
        return found;
    const char *tmp = set->name[PELK_TEMP_FILE];
    if (dos_name_kind(tmp) != DOS_FILE_MISSING)
        found = StateFileOpenAt(tmp, fd, writing, swap, why);
    if (found == 1 && dos_file_length(*fd) < static_cast<int32_t>(sizeof(save_pelk))) {
        dos_close(*fd);
        *fd = -1;
        found = 0;
    }
    if (found != 0)
        *file = tmp;
    return found;
}

int PelkChooseRecord(int id, int16_t fd, int writing, uint16_t preset_buffers) {
    const PelkFileSet *set = PelkFilesOf(id);
    const char *file, *why;
    int16_t sfd;
    int crashed = PelkStateFileOpen(set, fd, &sfd, writing, &file, &why);
    if (crashed < 0) {
        PelkPrintRefusal(file, why);
        return -1;
    }
    // A writer replaces the state file through its temporary: neither may
    // be a link or another user's.
    if (writing && !PelkStateNamesUsable(set)) {
        if (crashed)
            dos_close(sfd);
        return -1;
    }
    int32_t got;
    if (crashed) {
        printf("!!! BANK %d crashed last usage - recovery process initialized.\n", cp);
        got = dos_read(sfd, &sav, sizeof sav);
        dos_close(sfd);
    } else {
        file = set->name[PELK_SWAP_FILE];
        got = dos_seek_end(fd, sizeof sav) < 0 ? -1 : dos_read(fd, &sav, sizeof sav);
    }
    if (!UsableRecord(&sav, got, dos_file_length(fd), preset_buffers, file))
        return -1;
    return crashed;
}

// ---- Writing and removing it ---------------------------------------------------

// Writes bank i's record (in sav) to its temporary and renames that over
// the state file; ends the program when it can't.
static void WriteStateFile(int i) {
    const PelkFileSet *set = PelkFilesOf(i);
    const char *tmp = set->name[PELK_TEMP_FILE];
    // The temporary is made new (never opened through a name someone else
    // may have put there); a stale one of ours, left by a crash between the
    // write and the rename, goes first.
    int kind = dos_name_kind(tmp);
    const char *why = PelkNameRefusal(kind);
    if (why) {
        PelkFail("!!! Error:  Bank %d: %s %s.\n", i, tmp, why);
    }
    if (kind == DOS_FILE_PLAIN)
        dos_remove(tmp);
    // The state file is no more (and no less) open than the swap file.
    // The record names pages and a length of the swap file: those are on
    // the disk first, and the record itself before it takes the name.
    zsave_file = dos_commit(pelk[i]->swap_file) == 0 ? dos_create_new(tmp, dos_file_mode(pelk[i]->swap_file))
                                                     : static_cast<int16_t>(-1);
    int32_t put = zsave_file < 0 ? -1 : dos_write(zsave_file, &sav, sizeof sav);
    if (put == static_cast<int32_t>(sizeof sav) && dos_commit(zsave_file) != 0)
        put = -1;
    if (zsave_file >= 0)
        dos_close(zsave_file);
    if (put == static_cast<int32_t>(sizeof sav) && dos_rename(tmp, set->name[PELK_STATE_FILE]) == 0)
        return;
    // A state file cut short would pass for a crashed bank whose record is
    // unusable, hiding the bank that is still whole.
    if (zsave_file >= 0)
        dos_remove(tmp);
    PelkFail("!!! Error:  Can't write state file %s of bank %d.\n", set->name[PELK_STATE_FILE], i);
}

void SavePelkState(uint8_t all) {
    int lo = all ? 0 : cp, hi = all ? 7 : cp;
    for (int i = lo; i <= hi; i++) {
        memory_pelk *b = pelk[i];
        if (!b || b->access_flag != 1 || !b->full_name)
            continue; // empty, read-only or detached
        // A state file tells that a live program holds the bank: it is
        // written only under the writer's lock.
        PelkHoldForWriting(i);
        LoadPelkSave(b);
        WriteStateFile(i);
    }
}

void PelkStateRemove(int id) {
    dos_remove(PelkStateFileOf(id));
}

void PelkRecordAtEnd(memory_pelk *b) {
    // After the pages: at the end of the swap file, or over the previous
    // record; never over page data (a recovered bank may have grown into
    // that place). The file then ends with a record again.
    int32_t length = dos_file_length(b->swap_file);
    uint32_t pages_end = static_cast<uint32_t>(b->top_write + 1) * b->block_size;
    int32_t pos = length;
    if (!b->extended_flag && length >= 35 && static_cast<uint32_t>(length - 35) >= pages_end)
        pos = length - 35;
    LoadPelkSave(b);
    // On the disk before the state file goes: the swap file alone then
    // holds the whole bank.
    if (length < 0 || dos_write_at(b->swap_file, static_cast<uint32_t>(pos), &sav, sizeof sav) != 35 ||
        dos_commit(b->swap_file) != 0)
        PelkFail("!!! Error:  Can't write the state record of bank %d to %s.\n", cp, b->full_name);
    b->extended_flag = 0;
}

void PelkStateFileReset(void) {
    memset(&sav, 0, sizeof sav);
}
