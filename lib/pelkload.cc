// pelkload.cc - bank lifecycle and persistence: setting banks up and tearing
// them down, flushing, the state record and state file, detach, attach and
// crash recovery.
//
// The state record (save_pelk), 35 bytes, little-endian:
//
//   0 block_size  2 next  6 size  10 avail  14 n_file_pages  16 bump_file_pages
//   18 n_mem_pages  20 compress_flag  21 top_write  23 free  27 count  31 top
//
// It is the whole content of a bank's state file ("zrc" extension), which
// exists while a program has the bank open for writing, and the last 35 bytes
// of a detached swap file.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdio.h>
#include <string.h>

#include "dosfile.h"
#include "pelkint.h"

static_assert(sizeof(save_pelk) == 35, "state record is 35 bytes");
static_assert(offsetof(save_pelk, next) == 2 && offsetof(save_pelk, size) == 6 &&
                  offsetof(save_pelk, avail) == 10 && offsetof(save_pelk, n_file_pages) == 14 &&
                  offsetof(save_pelk, bump_file_pages) == 16 && offsetof(save_pelk, n_mem_pages) == 18 &&
                  offsetof(save_pelk, compress_flag) == 20 && offsetof(save_pelk, top_write) == 21 &&
                  offsetof(save_pelk, free) == 23 && offsetof(save_pelk, count) == 27 &&
                  offsetof(save_pelk, top) == 31,
              "state record layout");

save_pelk sav;
// The default swap-file name; AllocPelk and AttachPelk put the bank's digit
// at position 6.
#define PELK_NAME_TEMPLATE "zzzswp .zzz"
static char file_name_text[] = PELK_NAME_TEMPLATE;
char *file_name = file_name_text;
#ifdef PELK_DEBUG
uint8_t sys_new;
#endif

// Default swap-file names that AllocPelk allocated, per bank: the library
// releases them (a name the program supplied stays the program's).
static char *owned_name[8];

// Releases the default name AllocPelk made for bank i, if any.
static void ReleaseOwnedName(int i) {
    if (owned_name[i] && pelk[i] && pelk[i]->swap_file_name == owned_name[i])
        pelk[i]->swap_file_name = nullptr;
    Qfree(owned_name[i]);
    owned_name[i] = nullptr;
}

// Per bank: its state file is a crashed run's record that a read-only attach
// left in place. It is the only record of that bank (the swap file has none
// at its end), so a read-only detach keeps it; any other state file of a
// read-only bank (one that was writable earlier in this run) goes at the
// detach like that of a writable bank.
static uint8_t crash_record_kept[8];

