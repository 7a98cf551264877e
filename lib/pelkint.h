// pelkint.h - declarations shared between the library's modules and its
// tests, not part of the public interface, grouped by the module that
// defines them.
//
// The modules of lib/ call downward only, each one the modules after the
// arrow and nothing else of lib/; a name in parentheses after a module allows
// that edge through those symbols only. This drawing is the one place the
// layers are written: scripts/check-layers.py, run by CTest as module_layers,
// reads it and fails on any edge between modules that it lacks.
//
//   access    -> pelkload statefile bankfile checks     change of access
//                slots bank
//   pelkload  -> statefile bankfile checks slots        set-up, flush, detach,
//                vxms_io vdisk_io locking handles       attach
//                pages memory bank
//   slots     -> arrays locking vxms_io vdisk_io pages  a bank slot's events
//                bank
//   statefile -> bankfile memory bank                   state record, state file
//   bankfile  -> memory bank                            a bank's set of files:
//                                                       names, what each may be
//   checks    -> handles pages bank                     checks of stored forms
//   arrays    -> objects locking handles pages memory   growable arrays
//                bank
//   objects   -> release locking handles pages bank     chunks and literals
//   release   -> locking handles pages bank             release of a handle,
//                                                       an array's pages too
//   locking   -> handles pages memory bank              lock and unlock of
//                                                       handles, page lists too
//   handles   -> pages bank                             handle table
//   pages     -> memory bank                            addresses, replacement,
//                vdisk_io (write_page read_page)        buffers
//   vxms_io   -> vdisk_io xmm memory bank               extended-memory store
//   vdisk_io  -> memory bank                            swap-file store
//   xmm       -> bank                                   the XMS driver's calls
//   memory    -> bank                                   heap, page buffers
//   bank      -> (nothing)                              bank table, globals,
//                                                       error exit
//
// All of them stand on the platform seam: they call of platform/ only what
// platform/include/ declares, and platform/ calls nothing of lib/ (the same
// script checks both). The page stores are reached from pages through the
// hooks write_page and read_page only: defined by the swap-file store, their
// default, and pointed at the extended-memory store when a driver is found;
// neither store calls pages.
//
// Data read back from pages (entries, headers, page lists) is checked before
// it is used to index a table or a buffer, in both configurations; a damaged
// value ends the program with a message rather than a stray access.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pelk.h"
#include "pelk_caps.h" // the platform's capabilities, by name

// ---- The layouts of the records that reach files and pages ---------------------
// Byte-packed, little-endian; the bank files and the state file hold them as
// they are, so their sizes and offsets are fixed here, once.
static_assert(sizeof(Vaddress) == 4, "Vaddress is 32 bits");
static_assert(sizeof(HandleList) == 10, "handle-table entry is 10 bytes");
static_assert(sizeof(VLArray) == 27, "array header is 27 bytes");
static_assert(offsetof(VLArray, hplist) == 18 && offsetof(VLArray, plist) == 22 &&
                  offsetof(VLArray, bank_id) == 26,
              "array header layout");
static_assert(sizeof(save_pelk) == 35, "state record is 35 bytes");
static_assert(offsetof(save_pelk, next) == 2 && offsetof(save_pelk, size) == 6 &&
                  offsetof(save_pelk, avail) == 10 && offsetof(save_pelk, n_file_pages) == 14 &&
                  offsetof(save_pelk, bump_file_pages) == 16 && offsetof(save_pelk, n_mem_pages) == 18 &&
                  offsetof(save_pelk, compress_flag) == 20 && offsetof(save_pelk, top_write) == 21 &&
                  offsetof(save_pelk, free) == 23 && offsetof(save_pelk, count) == 27 &&
                  offsetof(save_pelk, top) == 31,
              "state record layout");

