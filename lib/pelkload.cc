// pelkload.cc - bank lifecycle: setting banks up and tearing them down,
// flushing, detach, attach and crash recovery. Which files a bank uses and
// what they may be is asked of the keeper (bankfile.cc); which record a bank
// is rebuilt from, and the state file's writing, of statefile.cc.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdio.h>
#include <string.h>

#include "address.h"
#include "dosfile.h"
#include "pelkint.h"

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

static void DescriptorError(const char *what, unsigned value) {
    PelkFail("!!! Error:  Invalid %s %u for bank %d.\n", what, value, cp);
}

// ---- Flush ----------------------------------------------------------------------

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
        if (p != kFreeBuffer) {
            DiskWritePage(b, static_cast<int16_t>(p), i);
            // A page with a place in extended memory that the bank keeps
            // keeps it too; any other page is in the swap file.
            b->file_page_list[p] =
                b->ext_rec ? XMS_KeepPlace(b, static_cast<int16_t>(p), i)
                           : static_cast<uint16_t>((b->file_page_list[p] & ~PELK_PAGE_INXMS) | PELK_PAGE_OUT);
            b->mem_index[i] = kFreeBuffer;
        }
    }
    PelkSlotEvent(cp, PELK_SLOT_EMPTIED);
    PelkSelfCheck("a flush");
}

// ---- Set-up and teardown -------------------------------------------------

// Ends the program when the descriptor's fields can't make a bank.
static void CheckDescriptor(const memory_pelk *b) {
    if (b->block_size > 32768)
        DescriptorError("block_size", b->block_size);
    if (b->n_mem_pages < 2 || b->n_mem_pages > kPelkMaxBuffers)
        DescriptorError("n_mem_pages", b->n_mem_pages);
    if (b->n_file_pages < 0 || b->n_file_pages > kPelkMaxPages)
        DescriptorError("n_file_pages", static_cast<unsigned>(static_cast<uint16_t>(b->n_file_pages)));
#ifdef PELK_DEBUG
    // The handle table places 256 entries of 10 bytes in each system page.
    if (cp == 0 && b->block_size != kPelkSystemBlock)
        DescriptorError("block_size of the system bank", b->block_size);
#endif
    if (b->bump_file_pages < 0 || b->bump_file_pages > kPelkMaxPages)
        DescriptorError("bump_file_pages", static_cast<unsigned>(static_cast<uint16_t>(b->bump_file_pages)));
}

// Gives the bank its swap-file name (the default one when the program gave
// none) and its set of files; ends the program on an invalid name.
static void NameBank(memory_pelk *b) {
    if (!b->swap_file_name) {
        const char *name = PelkDefaultName(cp);
        b->swap_file_name = static_cast<char *>(Qalloc(static_cast<int16_t>(strlen(name) + 1)));
        strcpy(b->swap_file_name, name);
        Qfree(owned_name[cp & 7]);
        owned_name[cp & 7] = b->swap_file_name;
    }
    if (!PelkValidSwapName(b->swap_file_name)) {
        PelkFail("!!! Error:  Invalid swap file name '%s' for bank %d.\n", b->swap_file_name, cp);
    }
    b->full_name = PelkFullName(b->swap_file_name);
    PelkFilesTake(cp, b->full_name);
}

#ifdef PELK_DEBUG
// A user bank set up while the system bank survived a crash of it: the
// crashed run's handles go with its state file.
static void DropCrashedHandles(void) {
    int16_t fd;
    const char *file, *why;
    int found = PelkStateFileOpen(PelkFilesOf(cp), pelk[cp]->swap_file, &fd, 1, &file, &why);
    if (found < 0) {
        PelkPrintRefusal(file, why);
        PELK_Error();
    }
    if (found) {
        printf("!!! BANK %d crashed last usage - recovery process initialized.\n", cp);
        dos_close(fd);
        dos_remove(file);
        ClearHandles();
    }
}
#endif

// The bank's tables for an empty bank of the descriptor's sizes.
static void EmptyTables(memory_pelk *b) {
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
}

// Set while a set-up holds its bank's swap file open and locked: from then
// on the bank's files are this run's (the set-up is about to empty them), so
// a set-up that runs out of memory removes them.
static uint8_t setup_holds_files;
static void SetUpRanOut(int8_t id);