// Per bank: the swap-file descriptor that holds this program's exclusive
// lock, or -1. Kept so that the lock is taken once per descriptor (a second
// lock of the same handle conflicts on DOS).
static int16_t writer_fd[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Per bank: a swap file that DetachPelk kept open, with its lock, because
// detach_keeps_lock was set, and whether it was held for writing (1) or
// reading (2); -1 when none. AttachPelk of the same file takes it over.
static int16_t held_fd[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
static uint8_t held_access[8];
uint8_t detach_keeps_lock;

// Lets go of the swap file a detach kept for bank i, if any.
static void ReleaseHeld(int i) {
    if (held_fd[i & 7] >= 0)
        dos_close(held_fd[i & 7]);
    held_fd[i & 7] = -1;
}

static const uint16_t kMaxPages = kPelkMaxPages;
static const uint16_t kMaxBuffers = kPelkMaxBuffers;
static const int16_t kMaxListEntries = 16383; // a page table grows up to this (its bytes fit 16 bits)

// ---- Names -----------------------------------------------------------------

int PelkDefaultNameId(const char *base) {
    // The template differs from a default name only in its digit, at 6.
    static const char kTemplate[] = PELK_NAME_TEMPLATE;
    if (!base || strlen(base) != sizeof kTemplate - 1 || strncmp(base, kTemplate, 6) != 0 ||
        strcmp(base + 7, kTemplate + 7) != 0)
        return -1;
    return base[6] >= '0' && base[6] <= '7' ? base[6] - '0' : -1;
}

void PelkStateName(char *full_name, char saved[4], int to_state) {
    char *base = strrchr(full_name, '/');
    base = base ? base + 1 : full_name;
    char *dot = strrchr(base, '.');
    if (!dot)
        return; // names are checked to carry an extension
    if (to_state) {
        memcpy(saved, dot + 1, 4); // at most three characters and the 0
        saved[3] = 0;
        strcpy(dot + 1, "zrc");
    } else {
        strcpy(dot + 1, saved);
    }
}

// A swap-file name is a plain file name with an extension of at most three
// characters other than "zrc"; anything else would make the state file
// collide with the swap file or overrun the name.
static int ValidSwapName(const char *name) {
    if (!name || !*name || strchr(name, '/'))
        return 0;
    const char *dot = strrchr(name, '.');
    if (!dot || strlen(dot + 1) > 3)
        return 0;
    const char *e = dot + 1;
    if (strlen(e) == 3 && (e[0] | 0x20) == 'z' && (e[1] | 0x20) == 'r' && (e[2] | 0x20) == 'c')
        return 0;
    return 1;
}

// swap_path followed by name, with room for a state-file extension and the
// temporary's "~" after it.
static char *FullName(const char *name) {
    size_t n = strlen(swap_path) + strlen(name) + 1 + 4;
    if (n > 32767) {
        PelkFail("!!! Error:  Swap file path too long for bank %d.\n", cp);
    }
    char *full = static_cast<char *>(Qalloc(static_cast<int16_t>(n)));
    strcpy(full, swap_path);
    strcat(full, name);
    return full;
}

static void DescriptorError(const char *what, unsigned value) {
    PelkFail("!!! Error:  Invalid %s %u for bank %d.\n", what, value, cp);
}

// ---- What a bank file may be -------------------------------------------------
//
// A program that writes a bank uses only plain files of its own: never a
// symbolic link (no file is opened through one), never a file with another
// name elsewhere (a hard link), never another user's file. A read-only look
// reads whatever the permissions let it open, links at the name excepted.

// A device's name (on DOS whatever its extension) would send a bank's pages
// to a port, or lose them without a word.
static const char kDevice[] = "is a device, not a file";

// Why a file that a read-only look opened can't be a bank file, or null.
static const char *ReaderRefusal(int16_t fd) {
    if (dos_is_regular(fd))
        return nullptr;
    return dos_file_kind(fd) == DOS_FILE_DEVICE ? kDevice : "is not a regular file";
}

// Why a file of `kind` (dos_file_kind, dos_name_kind) can't be a bank file
// that this program writes, or null when it can (or is missing).
static const char *WriterRefusal(int kind) {
    if (kind == DOS_FILE_DEVICE)
        return kDevice;
    if (!DOS_HAS_LINKS_AND_OWNERS)
        return kind == DOS_FILE_NOT_REGULAR ? "is not a regular file" : nullptr;
    switch (kind) {
    case DOS_FILE_LINK:
        return "is a symbolic link";
    case DOS_FILE_NOT_REGULAR:
        return "is not a regular file";
    case DOS_FILE_FOREIGN:
        return "belongs to another user";
    case DOS_FILE_LINKED:
        return "has more than one hard link";
    default:
        return nullptr;
    }
}

// The same for a name looked at before it is opened; what is not a regular
// file is left for the open to report.
static const char *NameRefusal(int kind) {
    return kind == DOS_FILE_NOT_REGULAR || kind == DOS_FILE_DEVICE ? nullptr : WriterRefusal(kind);
}

// Why the last open of a bank file failed (dos_open_error).
static const char *OpenRefusal(int writing) {
    switch (dos_open_error()) {
    case DOS_OPEN_MISSING:
        return "does not exist";
    case DOS_OPEN_DENIED:
        return writing ? "can't be opened for writing (permission denied)"
                       : "can't be opened (permission denied)";
    case DOS_OPEN_READ_ONLY:
        return "can't be opened for writing (read-only file system)";
    case DOS_OPEN_NOT_REGULAR:
        return "is not a regular file";
    case DOS_OPEN_LINK:
        if (DOS_HAS_LINKS_AND_OWNERS)
            return "is a symbolic link";
        break;
    }
    return "can't be opened";
}

static void PrintRefusal(const char *file, const char *why) {
    printf("!!! Error:  Bank %d: %s %s.\n", cp, file, why);
}

// The temporary that a state record is written to before its rename: the
// state file's name followed by '~' (new string).
// The state file's temporary beside the swap file `full` (or beside the
// state file whose name is in `full`). Made before a caller turns `full`
// into the state file's name, so that running out of memory never leaves
// `full` spelled so.
static char *TemporaryName(const char *full) {
    size_t n = strlen(full);
    char *tmp = static_cast<char *>(Qalloc(static_cast<int16_t>(n + 6))); // room for "zrc~"
    memcpy(tmp, full, n + 1);
    char saved[4];
    PelkStateName(tmp, saved, 1);
    n = strlen(tmp);
    tmp[n] = '~';
    tmp[n + 1] = 0;
    return tmp;
}

// Whether a writer may use the state file and its temporary beside the swap
// file `full`, or with the state file's name in `full` (which is left as it
// came): each is missing or a plain file of ours. Prints the refusal and
// returns 0 otherwise; touches nothing.
static int StateNamesUsable(char *full) {
    if (!DOS_HAS_LINKS_AND_OWNERS)
        return 1; // nothing but a plain file or nothing is at a name there
    char *tmp = TemporaryName(full);
    char saved[4];
    PelkStateName(full, saved, 1);
    const char *why = NameRefusal(dos_name_kind(full));
    const char *file = full;
    if (!why) {
        why = NameRefusal(dos_name_kind(tmp));
        file = tmp;
    }
    if (why)
        PrintRefusal(file, why);
    Qfree(tmp);
    PelkStateName(full, saved, 0);
    return why == nullptr;
}

// ---- Flush and state file ----------------------------------------------------

// Opens a bank's state file, named by state_name, for reading: 1 with its
// handle in *fd (a crashed run's record: the caller holds the bank's lock,
// so no live program's), 0 when there is nothing at the name, -1 (the
// reason printed, nothing removed) when something is there that can't be
// read as a state file, or, for a writer (`writing`), one whose record it
// must not adopt (another user's, a link).
static int StateFileOpenAt(const char *state_name, int16_t *fd, int writing) {
    *fd = dos_open(state_name, DOS_RDONLY);
    const char *why = nullptr;
    // A link that leads to a file is refused as a link; one that leads
    // nowhere is reported below as a state file that can't be read.
    if (DOS_HAS_LINKS_AND_OWNERS && *fd < 0 && dos_open_error() == DOS_OPEN_LINK &&
        dos_probe(state_name) == DOS_PATH_REGULAR)
        why = "is a symbolic link";
    else if (*fd >= 0 && writing)
        why = WriterRefusal(dos_file_kind(*fd));
    if (why) {
        if (*fd >= 0)
            dos_close(*fd);
        *fd = -1;
        PrintRefusal(state_name, why);
        return -1;
    }
    if (*fd >= 0 && dos_is_regular(*fd))
        return 1;
    int kind = *fd >= 0 ? DOS_PATH_OTHER : dos_probe(state_name);
    why = *fd >= 0 ? ReaderRefusal(*fd) : "is not a regular file";
    if (*fd >= 0)
        dos_close(*fd);
    *fd = -1;
    if (kind == DOS_PATH_MISSING)
        return 0;
    if (kind == DOS_PATH_OTHER)
        PrintRefusal(state_name, why);
    else // unreadable, or readable only now that the open failed
        printf("!!! Error:  Bank %d: state file %s exists but can't be read.\n", cp, state_name);
    return -1;
}

// The same for the state file whose name is in state_name, or, when nothing
// is there, its temporary if that holds a whole record: where a rename
// can't replace a file (DOS), the state file is deleted before the
// temporary, written in full, takes its name, and a crash in between leaves
// the record only there. A shorter temporary is a first state file whose
// writing never ended: nothing. On 1 and -1 with the temporary, state_name
// is left naming it (for the caller's messages); PelkStateName gives back
// the swap file's name either way.
static int StateFileOpen(char *state_name, int16_t *fd, int writing) {
    int found = StateFileOpenAt(state_name, fd, writing);
    if (found != 0)
        return found;
    size_t n = strlen(state_name);
    state_name[n] = '~'; // FullName leaves room for it
    state_name[n + 1] = 0;
    if (dos_name_kind(state_name) != DOS_FILE_MISSING)
        found = StateFileOpenAt(state_name, fd, writing);
    if (found == 1 && dos_file_length(*fd) < static_cast<int32_t>(sizeof(save_pelk))) {
        dos_close(*fd);
        *fd = -1;
        found = 0;
    }
    if (found == 0)
        state_name[n] = 0;
    return found;
}

void FlushPelk(void) {
    memory_pelk *b = pelk[cp];
    if (!b) {
#ifdef PELK_DEBUG
        PelkFail("!!! Error:  Attempt to flush non-existent page-buffer %d\n", cp);
#endif
        return;
    }
    if (ext_flush_pages)
        ext_flush_pages(b);
    for (int16_t i = 0; i < b->mem_pages_used; i++) {
        b->page_weight[i] = 0;
        b->page_locks[i] = 0;
        uint16_t p = b->mem_index[i];
        if (p != PELK_PAGE_UNUSED) {
            DiskWritePage(b, static_cast<int16_t>(p), i);
            // A page with a place in extended memory that the bank keeps
            // keeps it too; any other page is in the swap file.
            b->file_page_list[p] =
                b->ext_rec ? XMS_KeepPlace(b, static_cast<int16_t>(p), i)
                           : static_cast<uint16_t>((b->file_page_list[p] & ~PELK_PAGE_INXMS) | PELK_PAGE_OUT);
            b->mem_index[i] = PELK_PAGE_UNUSED;
        }
    }
    PelkSlotEvent(cp, PELK_SLOT_EMPTIED);
    PelkSelfCheck("a flush");
}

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

void PelkHoldForWriting(int i) {
    memory_pelk *b = pelk[i & 7];
    if (!b || !b->full_name || b->swap_file < 0 || writer_fd[i & 7] == b->swap_file)
        return;
    const char *why = WriterRefusal(dos_file_kind(b->swap_file));
    if (why) {
        PelkFail("!!! Error:  Bank %d: %s %s.\n", i, b->full_name, why);
    }
    int8_t keep = cp;
    cp = static_cast<int8_t>(i);
    int usable = StateNamesUsable(b->full_name);
    cp = keep;
    if (!usable)
        PELK_Error();
    if (dos_lock(b->swap_file, 1) != DOS_LOCK_TAKEN) {
        PelkFail("!!! Error:  Bank %d: %s is in use by another program.\n", i, b->full_name);
    }
    writer_fd[i & 7] = b->swap_file;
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
        // Written beside the state file and renamed over it, so that a crash
        // at any moment leaves either the old record or the new one.
        // The temporary is made new (never opened through a name someone
        // else may have put there); a stale one of ours, left by a crash
        // between the write and the rename, goes first.
        char *tmp = TemporaryName(b->full_name);
        char saved[4];
        PelkStateName(b->full_name, saved, 1);
        size_t n = strlen(b->full_name);
        int kind = dos_name_kind(tmp);
        const char *why = NameRefusal(kind);
        if (why) {
            PelkStateName(b->full_name, saved, 0);
            PelkFail("!!! Error:  Bank %d: %s %s.\n", i, tmp, why);
        }
        if (kind == DOS_FILE_PLAIN)
            dos_remove(tmp);
        // The record names pages and a length of the swap file: those are on
        // the disk first, and the record itself before it takes the name.
        zsave_file = dos_commit(b->swap_file) == 0 ? dos_create_new(tmp, swap_file_mode) : -1;
        int32_t put = zsave_file < 0 ? -1 : dos_write(zsave_file, &sav, sizeof sav);
        if (put == static_cast<int32_t>(sizeof sav) && dos_commit(zsave_file) != 0)
            put = -1;
        if (zsave_file >= 0)
            dos_close(zsave_file);
        int renamed = put == static_cast<int32_t>(sizeof sav) && dos_rename(tmp, b->full_name) == 0;
        if (!renamed) {
            // A state file cut short would pass for a crashed bank whose
            // record is unusable, hiding the bank that is still whole.
            if (zsave_file >= 0)
                dos_remove(tmp);
            tmp[n] = 0; // the state file's name, for the message
            PelkStateName(b->full_name, saved, 0);
            PelkFail("!!! Error:  Can't write state file %s of bank %d.\n", tmp, i);
        }
        Qfree(tmp);
        PelkStateName(b->full_name, saved, 0);
    }
}

// ---- Set-up and teardown -------------------------------------------------

// Set while a set-up holds its bank's swap file open and locked: from then
// on the bank's files are this run's (the set-up is about to empty them), so
// a set-up that runs out of memory removes them.
static uint8_t setup_holds_files;
// Set while the set-up's swap file is one it created (nothing was there).
static uint8_t setup_made_swap_file;
static void SetUpRanOut(int8_t id);

static uint8_t SetUpBank(void) {
    memory_pelk *b = pelk[cp];
    if (!b)
        return 1;
    if (b->block_size > 32768)
        DescriptorError("block_size", b->block_size);
    if (b->n_mem_pages < 2 || b->n_mem_pages > kMaxBuffers)
        DescriptorError("n_mem_pages", b->n_mem_pages);
    if (b->n_file_pages < 0 || b->n_file_pages > kMaxPages)
        DescriptorError("n_file_pages", static_cast<unsigned>(static_cast<uint16_t>(b->n_file_pages)));
#ifdef PELK_DEBUG
    // The handle table places 256 entries of 10 bytes in each system page.
    if (cp == 0 && b->block_size != kPelkSystemBlock)
        DescriptorError("block_size of the system bank", b->block_size);
#endif
    if (b->bump_file_pages < 0 || b->bump_file_pages > kMaxPages)
        DescriptorError("bump_file_pages", static_cast<unsigned>(static_cast<uint16_t>(b->bump_file_pages)));
    b->swap_file = -1; // none open yet, whatever the descriptor held
    if (!b->swap_file_name) {
        file_name[6] = static_cast<char>('0' + cp);
        b->swap_file_name = static_cast<char *>(Qalloc(static_cast<int16_t>(strlen(file_name) + 1)));
        strcpy(b->swap_file_name, file_name);
        Qfree(owned_name[cp & 7]);
        owned_name[cp & 7] = b->swap_file_name;
    }
    if (!ValidSwapName(b->swap_file_name)) {
        PelkFail("!!! Error:  Invalid swap file name '%s' for bank %d.\n", b->swap_file_name, cp);
    }
    b->full_name = FullName(b->swap_file_name);
    crash_record_kept[cp & 7] = 0;

    ReleaseHeld(cp);

    // Nothing is touched before every bank file is known to be usable: the
    // names first (a link, another user's file), then the open file itself.
    const char *why = NameRefusal(dos_name_kind(b->full_name));
    if (why) {
        PelkFail("!!! Error:  Bank %d: %s %s.\n", cp, b->full_name, why);
    }
    if (!StateNamesUsable(b->full_name))
        PELK_Error();

    // The swap file is locked before anything of it is cut: a bank another
    // program has open stays as it is, state file included. A program that
    // frees a bank removes the name while it holds the lock, so a lock taken
    // on a file whose name has gone meanwhile is given up and the name
    // opened again.
    writer_fd[cp & 7] = -1;
    PelkSlotEvent(cp, PELK_SLOT_FILE);
    for (int tries = 0;; tries++) {
        setup_made_swap_file = dos_name_kind(b->full_name) == DOS_FILE_MISSING;
        b->swap_file = dos_open_create(b->full_name, swap_file_mode);
        if (b->swap_file < 0) {
            if (DOS_HAS_LINKS_AND_OWNERS && dos_open_error() == DOS_OPEN_LINK)
                PelkFail("!!! Error:  Bank %d: %s is a symbolic link.\n", cp, b->full_name);
            PelkFail("!!! Error:  Can't create swap file %s for bank %d.\n", b->full_name, cp);
        }
        why = WriterRefusal(dos_file_kind(b->swap_file));
        if (why) {
            dos_close(b->swap_file);
            b->swap_file = -1;
            PelkFail("!!! Error:  Bank %d: %s %s.\n", cp, b->full_name, why);
        }
        PelkHoldForWriting(cp);
        if (!DOS_HAS_LINKS_AND_OWNERS || dos_names_file(b->swap_file, b->full_name)) {
            setup_holds_files = 1;
            break;
        }
        dos_close(b->swap_file);
        b->swap_file = -1;
        writer_fd[cp & 7] = -1;
        if (tries == 3) {
            PelkFail("!!! Error:  Bank %d: %s is in use by another program.\n", cp, b->full_name);
        }
    }

    char saved[4];
    PelkStateName(b->full_name, saved, 1);
#ifdef PELK_DEBUG
    if (cp == 0) {
        sys_new = 1;
    } else if (sys_new == 0 && pelk[0]) {
        // The handle table survived a crash of this bank: its handles go.
        int16_t fd;
        int found = StateFileOpen(b->full_name, &fd, 1);
        if (found < 0) {
            PelkStateName(b->full_name, saved, 0);
            PELK_Error();
        }
        if (found) {
            printf("!!! BANK %d crashed last usage - recovery process initialized.\n", cp);
            dos_close(fd);
            dos_remove(b->full_name);
            ClearHandles();
        }
    }
#endif
    PelkStateName(b->full_name, saved, 0);
    // A reused swap file keeps no permission that swap_file_mode lacks,
    // from before it receives anything. A file that is empty already is not cut:
    // cutting it would cost a write-back at its close on some file systems.
    int32_t length = dos_file_length(b->swap_file);
    if (length < 0 || dos_narrow_mode(b->swap_file, swap_file_mode) != 0 ||
        (length > 0 && dos_truncate(b->swap_file, 0) != 0)) {
        PelkFail("!!! Error:  Can't create swap file %s for bank %d.\n", b->full_name, cp);
    }

    if (b->block_size < 16)
        b->block_size = 16;
    b->size = 0;
    b->avail = 0;
    if (b->n_file_pages == 0)
        b->n_file_pages = 100;
    if (b->bump_file_pages == 0)
        b->bump_file_pages = 20;
    b->file_page_list = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_file_pages * 2)));
    for (int16_t i = 0; i < b->n_file_pages; i++)
        b->file_page_list[i] = PELK_PAGE_UNUSED;
    b->page_buffer = static_cast<uint8_t **>(PelkQallocN(sizeof(uint8_t *) * b->n_mem_pages));
    b->mem_pages_used = 0;
    b->page_weight = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_mem_pages * 2)));
    b->mem_index = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_mem_pages * 2)));
    b->next.index = 0xfff;
    b->page_locks = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_mem_pages * 2)));
    b->extended_flag = 1;
    b->access_flag = 1;
    b->top_write = -1;
    SavePelkState(0);
    if (ext_init == 0)
        XMS_Init();
    if (ext_init)
        XMS_Init_Bank(b);
    return 0;
}