// ---- bank: the bank table, the globals, the error exit -----------------------
extern uint8_t ext_init;           // 1 once an XMS driver was found
extern int16_t last_page[8];       // per bank: buffer of the page faulted last
extern int16_t zsave_file;         // state file being written
extern uint32_t last_index[16];    // per bank: index of the last IndexPelk
extern int16_t ipage[16];          // per bank: buffer of the last IndexPelk
extern uint32_t handle_count;      // handle numbers issued (debug: table entries)
extern int16_t hdl_offset_shift;   // handle table (debug; 0 in release)
extern uint32_t top_handle;        // handle table (debug; 0 in release)
extern uint32_t handle_first_free; // handle table (debug; 0 in release)

// ---- bank: the side state of each bank slot -------------------------------
// What the modules remember of the bank in slot id besides its descriptor
// lives in pelk_side[id], one record per slot, so that nothing of it can
// outlive the bank or be half-forgotten. It starts empty; the slot's one
// reset is the event PELK_SLOT_DROPPED, which releases every field (each
// module's reset empties its own fields of every slot too). Every field is
// a cache or a pin that the bank's next event may void, and each module
// keeps its own fields true by hooking the events below (PelkSlotEvent,
// slots.cc), never by calls placed by hand.
//
// Invariants, after every operation of the library (PelkCheckBank checks
// the first, the fifth, and that neither the second nor the third holds
// anything in a writable system bank):
//   - free_buffers is kPelkUnknownFree or the number of buffers below
//     mem_pages_used that hold no page;
//   - while page_arrived is set (slot 0 only), every table page in a buffer
//     holds no lock bit that is not in lock_changed: the stored lock bits
//     of a crashed system bank looked at read-only are void;
//   - lock_changed lists the numbers whose lock bit differs from the
//     stored table (only while the system bank is read-only), each pinning
//     the buffer that holds its entry once;
//   - notes, places and clean marks describe the slot's present descriptor,
//     swap file and extended memory (owner names the descriptor), or are
//     empty;
//   - parked is set only while the descriptor's ext_rec is null and no
//     entry of the bank has bit 15; a page marked clean then has the entry
//     0x4000 + its place's number, or is resident (a page added since, whose
//     place is stale), or 0x7fff.
struct PelkPageNote;
typedef void (*pelk_page_arrived)(memory_pelk *bank, int16_t page, int16_t buffer);
inline constexpr uint16_t kPelkUnknownFree = 0xffff;
// vdisk_io's fingerprint of a page's bytes (never stored), as wide as the
// platform takes it: the 32-bit XXH32 on DOS, the 64-bit XXH3 on the host.
#if PELK_FINGERPRINT_BITS == 32
typedef uint32_t PelkFingerprint;
#else
typedef uint64_t PelkFingerprint;
#endif

typedef struct PelkBankSide {
    // pages: buffers below mem_pages_used that are free; kPelkUnknownFree: not known.
    uint16_t free_buffers = kPelkUnknownFree;
    // locking: called by the fault for every page read from the store.
    pelk_page_arrived page_arrived = nullptr;
    // locking: numbers whose lock bit differs from the stored table.
    uint32_t *lock_changed = nullptr;
    uint32_t lock_changed_count = 0, lock_changed_room = 0;
    // vdisk_io: per buffer, what it was read from (count entries), and the
    // fingerprints of the places of the swap file open as place_fd.
    const memory_pelk *owner = nullptr;
    struct PelkPageNote *notes = nullptr;
    uint16_t note_count = 0;
    PelkFingerprint *place = nullptr;
    uint16_t place_count = 0; // places the table has room for
    int16_t place_fd = -1;
    // vxms_io: a bit per page whose place holds what the swap file holds,
    // and the bank's extended-memory record while a flush has put it aside
    // (the descriptor's ext_rec is then null and every entry is in the swap
    // file, as after a flush; the first page transfer takes it back, each
    // page marked clean regaining its place).
    uint8_t *clean = nullptr;
    Ext_Xms *parked = nullptr;
    // arrays: the array (its page list's handle) and the page of the
    // IndexPelkUnlock shortcut (last_index, ipage).
    uint32_t short_list = 0;
    uint16_t short_page = 0x7fff;
} PelkBankSide;
extern PelkBankSide pelk_side[8];