static uint8_t SetUpBank(void) {
    memory_pelk *b = pelk[cp];
    if (!b)
        return 1;
    CheckDescriptor(b);
    b->swap_file = -1; // none open yet, whatever the descriptor held
    NameBank(b);
    crash_record_kept[cp & 7] = 0;
    ReleaseHeld(cp);

    // Nothing is touched before every bank file is known to be usable: the
    // names first (a link, another user's file), then the open file itself.
    if (!PelkSetUpUsable(PelkFilesOf(cp)))
        PELK_Error();
    PelkWriterIs(cp, -1);
    PelkSlotEvent(cp, PELK_SLOT_FILE);
    b->swap_file = PelkCreateSwap(cp, b->full_name);
    setup_holds_files = 1;
#ifdef PELK_DEBUG
    if (cp == 0)
        sys_new = 1;
    else if (sys_new == 0 && pelk[0])
        DropCrashedHandles();
#endif
    PelkStartSwapFile(cp);
    EmptyTables(b);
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
        PelkStateRemove(cp);
        // So does the swap file: its name goes while the lock is held, so a
        // program that takes the bank meanwhile has a file nobody removes.
        dos_remove_open(b->swap_file, b->full_name);
        PelkWriterIs(cp, -1);
#ifdef PELK_DEBUG
        ClearHandles();
#endif
    }
    PelkFilesForget(cp);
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
        // No file of the bank is this run's yet: they stay as they were.
        PelkWriterIs(id, -1);
        PelkFilesForget(id);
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
        return TableHandle(1, static_cast<uint32_t>(cp));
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

void PelkLeaveWriting(void) {
    memory_pelk *b = pelk[cp];
    if (!b || b->access_flag != 1 || !b->full_name)
        return;
    PelkRecordAtEnd(b);
    // What the bank wrote is complete in its swap file now: the state file
    // (its own, or a crashed run's that it replaced) has no more to tell.
    PelkStateRemove(cp);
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
        PelkRecordAtEnd(b);
    }
    if (ext_clean_up)
        ext_clean_up(b); // the flush keeps a writable bank's extended memory
    // The state file goes before the swap file's lock, so no other program
    // sees it without a live holder and takes it for a crash.
    if (b->access_flag == 1 || !crash_record_kept[cp & 7])
        PelkStateRemove(cp);
    // Kept open on request: the lock keeps other programs out until this
    // program attaches the bank again or ends.
    if (detach_keeps_lock) {
        held_fd[cp & 7] = b->swap_file;
        held_access[cp & 7] = b->access_flag == 1 ? 1 : 2;
    } else {
        dos_close(b->swap_file);
    }
    b->swap_file = -1;
    PelkWriterIs(cp, -1);
    PelkFilesForget(cp);
    PelkSlotEvent(cp, PELK_SLOT_FILE);
    Qfree(b->full_name);
    b->full_name = nullptr;
    PelkSelfCheck("a detach");
}

#ifdef PELK_DEBUG
// Opens the read-only system bank's swap file again for writing, its
// writer's lock taken: the new handle, or -1 with the reason printed.
static int16_t ReopenSystemForWriting(memory_pelk *sys) {
    const char *why;
    int16_t fd = PelkReopenForWriting(0, &why);
    if (!why)
        why = PelkWriterRefusal(dos_file_kind(fd));
    if (why && fd >= 0)
        dos_close(fd);
    else if (!why) {
        // The reader's handle goes first: its lock would stand in the way.
        // What it wrote while the bank was writable was committed when the
        // bank became read-only, so the new handle sees the whole file.
        dos_close(sys->swap_file);
        sys->swap_file = fd;
        if (dos_lock(fd, 1) != DOS_LOCK_TAKEN) {
            why = kPelkInUse;
            dos_lock(fd, 0);
        }
    }
    if (why) {
        printf("!!! Error:  Bank 0: %s %s.\n", sys->full_name, why);
        return -1;
    }
    return fd;
}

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
    int usable = PelkStateNamesUsable(PelkFilesOf(0));
    int16_t fd = usable ? ReopenSystemForWriting(sys) : static_cast<int16_t>(-1);
    cp = keep;
    if (fd < 0)
        return 0;
    PelkWriterIs(0, fd);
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

// The swap file of an attach of `full`: the one this program's detach kept
// locked when it is still the file at the name, held as this attach needs
// it; else opened and locked. -1 (the reason printed) or -2 (missing) when
// there is none.
static int16_t AttachSwapFile(const char *full, int writing) {
    if (held_fd[cp & 7] >= 0) {
        if (held_access[cp & 7] == (writing ? 1 : 2) &&
            (!PELK_HAS_LINKS_AND_OWNERS || dos_names_file(held_fd[cp & 7], full))) {
            int16_t fd = held_fd[cp & 7];
            held_fd[cp & 7] = -1;
            return fd;
        }
        ReleaseHeld(cp);
    }
    return PelkOpenSwap(full, writing);
}