// Heap exhaustion inside the set-up comes back here before it goes on to
// the program's recovery point: the bank is released as FreePelk releases
// it, so that a run that could not set its banks up leaves nothing behind.
uint8_t AllocPelk(void) {
    static jmp_buf program_fail; // no set-up runs inside another
    static int8_t setting_up;
    memcpy(program_fail, alloc_fail, sizeof program_fail);
    setting_up = cp;
    setup_holds_files = 0;
    setup_made_swap_file = 0;
    if (int v = setjmp(alloc_fail)) {
        memcpy(alloc_fail, program_fail, sizeof alloc_fail);
        SetUpRanOut(setting_up);
        PelkOutOfMemory(v);
    }
    const uint8_t result = SetUpBank();
    memcpy(alloc_fail, program_fail, sizeof alloc_fail);
    setup_holds_files = 0;
    return result;
}

void ResetPelk(void) {
    memory_pelk *b = pelk[cp];
    if (b) {
        FlushPelk();
        b->avail = 0;
        b->next.index = 0xfff;
        b->next.offset = 0;
        // A bank without pages is told by an unused entry for page 4095; the
        // page is out of every buffer after the flush, so nothing is lost.
        if (b->n_file_pages > 0xfff)
            b->file_page_list[0xfff] = PELK_PAGE_UNUSED;
    }
#ifdef PELK_DEBUG
    ClearHandles();
#endif
}