// Events of a bank slot, raised by the set-up, flush, detach, attach and
// access change; each module's handler brings its fields of pelk_side back
// in line with the bank.
enum PelkSlotEventKind {
    PELK_SLOT_EMPTIED = 1, // every buffer was emptied behind the core (a flush, an attach)
    PELK_SLOT_FILE = 2,    // the swap file is new, truncated or another one, or closed
    PELK_SLOT_ACCESS = 3,  // the bank's access_flag changed (its file may be reopened)
    PELK_SLOT_DROPPED = 4, // the bank is about to be released: everything goes
};
void PelkSlotEvent(int id, int kind);
// The handlers, one per module that keeps side state.
void PelkPagesOnSlot(int id, int kind);
void PelkLockingOnSlot(int id, int kind);
void PelkDiskOnSlot(int id, int kind);
void PelkXmsOnSlot(int id, int kind);
void PelkArraysOnSlot(int id, int kind);

// Prints a "!!! " message and ends the program through PELK_Error.
[[noreturn]] __attribute__((format(printf, 1, 2), noinline, cold)) void PelkFail(const char *fmt, ...);

// Ends the program after an I/O failure on a bank's file.
void PelkIoError(const char *what, const memory_pelk *tpelk, int16_t page, const char *file);

// Id of the bank slot that holds a descriptor, or cp when none does.
int PelkBankOf(const memory_pelk *tpelk);

// The one seam between the configurations: whether the bank gives out table
// handles (debug: its compress_flag; release: never, so that the compiler
// drops the handle-table branches at every call site).
static inline int PelkTableHandles(const memory_pelk *tpelk) {
#ifdef PELK_DEBUG
    return tpelk && tpelk->compress_flag;
#else
    (void)tpelk;
    return 0;
#endif
}

// Limits of the stored forms, owned here so that every reader agrees.
inline constexpr uint16_t kPelkMaxPages = 4096;    // a page index has 12 bits
inline constexpr uint16_t kPelkMaxBuffers = 16383; // a buffer index has 14 bits
inline constexpr uint16_t kPelkSystemBlock = 2560; // 256 handle-table entries of 10 bytes a page

// ---- memory: the heap and page buffers ---------------------------------------
// Kinds of heap request, for the failure seam below.
enum { PELK_HEAP_GUARDED = 0, PELK_HEAP_BUFFER = 1 };

// Test seam: when set, consulted before every heap request of the library;
// a nonzero answer makes that request fail as if the heap were exhausted.
// Null (the default) changes nothing.
extern int (*pelk_heap_fails)(int kind, size_t size);

// The heap-exhaustion exit, the one way out of a guarded request that can't
// be had: the jump to the program's alloc_fail with `value`.
[[noreturn]] void PelkOutOfMemory(int value);

// A page buffer: block_size zeroed bytes from the plain heap plus one zero
// byte past the end (so every literal read from a page ends inside the
// buffer), registered for a 32-bit far address. Null when the heap is short.
uint8_t *PelkBufferAlloc(uint16_t block_size);
// Guarded allocation of n zeroed bytes for tables that may exceed the
// 16-bit sizes of Qalloc (the page-buffer pointer table); release with Qfree.
void *PelkQallocN(size_t n);
void PelkBufferFree(uint8_t *buf);

// ---- The page stores: vdisk_io (swap file), vxms_io (extended memory), xmm ---
// Page I/O hooks: the page store in use (swap file, or extended memory in
// front of it) and its bank-wide flush and release.
typedef void (*pelk_page_io)(memory_pelk *bank, int16_t page, int16_t buffer);
typedef void (*pelk_bank_hook)(memory_pelk *bank);
extern pelk_page_io write_page, read_page;
extern pelk_bank_hook ext_flush_pages, ext_clean_up;