// Empties the buffers and page entries of a descriptor detached earlier in
// this run. After a read-only detach the buffers may still hold pages of
// that file, and pages may name places in extended memory that the detach
// released: every buffer becomes empty and every page not resident, its
// contents in the swap file. (A writable detach has left them so already.)
static void ReuseTables(memory_pelk *b) {
    for (int16_t i = 0; i < b->mem_pages_used; i++) {
        b->mem_index[i] = kFreeBuffer;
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
}

// Buffer tables for a descriptor that has none yet, sized by the record
// unless the descriptor fixes n_mem_pages.
static void NewBufferTables(memory_pelk *b) {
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
        b->mem_index[i] = kFreeBuffer;
    b->page_locks = static_cast<uint16_t *>(Qalloc(static_cast<int16_t>(b->n_mem_pages * 2)));
}

// The descriptor takes the record in sav: its page table and counters.
static void TakeRecord(memory_pelk *b, int crashed) {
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
    b->top_write = sav.top_write;
    b->compress_flag = sav.compress_flag;
#ifdef PELK_DEBUG
    if (cp == 0) {
        handle_first_free = sav.free;
        handle_count = sav.count;
        top_handle = sav.top;
        if (crashed)
            sys_new = 0;
    }
#else
    (void)crashed;
#endif
}

// Whether AttachPelk may attach `name` to slot cp; prints why not.
static int AttachAllowed(const memory_pelk *b, const char *name) {
    if (b && b->full_name) {
        printf("!!! Error:  Bank %d is in use; it can't be attached.\n", cp);
        return 0;
    }
    if (!PelkValidSwapName(name)) {
        printf("!!! Error:  Invalid swap file name '%s' for bank %d.\n", name, cp);
        return 0;
    }
    if (b && b->n_mem_pages > kPelkMaxBuffers) {
        printf("!!! Error:  Invalid n_mem_pages %u for bank %d.\n", b->n_mem_pages, cp);
        return 0;
    }
    return 1;
}

// The attach's files and record: the open swap file, its record in sav
// and *crashed, or -1 (the reason printed, nothing changed).
static int16_t AttachFiles(char *full, int writing, uint16_t preset_buffers, int *crashed) {
    PelkFilesTake(cp, full);
    int16_t fd = AttachSwapFile(full, writing);
    if (fd >= 0) {
        *crashed = PelkChooseRecord(cp, fd, writing, preset_buffers);
        if (*crashed < 0) {
            dos_close(fd);
            fd = -1;
        }
    }
#ifdef PELK_DEBUG
    // A writable user bank keeps its handles in the system bank, which must
    // be writable too; it is made so before this bank writes anything, so a
    // system bank held by another program refuses the attach cleanly.
    if (fd >= 0 && writing && cp != 0 && !SystemBankWritable()) {
        dos_close(fd);
        fd = -1;
    }
#endif
    if (fd < 0)
        PelkFilesForget(cp);
    return fd;
}

uint8_t AttachPelk(char *name, uint8_t access) {
    memory_pelk *b = pelk[cp];
    if (!name)
        name = const_cast<char *>(PelkDefaultName(cp));
    if (!AttachAllowed(b, name))
        return 1;
    char *full = PelkFullName(name);
    int crashed = 0;
    int16_t fd = AttachFiles(full, access == 1, b ? b->n_mem_pages : 0, &crashed);
    if (fd < 0) {
        Qfree(full);
        return 1;
    }
    PelkSlotEvent(cp, PELK_SLOT_FILE);
    // The state file is the only record of a crashed bank (its swap file
    // has none at its end). A read-only attach, which writes no new one,
    // keeps it, so the bank can still be recovered later; a writable attach
    // replaces it with its own (SavePelkState below), never leaving a moment
    // without one.
    if (!b)
        b = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    if (b->page_buffer)
        ReuseTables(b);
    else
        NewBufferTables(b);
    TakeRecord(b, crashed);
    b->extended_flag = 0;
    b->access_flag = access;
    b->full_name = full;
    b->swap_file = fd;
    PelkWriterIs(cp, access == 1 ? fd : -1); // locked above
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
    PelkWriterIs(id, -1);
    PelkFilesForget(id);
    ReleaseOwnedName(id & 7);
    ReleaseDescriptor(b);
    pelk[id & 7] = nullptr;
}

void PelkLoadReset(void) {
    memset(owned_name, 0, sizeof owned_name);
    memset(crash_record_kept, 0, sizeof crash_record_kept);
    for (int i = 0; i < 8; i++)
        ReleaseHeld(i);
    detach_keeps_lock = 0;
    PelkStateFileReset();
    PelkBankFilesReset();
#ifdef PELK_DEBUG
    sys_new = 0;
#endif
}