// Releases a descriptor's tables and buffers, and the descriptor.
static void ReleaseDescriptor(memory_pelk *b) {
    PelkForgetLock();
    Qfree(b->full_name);
    Qfree(b->file_page_list);
    if (b->page_buffer)
        for (int16_t i = 0; i < b->mem_pages_used; i++)
            PelkBufferFree(b->page_buffer[i]);
    Qfree(b->page_buffer);
    Qfree(b->page_weight);
    Qfree(b->mem_index);
    Qfree(b->page_locks);
    Qfree(b);
}

void FreePelk(void) {
    memory_pelk *b = pelk[cp];
    if (!b) {
#ifdef PELK_DEBUG
        PelkFail("!!! Error:  Attempt to free non-existent bank %d.\n", cp);
#endif
        return;
    }
    PelkSlotEvent(cp, PELK_SLOT_DROPPED);
    if (ext_clean_up)
        ext_clean_up(b);
    // A detached bank keeps its files and its handles: only memory goes.
    if (b->full_name) {
        // The state file goes while the swap file is still held, so no other
        // program sees it without a live holder and takes it for a crash.
        char saved[4];
        PelkStateName(b->full_name, saved, 1);
        dos_remove(b->full_name);
        PelkStateName(b->full_name, saved, 0);
        // So does the swap file: its name goes while the lock is held, so a
        // program that takes the bank meanwhile has a file nobody removes.
        dos_remove_open(b->swap_file, b->full_name);
        writer_fd[cp & 7] = -1;
#ifdef PELK_DEBUG
        ClearHandles();
#endif
    }
    ReleaseHeld(cp);
    ReleaseOwnedName(cp);
    ReleaseDescriptor(b);
    pelk[cp] = nullptr;
}