// Swap-file page I/O.
void DiskWritePage(memory_pelk *tpelk, int16_t index, int16_t vpage_index);
void DiskReadPage(memory_pelk *tpelk, int16_t index, int16_t vpage_index);

// Where the platform has a vectored write, the flush writes its runs of
// consecutive pages with one call; elsewhere page by page.
#if PELK_HAS_VECTORED_WRITE
#define PELK_FLUSH_RUNS 1
// Pages first to first + count - 1 of a writable bank from the buffers
// bufs[0 ..] (not the bank's page buffers), as count calls of DiskWritePage
// would store them.
void DiskWriteRun(memory_pelk *tpelk, int16_t first, int16_t count, const void *const *bufs);
#endif

// Test seam of the page stores: while 0, every write-back is stored, even
// of a page that has not changed since it was read (1, the default, lets the
// stores skip those).
extern int pelk_skip_unchanged;

// The buffer no longer holds the page it was read with (its page went to
// extended memory): its next write-back is stored.
void PelkPageDrop(const memory_pelk *tpelk, int16_t buffer);

// XMS page store.
uint8_t XMS_Init(void);
void XMS_Init_Bank(memory_pelk *bank);
void XMS_WritePage(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index);
void XMS_ReadPage(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index);
void XMS_Flush(memory_pelk *bank);
// The flush has just written resident page fpage_index from buffer
// vpage_index to the swap file: the entry the page gets now that the buffer
// is emptied. A writable bank's page that owns a place keeps it (the buffer
// is copied there, so it holds the latest contents); any other page is in
// the swap file.
uint16_t XMS_KeepPlace(memory_pelk *bank, int16_t fpage_index, int16_t vpage_index);
void XMS_Cleanup(memory_pelk *bank);

extern uint32_t xms_func; // xmm: far entry point of the XMS driver

// ---- pages: far addresses, the replacement scan, page buffers ----------------
// Pages of bank cp: a new zero-filled page, a page brought into a buffer,
// a buffer made free.
int16_t AddPelkBlock(void);
// Ends the program with a message naming bank id when it is read-only:
// `what` would change what the bank has stored, and the eviction of the
// page changed would drop it (a read-only bank does not grow).
void PelkNeedWritable(int id, const char *what);
int16_t FaultPage(int16_t index);
int16_t FreePage(void);

// The replacement scan over buffers 0 to used - 1 of one bank's tables
// (weights, lock counts, page held): sums the weights, decays the unlocked
// ones and picks the victim, or stops at the first unlocked free buffer.
typedef struct PelkScan {
    int32_t buffer;      // the free buffer or the victim; -1: every buffer locked
    uint8_t free_buffer; // 1: buffer is free and now weighs 10
    uint32_t cum_hits;   // the sum, when there is a victim
} PelkScan;
// The pass FreePage uses: vectorised where the compiler offers a vector unit.
// Every pass takes a null mi to mean that no buffer is free: it then reads no
// page numbers.
PelkScan PelkScanBuffers(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t used);
// The same pass one buffer at a time, the reference for the vector one.
PelkScan PelkScanScalar(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t used);
// Forgets the lock the inline path took last (see pelk_lock_memo): its page
// may leave its buffer, or its bank its slot.
static inline void PelkForgetLock(void) {
#ifndef PELK_DEBUG
    pelk_lock_memo.bank = nullptr;
#endif
}

// Each vector pass this build has, for the tests: variant i (from 0) and its
// name, or null past the last. A pass the processor can't run is given as
// the scalar one.
typedef PelkScan (*pelk_scan_fn)(uint16_t *wt, const uint16_t *lk, const uint16_t *mi, uint32_t used);
pelk_scan_fn PelkScanVariant(int i, const char **name);

// ---- handles: the handle table -----------------------------------------------
// The handle table (system bank); compiled in both configurations, reached
// only for banks where PelkTableHandles holds.
HandleList *LocateHandle(uint32_t h);
uint32_t GetHandle(uint16_t length);
void ClearHandles(void);
void ReduceLast(void);
// The entry of table handle h, its system page faulted in.
HandleList *EntryOf(uint32_t h);
// Buffer of the system page that holds number n's entry, faulting it in.
int16_t EntryBuffer(uint32_t n);
// The release of handle h (bank cp), in two steps so that what its chunk
// holds can be given back between them: the checks, which end the program
// when h is no number in use or the table can't change, and return its
// entry (null in a bank without table handles: nothing to release); then
// its number put on the free chain. PelkReleaseChunk takes both steps, for
// a handle that names no array (ReleaseHandle, release.cc, frees an array's
// pages too).
HandleList *PelkReleaseBegin(uint32_t h);
void PelkReleaseNumber(uint32_t h);
void PelkReleaseChunk(uint32_t h);

// ---- locking: the lock and unlock of handles ----------------------------------
void UnlockPelkAll(void);
// The table entry of an array's page list (its number checked first), or
// null in a bank without table handles.
const HandleList *PelkListEntry(const memory_pelk *bank, const VLArray *hdr);
// Ends the program: h is no handle that can be locked.
[[noreturn]] void BadLock(uint32_t h);
// The system bank's list of lock bits that differ from its file is emptied
// (a reset).
void ForgetLockChanges(void);
// The system bank was attached after a crash: no handle is locked any more,
// whatever its stored table says (a read-only bank keeps saying so as its
// pages arrive).
void PelkStoredLocksVoid(void);

// ---- objects: chunks and literals --------------------------------------------
// Ends the program: a chunk of `request` bytes can't fit a page of the bank.
[[noreturn]] void ChunkTooLarge(const memory_pelk *bank, unsigned request);

// ---- pelkload: set-up, flush, detach and attach ------------------------------
#ifdef PELK_DEBUG
extern uint8_t sys_new;
#endif

// Bank cp, flushed and about to become read-only, stops being a writer: its
// swap file gets its record after the pages, as at a detach, and its state
// file goes, so that what it wrote survives a read-only detach or a crash.
void PelkLeaveWriting(void);

// Releases the memory of bank id (its descriptor, tables, buffers, the name
// the library made for it and its place in extended memory), closes its swap
// file if it is attached, and empties its slot. Files stay as they are.
void PelkDropBank(int id);

// ---- statefile: the state record and the state-file protocol -----------------
extern save_pelk sav; // the record being written or read
struct PelkFileSet;   // bankfile, below

// Fills sav from a descriptor.
void LoadPelkSave(memory_pelk *tpelk);

// Whether the bank a state record describes holds page 4095: its next page
// index then reads 0xfff like that of a bank without pages.
int PelkRecordHoldsLastPage(const save_pelk *r);

// Judges a state record read from a bank's file: `got` is what the read
// returned (35 when whole), `file_length` the length of the swap file,
// `system_bank` nonzero for the debug configuration's system bank, and
// `preset_buffers` nonzero when the descriptor already fixes n_mem_pages.
// Returns null when a bank can be rebuilt from it, else the reason it can't
// (static text, e.g. "an impossible bump_file_pages").
const char *PelkRecordProblem(const save_pelk *r, int32_t got, int64_t file_length, int system_bank,
                              int preset_buffers);

// Opens the state file of a set of files, whose swap file is open as
// `swap`, for reading, or its temporary when only that holds a whole
// record: 1 with the handle in *fd and the file's name in *file, 0 when
// there is none, -1 (the reason printed) when something is there that can't
// be read as one or can't be adopted (a link, a file of anyone but the swap
// file's owner, for a writer any file not plainly its own), its reason in
// *why (static text, for PelkPrintRefusal). Prints nothing.
int PelkStateFileOpen(const PelkFileSet *set, int16_t swap, int16_t *fd, int writing, const char **file,
                      const char **why);

// Chooses the record that bank slot id, its set of files taken and its swap
// file open (and locked) as fd, is rebuilt from, and reads it into sav: 0
// the swap file's, 1 a crashed run's state file's (announced), -1 when the
// bank can't be attached (the reason printed). Touches no file.
int PelkChooseRecord(int id, int16_t fd, int writing, uint16_t preset_buffers);