static void SetUpRanOut(int8_t id) {
    memory_pelk *b = pelk[id & 7];
    if (!b)
        return;
    cp = id;
    if (setup_holds_files) {
        FreePelk(); // its files go while the lock is held, then its memory
    } else {
        // No file of the bank is this run's but a swap file it has just
        // created; the rest stays as it was.
        if (b->swap_file >= 0) {
            dos_close(b->swap_file);
            if (setup_made_swap_file && b->full_name)
                dos_remove(b->full_name);
        }
        writer_fd[id & 7] = -1;
        ReleaseHeld(id);
        ReleaseOwnedName(id);
        ReleaseDescriptor(b);
        pelk[id & 7] = nullptr;
    }
    setup_holds_files = 0;
#ifdef PELK_DEBUG
    // A system bank set up by this run that holds no handle yet has nothing
    // to recover either.
    if (id != 0 && pelk[0] && sys_new && handle_count == 0) {
        cp = 0;
        FreePelk();
    }
#endif
    cp = id;
}

uint32_t GetPelkFirst(uint8_t array) {
    memory_pelk *b = pelk[cp];
    if (!b) {
#ifdef PELK_DEBUG
        PelkFail("!!! Error:  GetPelkFirst on non-existent bank %d.\n", cp);
#endif
        return 0;
    }
#ifdef PELK_DEBUG
    if (b->compress_flag) {
        if (!pelk[0])
            return 0;
        return 1u | (static_cast<uint32_t>(cp) << 29);
    }
#endif
    VHandle v;
    v.h = 0;
    v.a.id = static_cast<uint16_t>(cp) & 7;
    v.a.vl = array ? 1 : 0;
    return v.h;
}