// Removes bank slot id's state file.
void PelkStateRemove(int id);

// Puts the flushed bank's record after its pages in its swap file; ends the
// program when it can't.
void PelkRecordAtEnd(memory_pelk *b);

// ---- bankfile: the keeper of a bank's set of files ---------------------------
extern char *file_name; // default-name template "zzzswp .zzz"

// A bank's files, each name swap_path and the file's name (Qalloc).
enum { PELK_SWAP_FILE = 0, PELK_STATE_FILE = 1, PELK_TEMP_FILE = 2 };
typedef struct PelkFileSet {
    char *name[3];
} PelkFileSet;

// Bank id named by a default swap-file name ("zzzswp<d>.zzz", the template
// file_name with the digit filled in), or -1 for any other name.
int PelkDefaultNameId(const char *base_name);
// The default swap-file name of bank id (in file_name).
const char *PelkDefaultName(int id);
// Whether a swap-file name (no directory) can name a bank's swap file.
int PelkValidSwapName(const char *name);
// swap_path followed by name (Qalloc); ends the program when too long.
char *PelkFullName(const char *name);

// Swaps the extension of full_name with "zrc" (to_state nonzero) or puts
// the saved extension back. `saved` holds up to three characters and a 0.
void PelkStateName(char *full_name, char saved[4], int to_state);

// Whether the set of files of the swap file `swap` (a full name in the
// library's spelling) takes DOS's spelling: nothing is at the name, and a
// bank copied from DOS is at its DOS spelling (this host only).
int PelkSpelledAsDos(const char *swap);
// File `which` (PELK_SWAP_FILE ...) of the set of `swap`, in DOS's spelling
// when `dos` is 1, the library's when 0, as PelkSpelledAsDos decides when
// -1: written to out (room bytes, at least strlen(swap) + 6); 0 when it
// does not fit. Needs no heap.
int PelkSpellFile(const char *swap, int which, int dos, char *out, size_t room);
// The set of files of the swap file `swap` (a full name in the library's
// spelling), each spelled as the set decides; released by PelkFileSetFree.
void PelkFileSetMake(PelkFileSet *set, const char *swap);
void PelkFileSetFree(PelkFileSet *set);
// Bank slot id's set, taken (made for `swap`, which is given the set's
// spelling) by the set-up and the attach and forgotten (released) by the
// detach, the free and the drop.
const PelkFileSet *PelkFilesOf(int id);
void PelkFilesTake(int id, char *swap);
void PelkFilesForget(int id);
const char *PelkStateFileOf(int id);
const char *PelkTempFileOf(int id);

// Why a file can't be a bank file (static text, "is a symbolic link"), or
// null when it can: one opened by a read-only look; one of `kind`
// (dos_file_kind, dos_name_kind) that this program writes; the same for a
// name looked at before it is opened (what is not a regular file is left
// for the open to report); the last failed open of one.
const char *PelkReaderRefusal(int16_t fd);
const char *PelkWriterRefusal(int kind);
const char *PelkNameRefusal(int kind);
const char *PelkOpenRefusal(int writing);
// Prints "!!! Error:  Bank <cp>: <file> <why>." ("... state file <file>
// exists but can't be read." for kPelkStateUnreadable).
void PelkPrintRefusal(const char *file, const char *why);
extern const char kPelkStateUnreadable[]; // "exists but can't be read"
extern const char kPelkInUse[];           // "is in use by another program"
extern const char kPelkForeign[];         // "belongs to another user"
// Every reason a refusal gives, for the tests that hold the manual pages to
// them.
extern const char *const kPelkFileRefusals[];
extern const int kPelkFileRefusalCount;

// Whether a writer may use the set's state file and temporary: each is
// missing or a plain file of ours. Prints the refusal and returns 0
// otherwise; touches nothing.
int PelkStateNamesUsable(const PelkFileSet *set);

// Whether a set-up may use the set's files: nothing but a plain file of
// ours (or nothing) at the swap file's name, looked at without opening it,
// and the same at the state file's and the temporary's. Prints the refusal
// and returns 0 otherwise; touches nothing.
int PelkSetUpUsable(const PelkFileSet *set);

// Makes sure that bank i's open swap file holds this program's exclusive
// lock (a bank made writable after a read-only attach has a new descriptor
// without one); ends the program when another program holds the file, or
// when it or its state file's names are not plain files of this user.
void PelkHoldForWriting(int i);
// Records that bank id's writer's lock is held through fd (-1: none).
void PelkWriterIs(int id, int16_t fd);

// Opens bank id's attached swap file again for writing (no lock taken, its
// kind not yet judged): the handle, or -1 with the reason in *why (static
// text).
int16_t PelkReopenForWriting(int id, const char **why);
// Opens and locks the swap file `full` for an attach: the handle, -2 when
// nothing is at the name (nothing said), -1 with the reason printed.
int16_t PelkOpenSwap(const char *full, int writing);
// Opens or creates the swap file of the set-up of bank id, with its
// writer's lock, nothing cut yet; ends the program when it can't.
int16_t PelkCreateSwap(int id, const char *full);
// Starts bank id's locked swap file over, empty: on this host a new file
// takes the name (no earlier descriptor sees the new bank), on DOS the file
// is cut. Ends the program when it can't.
void PelkStartSwapFile(int id);

// ---- The resets of every module ----------------------------------------------
// Each module puts its own state back as at program start, for the tests and
// the fuzz targets that run many programs' lives in one process. They do not
// release memory: the caller drops the banks first.
void PelkCoreReset(void);      // bank: banks, current bank, handle table state
void PelkPagesReset(void);     // pages: counts of free buffers
void PelkLockingReset(void);   // locking: lock bits changed in a read-only system bank
void PelkArraysReset(void);    // arrays: the IndexPelkUnlock shortcut
void PelkLoadReset(void);      // pelkload: names and records kept between calls,
                               // with statefile's and bankfile's below
void PelkStateFileReset(void); // statefile: the record
void PelkBankFilesReset(void); // bankfile: the name template, sets, locks
void PelkDiskReset(void);      // vdisk_io: the swap-file page store
void PelkXmsStoreReset(void);  // vxms_io: the extended-memory page store, hooks
void PelkXmmReset(void);       // xmm: the driver's entry point
void PelkMemoryReset(void);    // memory: the allocation seams

// ---- checks: handle check and dump, checkers of stored forms, invariants -----
// Checks of the page-table invariants, for tests and the debug configuration:
// returns 0 when every invariant of the bank holds, else a short description
// (static storage) of the first one broken.
const char *PelkCheckBank(const memory_pelk *tpelk);
// Debug configuration: ends the program through the error exit when bank cp
// breaks an invariant of PelkCheckBank, naming the operation that just
// ended (`where`: "a flush", "a detach", ...). Release: does nothing.
void PelkSelfCheck(const char *where);

// The rules of what a handle table, its free chain and a line array's
// literals must look like, for the debug configuration, the tests and the
// inspection tool alike. They read through a PelkReader (a live bank or a
// file image), report each problem found and never exit, allocate or read
// outside what the reader gives them.
typedef struct PelkReader {
    // Copies bytes [off, off + n) of page `page` of bank `bank` to out;
    // returns 0 when the bank, the page or the range is not there.
    int (*read)(void *ctx, int bank, uint32_t page, uint32_t off, uint32_t n, void *out);
    // Receives each problem found (may be null).
    void (*problem)(void *ctx, const char *why);
    void *ctx;
    uint32_t problems; // problems found so far
    char first[160];   // the first of them, "" while none
} PelkReader;

// A reader of the banks this program has open: pages in a buffer are copied
// from it, others brought in without counting an access. Its problems are
// only counted (first holds the first).
PelkReader PelkLiveReader(void);