#ifdef PELK_DEBUG
uint8_t InitPelk(char *name) {
    last_page[cp] = 0;
    top_handle = 0;
    handle_count = 0;
    handle_first_free = PELK_FREE_END;
    cp = 0;
    memory_pelk *b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    b->block_size = kPelkSystemBlock;
    b->n_mem_pages = 60;
    b->swap_file_name = name;
    pelk[0] = b;
    AllocPelk();
    cp = 1;
    return 0;
}

void ClosePelk(void) {
    cp = 0;
    FreePelk();
}
#endif

// ---- Detach and attach -----------------------------------------------------

// Puts the flushed bank's record after its pages: at the end of the swap
// file, or over the previous record; never over page data (a recovered bank
// may have grown into that place). The file then ends with a record again.
static void RecordAtEnd(memory_pelk *b) {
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

void PelkLeaveWriting(void) {
    memory_pelk *b = pelk[cp];
    if (!b || b->access_flag != 1 || !b->full_name)
        return;
    RecordAtEnd(b);
    // What the bank wrote is complete in its swap file now: the state file
    // (its own, or a crashed run's that it replaced) has no more to tell.
    char saved[4];
    PelkStateName(b->full_name, saved, 1);
    dos_remove(b->full_name);
    PelkStateName(b->full_name, saved, 0);
    crash_record_kept[cp & 7] = 0;
}

void DetachPelk(void) {
    memory_pelk *b = pelk[cp];
    if (!b || !b->full_name) {
#ifdef PELK_DEBUG
        PelkFail("!!! Error:  Attempt to detach non-existent bank %d.\n", cp);
#endif
        return;
    }
    ReleaseOwnedName(cp);
    b->swap_file_name = nullptr;
    PelkForgetLock(); // a read-only bank keeps its pages in its buffers
    if (b->access_flag == 1) {
#ifdef PELK_DEBUG
        if (cp == 0)
            ReduceLast();
#endif
        FlushPelk();
        RecordAtEnd(b);
    }
    if (ext_clean_up)
        ext_clean_up(b); // the flush keeps a writable bank's extended memory
    // The state file goes before the swap file's lock, so no other program
    // sees it without a live holder and takes it for a crash.
    if (b->access_flag == 1 || !crash_record_kept[cp & 7]) {
        char saved[4];
        PelkStateName(b->full_name, saved, 1);
        dos_remove(b->full_name);
        PelkStateName(b->full_name, saved, 0);
    }
    // Kept open on request: the lock keeps other programs out until this
    // program attaches the bank again or ends.
    if (detach_keeps_lock) {
        held_fd[cp & 7] = b->swap_file;
        held_access[cp & 7] = b->access_flag == 1 ? 1 : 2;
    } else {
        dos_close(b->swap_file);
    }
    b->swap_file = -1;
    writer_fd[cp & 7] = -1;
    PelkSlotEvent(cp, PELK_SLOT_FILE);
    Qfree(b->full_name);
    b->full_name = nullptr;
    PelkSelfCheck("a detach");
}

int PelkRecordHoldsLastPage(const save_pelk *r) {
    // A bank without pages has neither bytes used nor bytes left in a newest
    // page; page 4095 always has one or the other (an array that takes it
    // whole marks its next offset).
    return r->next.index == 0xfff && r->n_file_pages > 0xfff && (r->next.offset != 0 || r->avail != 0);
}

const char *PelkRecordProblem(const save_pelk *r, int32_t got, int64_t file_length, int system_bank,
                              int preset_buffers) {
    if (got != static_cast<int32_t>(sizeof *r))
        return "too short";
    const int64_t pages_end = (r->top_write + 1) * static_cast<int64_t>(r->block_size);
    const int holds_last = PelkRecordHoldsLastPage(r);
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
        (r->next.index == 0xfff && (r->next.offset != 0 || r->avail != 0) && !holds_last))
        return "an impossible next chunk";
    if (!system_bank)
        return nullptr;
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

#ifdef PELK_DEBUG
// Makes an attached read-only system bank writable, as ChangeBankAccess(1)
// does, but refuses instead of ending the program: 1 when the system bank
// is writable (or absent, or detached), 0 with the reason printed when
// another program holds it or its file can't be written; the bank then
// stays read-only, with a reader's lock again where that can be had.
static int SystemBankWritable(void) {
    memory_pelk *sys = pelk[0];
    if (!sys || !sys->full_name || sys->access_flag == 1)
        return 1;
    int8_t keep = cp;
    cp = 0;
    int usable = StateNamesUsable(sys->full_name);
    cp = keep;
    if (!usable)
        return 0;
    int16_t fd = dos_open(sys->full_name, DOS_RDWR);
    const char *why = fd < 0 ? OpenRefusal(1) : WriterRefusal(dos_file_kind(fd));
    if (!why) {
        // The reader's handle goes first: its lock would stand in the way.
        // What it wrote while the bank was writable was committed when the
        // bank became read-only, so the new handle sees the whole file.
        dos_close(sys->swap_file);
        sys->swap_file = fd;
        if (dos_lock(fd, 1) != DOS_LOCK_TAKEN) {
            why = "is in use by another program";
            dos_lock(fd, 0);
        }
    } else if (fd >= 0) {
        dos_close(fd);
    }
    if (why) {
        printf("!!! Error:  Bank 0: %s %s.\n", sys->full_name, why);
        return 0;
    }
    writer_fd[0] = fd;
    sys->access_flag = 1;
    PelkSlotEvent(0, PELK_SLOT_ACCESS);
    crash_record_kept[0] = 0; // the state file written now is this program's
    // The caller's record is in sav, which writing the state file refills.
    const save_pelk record = sav;
    cp = 0;
    SavePelkState(0);
    cp = keep;
    sav = record;
    return 1;
}
#endif

uint8_t AttachPelk(char *name, uint8_t access) {
    memory_pelk *b = pelk[cp];
    if (b && b->full_name) {
        printf("!!! Error:  Bank %d is in use; it can't be attached.\n", cp);
        return 1;
    }
    if (!name) {
        file_name[6] = static_cast<char>('0' + cp);
        name = file_name;
    }
    if (!ValidSwapName(name)) {
        printf("!!! Error:  Invalid swap file name '%s' for bank %d.\n", name, cp);
        return 1;
    }
    if (b && b->n_mem_pages > kMaxBuffers) {
        printf("!!! Error:  Invalid n_mem_pages %u for bank %d.\n", b->n_mem_pages, cp);
        return 1;
    }
    char *full = FullName(name);
    const int writing = access == 1;
    // A file that this program's detach kept locked is taken over when it is
    // still the file at the name, held as this attach needs it.
    int16_t fd = -1;
    if (held_fd[cp & 7] >= 0) {
        if (held_access[cp & 7] == (writing ? 1 : 2) &&
            (!DOS_HAS_LINKS_AND_OWNERS || dos_names_file(held_fd[cp & 7], full))) {
            fd = held_fd[cp & 7];
            held_fd[cp & 7] = -1;
        } else {
            ReleaseHeld(cp);
        }
    }
    // Only a regular file is a bank, and a writer's is a plain file of its
    // own. A writer locks others out, a reader only writers (what it reads
    // must not change under it). A live holder's state file is not a
    // crash, so the lock comes first; a lock taken on a file whose name went
    // meanwhile (a program freed the bank) is given up and the name opened
    // again.
    for (int tries = 0; fd < 0; tries++) {
        fd = dos_open(full, writing ? DOS_RDWR : DOS_RDONLY);
        const char *refused = nullptr;
        if (fd < 0 && dos_open_error() == DOS_OPEN_MISSING) {
            // A bank that is not there is no fault: the caller is told by
            // the result alone, as it always was.
            Qfree(full);
            return 1;
        }
        if (fd < 0)
            refused = OpenRefusal(writing);
        else
            refused = ReaderRefusal(fd);
        if (!refused && writing)
            refused = WriterRefusal(dos_file_kind(fd));
        if (!refused && dos_lock(fd, writing) != DOS_LOCK_TAKEN)
            refused = "is in use by another program";
        if (DOS_HAS_LINKS_AND_OWNERS && !refused && !dos_names_file(fd, full)) {
            if (tries == 3) {
                refused = "is in use by another program";
            } else {
                dos_close(fd);
                fd = -1;
                continue;
            }
        }
        if (refused) {
            PrintRefusal(full, refused);
            if (fd >= 0)
                dos_close(fd);
            Qfree(full);
            return 1;
        }
    }
    PelkSlotEvent(cp, PELK_SLOT_FILE);
    int32_t file_length = dos_file_length(fd);

    char saved[4];
    PelkStateName(full, saved, 1);
    int crashed = StateFileOpen(full, &zsave_file, writing);
    int32_t got;
    if (crashed < 0) {
        dos_close(fd);
        Qfree(full);
        return 1;
    }
    // A writer replaces the state file through its temporary: neither may
    // be a link or another user's (full may name either file here).
    if (writing && !StateNamesUsable(full)) {
        if (crashed)
            dos_close(zsave_file);
        dos_close(fd);
        Qfree(full);
        return 1;
    }
    if (crashed) {
        printf("!!! BANK %d crashed last usage - recovery process initialized.\n", cp);
        got = dos_read(zsave_file, &sav, sizeof sav);
        dos_close(zsave_file);
    } else {
        got = dos_seek_end(fd, sizeof sav) < 0 ? -1 : dos_read(fd, &sav, sizeof sav);
    }
    if (!crashed)
        PelkStateName(full, saved, 0); // full names the file the record came from
    if (!UsableRecord(&sav, got, file_length, b ? b->n_mem_pages : 0, full)) {
        if (crashed)
            PelkStateName(full, saved, 0);
        dos_close(fd);
        Qfree(full);
        return 1;
    }
    if (crashed) {
        // The state file is the only record of a crashed bank (its swap file
        // has none at its end). A read-only attach, which writes no new one,
        // keeps it, so the bank can still be recovered later; a writable
        // attach replaces it with its own (SavePelkState below), never
        // leaving a moment without one.
        PelkStateName(full, saved, 0);
    }
#ifdef PELK_DEBUG
    // A writable user bank keeps its handles in the system bank, which must
    // be writable too; it is made so before this bank writes anything, so a
    // system bank held by another program refuses the attach cleanly.
    if (writing && cp != 0 && !SystemBankWritable()) {
        dos_close(fd);
        Qfree(full);
        return 1;
    }
#endif

    int fresh = !b;
    if (fresh)
        b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    if (b->page_buffer) {
        // Detached earlier in this run. After a read-only detach the buffers
        // may still hold pages of that file, and pages may name places in
        // extended memory that the detach released: every buffer becomes
        // empty and every page not resident, its contents in the swap file.
        // (A writable detach has left them so already.)
        for (int16_t i = 0; i < b->mem_pages_used; i++) {
            b->mem_index[i] = PELK_PAGE_UNUSED;
            b->page_weight[i] = 0;
            b->page_locks[i] = 0;
        }
        PelkSlotEvent(cp, PELK_SLOT_EMPTIED);
        for (int16_t p = 0; b->file_page_list && p < b->n_file_pages; p++) {
            uint16_t e = b->file_page_list[p];
            if (e != PELK_PAGE_UNUSED && ((e & PELK_PAGE_INXMS) || !(e & PELK_PAGE_OUT)))
                b->file_page_list[p] = PELK_PAGE_OUT;
        }
        if (b->block_size != sav.block_size) {
            for (int16_t i = 0; i < b->mem_pages_used; i++) {
                PelkBufferFree(b->page_buffer[i]);
                b->page_buffer[i] = nullptr;
            }
            b->block_size = sav.block_size;
            b->mem_pages_used = 0;
        }
    } else {
        if (b->n_mem_pages == 0)
            b->n_mem_pages = sav.n_mem_pages;
        b->block_size = sav.block_size;
        Qfree(b->page_weight);
        Qfree(b->page_locks);
        Qfree(b->mem_index);
        b->page_buffer = static_cast<uint8_t **>(PelkQallocN(sizeof(uint8_t *) * b->n_mem_pages));
        b->mem_pages_used = 0;
        b->page_weight = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_mem_pages * 2)));
        b->mem_index = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_mem_pages * 2)));
        for (uint16_t i = 0; i < b->n_mem_pages; i++)
            b->mem_index[i] = PELK_PAGE_UNUSED;
        b->page_locks = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_mem_pages * 2)));
    }
    b->bump_file_pages = sav.bump_file_pages;
    if (b->n_file_pages != sav.n_file_pages) {
        b->n_file_pages = sav.n_file_pages;
        Qfree(b->file_page_list);
        b->file_page_list = nullptr;
    }
    if (!b->file_page_list) {
        b->file_page_list = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_file_pages * 2)));
        for (int16_t i = 0; i < b->n_file_pages; i++)
            b->file_page_list[i] = PELK_PAGE_UNUSED;
    }
    // Page 4095's entry tells whether a bank whose next page index is 0xfff
    // has pages (all 4096) or none.
    if (b->n_file_pages > 0xfff)
        b->file_page_list[0xfff] = PelkRecordHoldsLastPage(&sav) ? PELK_PAGE_OUT : PELK_PAGE_UNUSED;
    b->next = sav.next;
    b->size = sav.size;
    b->avail = sav.avail;