// The handle table of the system bank (bank 0, 256 entries a page) as its
// counters describe it, `entries` the entries the reader can give. Checks the
// counters, entry 0, the free chain (in range, finite) and that exactly the
// entries on the chain are marked free. `marks` is the caller's scratch of
// count / 8 + 1 bytes (zeroed here). The chain's numbers go to chain[0 ..
// chain_max - 1] in order (chain may be null); *links gets its length.
// Returns 0 when the chain was walked to its end, else 1.
int PelkCheckHandleTable(PelkReader *rd, uint32_t first_free, uint32_t count, uint32_t top, uint32_t entries,
                         uint8_t *marks, uint32_t *chain, uint32_t chain_max, uint32_t *links);

// The literal of record `line` at a.offset of page a.index of bank a.id, which
// must end before `limit` (its chunk's end, or the page's). Returns the
// offset of its terminator, or -1 after reporting why it has none.
int32_t PelkCheckLiteral(PelkReader *rd, Vaddress a, uint32_t limit, uint32_t line, int table);

// Two literals of a line array, with p at or before q in (page, offset,
// line) order and end the offset of each one's terminator: reports two
// records naming one literal, or a literal that runs into the next one.
typedef struct PelkLiteralSpan {
    uint32_t page, start, end, line;
} PelkLiteralSpan;
void PelkCheckLiteralPair(PelkReader *rd, const PelkLiteralSpan *p, const PelkLiteralSpan *q);

// The header of an array of bank `bank` with pages of block_size bytes:
// record size, page length, page count, highest index and bank. Returns 1
// when its records can be located from it, else 0.
int PelkCheckArrayHeader(PelkReader *rd, const VLArray *hd, int bank, uint16_t block_size);

// The page list of an array, n entries: each an unused mark or a page below
// bank_pages, no page twice, none the page of the header or of the list
// itself. Returns 1 when every entry names a data page of its own, else 0.
int PelkCheckPageList(PelkReader *rd, const uint16_t *plist, uint32_t n, uint32_t bank_pages,
                      uint32_t header_page, uint32_t list_page);

// Resolves table handle h of bank `bank` (count: the table's handle_count;
// the bank's pages: bank_pages of block_size bytes) to its chunk's address
// and length. Returns 1 when it names a chunk in use inside the bank's
// pages, else 0 after reporting why, each reason led by `what`.
int PelkCheckTableHandle(PelkReader *rd, const char *what, uint32_t h, int bank, uint32_t count,
                         uint32_t bank_pages, uint16_t block_size, Vaddress *a, uint16_t *length);

// The chunk of handle-table entry n (of a bank of bank_pages pages of
// block_size bytes, both unused for the system bank): none in the system
// bank, inside one page of its bank. Returns 1 when it is there (or the
// entry holds no chunk), else 0 after reporting why.
int PelkCheckEntryChunk(PelkReader *rd, uint32_t n, const HandleList *e, uint32_t bank_pages,
                        uint16_t block_size);

// The first object of a bank with table handles (handle 1, at a, `length`
// bytes): marked as an array, long enough for its header. Returns 1 when the
// header can be read from it, else 0.
int PelkCheckFirstObject(PelkReader *rd, Vaddress a, uint16_t length);

// An array's page list of npages entries fits the `room` bytes of its chunk
// (or of its page, from its offset). Returns 1 when it does, else 0.
int PelkCheckPageListRoom(PelkReader *rd, int32_t npages, uint32_t room);

// The literal that record `line` of a line array of bank `bank` names by
// handle h (a table handle when `table`; count, bank_pages and block_size
// as for PelkCheckTableHandle): a handle of the bank whose literal ends
// inside its chunk or page. Returns 1 and fills *span, or 0 after reporting
// why not.
int PelkCheckLineLiteral(PelkReader *rd, uint32_t h, int bank, int table, uint32_t count, uint32_t bank_pages,
                         uint16_t block_size, uint32_t line, PelkLiteralSpan *span);