#ifdef PELK_DEBUG
    if (cp == 0) {
        handle_first_free = sav.free;
        handle_count = sav.count;
        top_handle = sav.top;
        if (crashed)
            sys_new = 0;
    }
#endif
    b->extended_flag = 0;
    b->access_flag = access;
    b->top_write = sav.top_write;
    b->compress_flag = sav.compress_flag;
    b->full_name = full;
    b->swap_file = fd;
    writer_fd[cp & 7] = access == 1 ? fd : -1; // locked above
    crash_record_kept[cp & 7] = crashed && access != 1;
    pelk[cp] = b;
    SavePelkState(0);
    if (ext_init == 0)
        XMS_Init();
    if (ext_init)
        XMS_Init_Bank(b);
#ifdef PELK_DEBUG
    // After a crash of the system bank no handle can still be locked; the
    // table is reachable only now that the bank is attached.
    if (crashed && cp == 0)
        PelkStoredLocksVoid();
#endif
    PelkSelfCheck("an attach");
    return 0;
}

#ifdef PELK_DEBUG
void DetachSystem(void) {
    cp = 0;
    DetachPelk();
}

uint8_t AttachSystem(char *name) {
    cp = 0;
    uint8_t r = AttachPelk(name, 1);
    cp = 1;
    return r;
}
#endif

void PelkDropBank(int id) {
    memory_pelk *b = pelk[id & 7];
    if (!b)
        return;
    PelkSlotEvent(id, PELK_SLOT_DROPPED);
    if (b->ext_rec)
        XMS_Cleanup(b); // the error exit, when it ran, has released it already
    if (b->full_name)
        dos_close(b->swap_file); // still attached: its swap file is open
    ReleaseHeld(id);
    writer_fd[id & 7] = -1;
    ReleaseOwnedName(id & 7);
    ReleaseDescriptor(b);
    pelk[id & 7] = nullptr;
}

void PelkLoadReset(void) {
    memset(&sav, 0, sizeof sav);
    strcpy(file_name_text, PELK_NAME_TEMPLATE);
    file_name = file_name_text;
    memset(owned_name, 0, sizeof owned_name);
    memset(crash_record_kept, 0, sizeof crash_record_kept);
    for (int16_t &fd : writer_fd)
        fd = -1;
    for (int i = 0; i < 8; i++)
        ReleaseHeld(i);
    detach_keeps_lock = 0;
#ifdef PELK_DEBUG
    sys_new = 0;
#endif
}
