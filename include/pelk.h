/* pelk.h - the one public header of the pelk paged virtual-memory library.
 *
 * A program keeps its data in up to eight numbered banks (ids 0 to 7), each a
 * sequence of equal pages. A few page buffers per bank hold the pages in use;
 * the rest live in the bank's swap file, fronted by extended memory when an
 * XMS driver is present. Programs hold 32-bit handles and lock them to obtain
 * pointers into the page buffers.
 *
 * Two configurations are built from one source: the debug configuration
 * (library pelkdbg, PELK_DEBUG defined for its users) keeps a handle table in
 * the system bank (bank 0) and checks handles and requests; the release
 * configuration (library pelk) trusts its callers.
 *
 * How each call below is described:
 *  - It works on the current bank cp unless it says otherwise. A call given a
 *    handle or an array header works in that one's bank and leaves cp as it
 *    was.
 *  - REQUIRES: what the caller must have done first. Every call REQUIRES
 *    alloc_fail armed (see Guarded allocation) unless it says it needs no
 *    heap.
 *  - "Ends" (the program): prints a message to standard output and leaves
 *    through PELK_Error, exit status 1. Messages begin "!!! ", save two kept
 *    as they are: "!!!Error:  Handle ... already unlocked ..." and "Can't
 *    allocate enough memory for Pelk paging - bank N". "Ends" alone holds in
 *    both configurations; "debug: ends" is checked by the debug
 *    configuration only, and the release configuration trusts its caller
 *    there (the misuse is undefined).
 *  - Any call that faults or adds a page ends when the bank has no buffer
 *    to give: every one locked, or fewer than 3 made for want of heap.
 *  - "Valid": how long a returned pointer or handle names what it named.
 *    "A flush of the bank" is FlushPelk, ResetPelk, DetachPelk or
 *    ChangeBankAccess(2) of it: every lock in the bank is dropped and its
 *    buffers are emptied.
 */
#ifndef PELK_H
#define PELK_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records -------------------------------------------------------------
 * Records that reach files or the driver are byte-packed and little-endian.
 */
#pragma pack(push, 1)

/* Packed 32-bit virtual address, low word first.
 *   low word : offset (bits 0-14), lock (bit 15)
 *   high word: index (bits 0-11), vl (bit 12), id (bits 13-15)            */
typedef struct Vaddress {
    uint16_t offset : 15;
    uint16_t lock : 1;
    uint16_t index : 12;
    uint16_t vl : 1;
    uint16_t id : 3;
} Vaddress;

/* The handle programs hold: a direct handle is the chunk's Vaddress, a table
 * handle is a handle number (bits 0-28) with the bank in bits 29-31.        */
typedef union VHandle {
    Vaddress a;
    uint32_t h;
} VHandle;

/* Handle-table entry, 10 bytes, kept in the pages of the system bank. */
typedef struct HandleList {
    Vaddress address; /* where the chunk is; lock and vl bits live here */
    uint16_t length;  /* chunk length; 0 for a bare entry */
    uint32_t free;    /* 0 in use; else next number on the free chain */
} HandleList;

/* Header of a variable-length array, 27 bytes, stored in a 28-byte chunk. */
typedef struct VLArray {
    int16_t npages;   /* entries in the page list */
    uint32_t nitems;  /* capacity in records */
    uint32_t max;     /* highest index passed to IndexPelk; all bits set: none */
    uint32_t current; /* cursor of VlarrayGet / VlarrayPut */
    int16_t size;     /* bytes per record */
    int16_t recl;     /* bytes of each data page used for records */
    uint32_t hplist;  /* handle of the page-list chunk */
    uint32_t plist;   /* 32-bit far address of the page list while locked */
    uint8_t bank_id;  /* bank of the array */
} VLArray;

/* State record of a bank, 35 bytes: the state file, and the tail of a
 * detached swap file. */
typedef struct save_pelk {
    uint16_t block_size;
    Vaddress next;
    int32_t size;
    int32_t avail;
    int16_t n_file_pages;
    int16_t bump_file_pages;
    uint16_t n_mem_pages;
    uint8_t compress_flag;
    int16_t top_write;
    uint32_t free;  /* handle_first_free (system bank, debug) */
    uint32_t count; /* handle_count (system bank, debug) */
    uint32_t top;   /* top_handle (system bank, debug) */
} save_pelk;

/* XMS move descriptor, 16 bytes, read by the driver. */
typedef struct XMM_Move {
    uint32_t Length;
    uint16_t SourceHandle;
    uint32_t SourceOffset;
    uint16_t DestHandle;
    uint32_t DestOffset;
} XMM_Move;

#pragma pack(pop)

/* Extended-memory bookkeeping of one bank (never stored on disk). */
typedef struct Ext_Xms {
    int32_t ext_top;         /* bytes used in the newest block */
    int16_t pages_per_block; /* pages per 200 KB block */
    int16_t last_page;       /* highest XMS page number handed out */
    int16_t *group;          /* XMS handles of the bank's blocks */
    int16_t *paged_in;       /* per page buffer: XMS page number */
    uint8_t group_count;     /* blocks held */
    uint8_t kill_xms;        /* 1: the bank uses the swap file only */
    uint8_t xms_avail;       /* 1: further blocks may be requested */
} Ext_Xms;

/* Bank descriptor. A program allocates it with Qalloc (zeroed; FreePelk
 * gives it back with Qfree), stores it in pelk[cp] and fills, before
 * AllocPelk, block_size, n_mem_pages and, optionally, compress_flag,
 * swap_file_name, n_file_pages, bump_file_pages; everything else stays zero
 * and is the library's, for reading only. AllocPelk ends on block_size above
 * 32768 (below 16 it becomes 16; debug: the system bank's must be 2560),
 * n_mem_pages outside 2 to 16383, n_file_pages or bump_file_pages outside 0
 * to 4096 (0 becomes 100 and 20). swap_file_name, null for the default
 * name: the library reads the program's string only inside AllocPelk, which
 * copies it (after swap_path) into full_name, and never frees it; the
 * pointer stays here until DetachPelk or FreePelk. */
typedef struct memory_pelk {
    uint16_t block_size;      /* page size in bytes, 16 to 32768 */
    Vaddress next;            /* newest page (index) and bytes used in it */
    int32_t size;             /* bytes of all pages added */
    int32_t avail;            /* bytes still free in the newest page */
    char *swap_file_name;     /* swap file name without directory */
    char *full_name;          /* swap_path followed by swap_file_name */
    int16_t swap_file;        /* open swap file */
    uint16_t *file_page_list; /* one page entry per page index */
    int16_t n_file_pages;     /* entries in file_page_list */
    int16_t bump_file_pages;  /* growth step of file_page_list */
    uint8_t **page_buffer;    /* n_mem_pages buffer pointers */
    uint16_t n_mem_pages;     /* most page buffers, 2 to 16383 */
    int16_t mem_pages_used;   /* buffers allocated so far */
    uint16_t *page_weight;    /* access weight per buffer */
    uint16_t *mem_index;      /* page held per buffer; 0x7fff: free */
    uint16_t *page_locks;     /* lock count per buffer */
    uint8_t extended_flag;    /* 0: swap file still ends with the record read at attach */
    uint8_t access_flag;      /* 1 read-write, 2 read-only */
    uint8_t compress_flag;    /* debug: the bank gives out table handles */
    int16_t top_write;        /* highest page written to the swap file, -1 none */
    Ext_Xms *ext_rec;         /* extended-memory record, or null */
} memory_pelk;

/* Page entry values (elements of file_page_list). */
#define PELK_PAGE_UNUSED 0x7fff    /* new entry; also a free buffer's mem_index */
#define PELK_PAGE_OUT 0x4000       /* the page is in no buffer */
#define PELK_PAGE_INXMS 0x8000     /* the page owns a place in extended memory */
#define PELK_PAGE_SLOT 0x3fff      /* buffer index or XMS page number */
#define PELK_FREE_END 0x0fffffffUL /* end of the handle table's free chain */

/* ---- Globals ------------------------------------------------------------- */
extern memory_pelk *pelk[8]; /* bank table */
extern int8_t cp;            /* current bank, 1 at start */
extern char *swap_path;      /* directory prefix of swap and state files */
/* Permission bits of the swap file AllocPelk makes, before the umask; 0666
 * unless the program sets it before AllocPelk. The owner always keeps reading
 * and writing (0400 gives 0600). AllocPelk over an existing swap file starts
 * the bank in a new file, no more open than the one it replaces, so that no
 * descriptor opened on the earlier file sees the new bank. A state file and
 * its temporary take the swap file's mode. A program that stores private data
 * sets it no wider than that data's own file (0600 for a private text).
 * Ignored on DOS. */
extern unsigned int swap_file_mode;
/* Nonzero: DetachPelk still writes the bank back and removes its state file,
 * but keeps the swap file open and its lock held, so that no other program
 * takes the bank while this one may want it again. A later AttachPelk of the
 * same bank in this run takes the kept file over (when the name still names
 * it and the access is the one it was held with; otherwise it lets go and
 * opens the name afresh); FreePelk of the slot, or the program's end, lets
 * go. 0 (the default): DetachPelk closes the file. */
extern uint8_t detach_keeps_lock;
extern void (*PELK_uclean_up)(void); /* called by PELK_Error before the exit */
extern jmp_buf alloc_fail;           /* recovery point of heap exhaustion */

/* ---- Error exit ---------------------------------------------------------- */
/* Releases extended memory, calls PELK_uclean_up (when set) and exits with
 * status 1. Nothing is written back: an attached writable bank keeps its
 * state file, so its next attach recovers it as a crashed bank. */
#if defined(__cplusplus)
[[noreturn]] void PELK_Error(void);
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Noreturn void PELK_Error(void);
#else
void PELK_Error(void);
#endif

/* ---- Guarded allocation --------------------------------------------------
 * Qalloc: |size| zeroed bytes (1 byte for 0). Qrealloc: the block resized to
 * |size| bytes (1 for 0), bytes beyond the old size not cleared. Neither
 * returns null: heap exhaustion jumps to alloc_fail with the value |size|+1
 * (Qalloc) or 10 (Qrealloc). Qfree: free(ptr), null allowed; returns 1.
 * REQUIRES: alloc_fail armed with setjmp in a function that has not
 * returned since (one never armed, still all zeros, gets the message "Out
 * of memory, and the recovery point alloc_fail was never set with setjmp."
 * instead of the jump). A library call that runs out of heap leaves by the
 * same jump: no destructor runs in the frames it skips, and cp may then
 * name the bank the call was working in rather than the one it had. */
void *Qalloc(int16_t size);
void *Qrealloc(void *ptr, int16_t size);
int16_t Qfree(void *ptr);

/* ---- Bank lifecycle ------------------------------------------------------ */
/* Completes and opens the bank described in pelk[cp] (see memory_pelk).
 * 0: set up, empty and writable, with a state file; 1: the slot is empty.
 * REQUIRES (debug, compress_flag set): the system bank set up first
 * (InitPelk or AttachSystem), which keeps the bank's table handles and
 * drops those of a crashed run of it here. Ends on an impossible descriptor, an invalid
 * swap-file name or an uncreatable swap file, and, before touching any file,
 * when a bank file (swap file, state file or the state file's temporary,
 * its name followed by '~') is a symbolic link, not a regular file, a
 * device, another user's, has more than one hard link, or the bank is in
 * use by another program. On this host the bank starts in a new swap file
 * (see swap_file_mode); on DOS an existing one is cut. Running out of memory
 * inside it (or inside InitPelk) empties the slot and removes the files the
 * set-up made or had taken over (a system bank of this run with no handle
 * yet goes too) before the jump to alloc_fail. */
uint8_t AllocPelk(void);
/* Whether AllocPelk of bank id with the swap-file name `name` (null: the
 * default name) would take its files: 0 when it would, 1 when it would refuse
 * them (an invalid name, a file at a bank file's name that it refuses, or a
 * swap file another program holds), the reason printed as AllocPelk prints
 * it. Changes no file and leaves cp as it was. A program that sets up
 * several banks (the debug configuration's system bank and its own) asks for
 * each before the first set-up, so that a refusal leaves every file of every
 * bank as it was. */
uint8_t CheckPelkFiles(int id, const char *name);
/* Empties bank cp after a flush of it: its next chunk starts a fresh page 0;
 * the files stay. Every handle of the bank stops being valid (debug: its
 * table handles are released). For an empty slot only that release runs. */
void ResetPelk(void);
/* Releases bank cp and deletes its swap and state files, each while the
 * swap file's lock is still held (debug: and releases its table handles);
 * of a detached bank only the memory goes, its files and handles stay. Frees
 * the descriptor and empties the slot. Debug: ends for an empty slot
 * (release: nothing). */
void FreePelk(void);
/* Handle of the first object of bank cp: page 0, offset 0, marked as an
 * array when `array` is nonzero. Debug, a bank with table handles: handle
 * number 1 (the table's first, whichever bank took it) in bank cp's bits,
 * whatever `array` says (0 without a system bank). Names that object only
 * when it was the bank's first allocation. Debug: ends for an empty slot
 * (release: 0). */
uint32_t GetPelkFirst(uint8_t array);
/* Writes every resident page of bank cp to its swap file (a read-only bank
 * keeps its file as it is), drops every lock of the bank and empties its
 * buffers: a flush of the bank. Debug: ends for an empty slot (release:
 * nothing). */
void FlushPelk(void);
/* Writes the state file of bank cp (all = 0) or of every bank (all
 * nonzero); empty, read-only and detached banks are skipped. Ends when the
 * state file can't be written or another program holds the swap file. */
void SavePelkState(uint8_t all);
/* Detaches bank cp: a writable bank is flushed and its swap file ends with
 * its state record; a read-only one writes nothing. The state file goes,
 * the swap file is closed (or kept, see detach_keeps_lock), swap_file_name
 * is dropped, and the descriptor stays in the slot for a later AttachPelk.
 * Pointers into the bank stop being valid; its handles stay valid in its
 * files. Debug: ends for an empty slot or a detached bank (release:
 * nothing). */
void DetachPelk(void);
/* The name of file `which` (0: the swap file, 1: the state file, 2: the
 * state file's temporary) of the bank that AllocPelk or AttachPelk of bank
 * `id` would use: swap_path and `name`, or the default swap-file name when
 * `name` is null, spelled as the library takes it (on this host a bank copied
 * from DOS, with nothing at the library's own spelling, keeps DOS's spelling:
 * ZZZSWP1.ZZZ, ZZZSWP1.ZRC, ZZZSWP1.ZR~). Written to out (room bytes) and
 * returned; null when out is null, `which` is not 0 to 2 or the name does
 * not fit. Needs no heap and touches no file. */
char *PelkBankFileName(int id, const char *name, int which, char *out, size_t room);
/* Attaches a detached bank into slot cp. name: null for the default name,
 * copied (after swap_path), not kept; access: 1 read-write, any other value
 * read-only (stored in access_flag as given). The slot may be empty, hold a
 * descriptor that was detached (its tables are reused), or hold one the
 * program made with n_mem_pages set to choose the buffers. 0 attached; 1
 * when there is no swap file (nothing printed), and 1 when it can't use the
 * bank, the reason printed ("!!! Error:  Bank N: FILE ...": unopenable, in
 * use, not a bank; or the slot's bank is attached, or the name is invalid)
 * and no file changed. A read-write attach refuses the files a set-up
 * refuses (above); a read-only one refuses links, what is not a regular
 * file, and a state file or temporary of anyone but the swap file's owner.
 * Debug: a read-write attach of a user bank makes an attached read-only
 * system bank writable first, and is refused when another program holds
 * it. */
uint8_t AttachPelk(char *name, uint8_t access);
/* Switches bank cp between read-write (1) and read-only (2); nothing when it
 * has that access already. To 2: a flush of the bank, its swap file ending
 * with its state record, its state file removed. To 1: the swap file
 * reopened for writing and a state file written; ends when that can't be
 * done or another program holds the file. Ends for an empty slot.
 * REQUIRES: access 1 or 2 (another value is stored in access_flag without
 * either step). */
void ChangeBankAccess(uint8_t access);
#ifdef PELK_DEBUG
/* The system bank (bank 0, the handle table) has pages of 2560 bytes and up
 * to 60 page buffers: up to 153600 bytes of heap as the table grows, at
 * least 3 buffers (7680 bytes).
 * InitPelk: creates the system bank with the swap-file name `name` (null:
 * the default), starting an empty handle table; always 0 (every failure
 * ends, as AllocPelk's). It keeps the caller's pointer as swap_file_name
 * (see memory_pelk). Leaves cp 1. REQUIRES: no system bank set up.
 * ClosePelk: FreePelk of the system bank; leaves cp 0.
 * DetachSystem: DetachPelk of the system bank; leaves cp 0.
 * AttachSystem: AttachPelk(name, 1) into slot 0, its result; leaves cp 1. */
uint8_t InitPelk(char *name);
void ClosePelk(void);
void DetachSystem(void);
uint8_t AttachSystem(char *name);
#endif

/* ---- Handles -------------------------------------------------------------
 * A direct handle is valid while its bank holds its page: across a detach
 * and attach, until ResetPelk or FreePelk of the bank. A table handle
 * (debug, compress_flag set) is valid until ReleaseHandle of it, a
 * ResizePelkChunk that moves it, or ResetPelk or FreePelk of its bank; its
 * number may then be given out again. */
/* The handle of `size` bytes at page `index`, offset `offset` of bank cp,
 * nothing checked (a later lock checks). Debug, a bank with table handles:
 * a new table handle whose entry names that address and size (ends as
 * GetPelkChunk for table handles). */
uint32_t MakeHandle(uint16_t index, uint16_t offset, uint16_t size);
/* Gives a table handle back: its chunk's bytes (an array's: its header and
 * each of its data pages) become free space that later chunks of the bank
 * take, cleared. Whether h is a table handle is decided by bank cp, not by
 * h's bank: with bank cp giving out no table handles, and in the release
 * configuration, it does nothing. REQUIRES: h not locked. Ends for a number
 * never issued or already released, or a read-only system bank. Debug:
 * ends for an empty slot cp. */
void ReleaseHandle(uint32_t h);
/* The address of h's chunk, lock and array bits included: h itself for a
 * direct handle, the entry's address for a table handle (its number is not
 * checked against the count issued; ends when it lies beyond the table's
 * pages or there is no system bank). */
Vaddress GetHandleAddress(uint32_t h);
/* Bits 29-31 of h: its bank. Needs no heap. */
uint8_t GetHandleID(uint32_t h);

/* ---- Locking ------------------------------------------------------------- */
/* Pointer to the chunk of h, its page faulted in. lock_flag nonzero pins
 * the page in its buffer; locking an array header so also locks its page
 * list and stores the list's far address in the header's plist.
 * Valid, locked: until UnlockPelkAddrs(h) or a flush of the bank. Locks are
 * counted per page: the unlock of any direct handle in the same page gives
 * one back.
 * Valid, unlocked: until the next call that can fault or add a page in that
 * bank (a lock, IndexPelk, a chunk, array or handle allocation, a resize).
 * Ends for a handle that names no bank, a page the bank never added or an
 * offset beyond its page, for a table handle number never issued or whose
 * entry names another bank or lies beyond its pages. Debug: ends for h = 0
 * and for a second lock of a table handle (direct handles may be locked
 * again). */
void *LockPelkAddrs(uint32_t h, uint8_t lock_flag);
/* Gives back one lock of h; always 0. A page whose lock count is 0, or
 * that a flush has emptied, is left as it is. The unlock of an array header
 * also unlocks its page list and drops every lock of its resident data
 * pages (all IndexPelk locks of the array). Ends for a handle that names no
 * bank or a page the bank never added, and for a table handle number never
 * issued. Debug: ends for h = 0 and for a table handle that is not locked. */
uint8_t UnlockPelkAddrs(uint32_t h);

/* ---- Chunks ---------------------------------------------------------------
 * A chunk lies in one page of its bank; its bytes start zeroed (the new
 * page of a bank is cleared, a chunk takes bytes no chunk had before, and a
 * table handle's reused space is cleared). */
/* A new chunk of length bytes, rounded up to even, in bank cp: from the
 * rest of the newest page, or a new page when the rest is too short. A
 * table handle in a bank with table handles (debug), else a direct handle.
 * REQUIRES: 0 < length <= block_size. Ends for a length above block_size or
 * below -2, a read-only bank, a bank full (4096 pages), and, for table
 * handles, a missing or read-only system bank or no more handle numbers.
 * Debug: ends for an empty slot cp. */
uint32_t GetPelkChunk(int16_t length);
/* Makes the chunk of hold at least nsize bytes, in hold's bank. When nsize
 * is not above osize (for a table handle: the entry's recorded length,
 * osize unused) nothing happens and hold comes back. Otherwise a new chunk
 * of nsize bytes takes the first osize bytes and its handle comes back: a
 * direct hold's old bytes stay where they were, their space not reused; a
 * table hold is released (ReleaseHandle). Ends as GetPelkChunk, for a table
 * number never issued, and for a direct hold whose osize bytes overrun its
 * page. Debug: ends for a table hold that is locked. */
uint32_t ResizePelkChunk(uint32_t hold, uint16_t osize, uint16_t nsize);
/* A new chunk in bank cp holding string with its terminating zero; ends as
 * GetPelkChunk (a string of 32767 bytes or more). */
uint32_t AddPelkLiteral(const char *string);

/* ---- Variable-length arrays ---------------------------------------------- */
/* A new array of bank cp with room for nitems records of size bytes (its
 * records 0 to nitems), none stored yet: its handle, whose chunk is the
 * header. Its page list is a chunk of its own, of one 16-bit entry per data
 * page. Ends for a size outside 1 to block_size, for a page list larger
 * than a page, and as GetPelkChunk. */
uint32_t GetVlarray(uint32_t nitems, int16_t size);
/* Pointer to record index of the array whose header is vlarray, or null
 * when it is out of reach. An index above nitems, up to twice nitems, grows
 * the array to twice nitems (its page list moves, hplist changes); beyond
 * that, null. A record in a data page not added yet adds one, zeroed. A
 * read-only bank does not grow: a record it never stored (no page yet, or
 * above nitems up to twice nitems) reads as zeros from one shared zeroed
 * record, valid until the next such read, whose writes are lost.
 * REQUIRES: vlarray is the header locked with LockPelkAddrs(handle, 1).
 * Valid, lock_flag nonzero: until IndexPelkUnlock of the same index, the
 * unlock of the header, or a flush of the bank; unlocked: as an unlocked
 * LockPelkAddrs pointer. Ends for a damaged header or page list (naming no
 * allocated bank, records that don't fit their space, a page beyond the
 * bank's), for a full bank when it adds a page, and as GetPelkChunk when
 * the grown page list would not fit a page. */
void *IndexPelk(VLArray *vlarray, uint32_t index, uint8_t lock_flag);
/* Gives back one lock of record index's page; nothing when the page is not
 * resident or the record has no page. Locks are counted per page, as
 * LockPelkAddrs's. REQUIRES: as IndexPelk. */
void IndexPelkUnlock(VLArray *vlarray, uint32_t index);
/* Copy record `current` out / in (IndexPelk without a lock): only its low
 * 16 bits count (records 0 to 65535), and it does not move. 0 done; 1 when
 * there is no such record (debug: ends). REQUIRES: as IndexPelk. */
uint8_t VlarrayGet(VLArray *vl, void *dst);
uint8_t VlarrayPut(VLArray *vl, const void *src);

/* ---- Diagnostics --------------------------------------------------------- */
/* 1 when h's bank exists and h names a page it added (table handle: a number
 * issued, released ones included), else 0. Needs no heap; ends for nothing. */
uint8_t CheckHandle(uint32_t h);
/* Debug: writes every handle-table entry to "hdump.rpt" in the current
 * directory (a line printed when it can't); release: nothing. */
void HandleDump(void);

/* ---- XMS driver calls ----------------------------------------------------
 * REQUIRES: XMM_Installed returned 1 before any other call. Failures come
 * back as the driver's error code in bits 24-31 (a negative result). */
uint16_t XMM_Installed(void);
int32_t XMM_Version(void);
int32_t XMM_RequestHMA(uint16_t size_in_kb);
int32_t XMM_ReleaseHMA(void);
int32_t XMM_GlobalEnableA20(void);
int32_t XMM_GlobalDisableA20(void);
int32_t XMM_EnableA20(void);
int32_t XMM_DisableA20(void);
int32_t XMM_QueryA20(void);
int32_t XMM_QueryLargestFree(void);
int32_t XMM_AllocateExtended(uint16_t siz_in_kb);
int32_t XMM_FreeExtended(uint16_t handle);
int32_t XMM_MoveExtended(XMM_Move *pMoveDescription);
int32_t XMM_LockExtended(uint16_t handle);
int32_t XMM_UnlockExtended(uint16_t handle);
int32_t XMM_GetHandleLength(uint16_t handle);
int32_t XMM_GetHandleInfo(uint16_t handle);
int32_t XMM_ReallocateExtended(uint16_t handle, uint16_t nsiz_in_kb);
int32_t XMM_RequestUMB(uint16_t siz_in_p);
int32_t XMM_ReleaseUMB(uint16_t segment);

/* ---- Configuration check -------------------------------------------------
 * Each library defines the symbol of its own configuration and every file
 * that includes this header refers to the one it was compiled for, so that
 * a program built for one configuration and linked with the other library
 * fails to link instead of misreading handles. */
#ifdef PELK_DEBUG
extern const char pelk_needs_the_debug_library;
#define PELK_CONFIGURATION_SYMBOL pelk_needs_the_debug_library
#else
extern const char pelk_needs_the_release_library;
#define PELK_CONFIGURATION_SYMBOL pelk_needs_the_release_library
#endif
/* retain: a link that drops unused sections (--gc-sections, as every DOS
 * program is linked) keeps the reference all the same. */
#if defined(__has_attribute)
#if __has_attribute(retain)
#define PELK_RETAIN retain,
#endif
#endif
#ifndef PELK_RETAIN
#define PELK_RETAIN
#endif
#if defined(__GNUC__)
static const char *const pelk_configuration_check __attribute__((PELK_RETAIN used)) =
    &PELK_CONFIGURATION_SYMBOL;
#endif

/* ---- Inline resident locking (release configuration) ---------------------
 * The common case of LockPelkAddrs and UnlockPelkAddrs, a resident page of a
 * plain chunk, runs inline in the caller; every other case calls the
 * library's function of the same name, which starts with the same test.
 * Define PELK_NO_INLINE to call the functions always: less code in every
 * caller (docs/dos.md says how much on DOS). */
#if !defined(PELK_DEBUG)
/* The lock the inline path took last: its handle, its bank and the lock
 * count of the buffer that holds its page, so that the unlock of the same
 * handle need not find the page again. The library forgets it (bank null)
 * whenever a page leaves its buffer, the buffers are emptied or a bank goes. */
typedef struct PelkLockMemo {
    memory_pelk *bank;
    uint32_t h; /* between the pointers, so that their stores stay apart */
    uint16_t *locks;
} PelkLockMemo;
extern PelkLockMemo pelk_lock_memo;

/* The resident case of a lock: the chunk's address, or 0 when the library's
 * function must decide. A page never added has the entry 0x7fff, which reads
 * as out like a page in no buffer, so one test covers both; the bounds are
 * folded into one branch. */
static inline void *PelkLockResident(uint32_t h, uint8_t lock_flag) {
    memory_pelk *bank = pelk[h >> 29];
    if (bank) {
        const uint32_t idx = (h >> 16) & 0xfff, off = h & 0x7fff;
        /* an array header taken with a lock also locks its page list */
        const uint32_t header_lock = lock_flag ? (h & 0x10000000u) : 0;
        if ((idx < (uint16_t)bank->n_file_pages) & (off < bank->block_size) & (header_lock == 0)) {
            const uint16_t entry = bank->file_page_list[idx];
            if (!(entry & PELK_PAGE_OUT)) {
                const uint16_t b = (uint16_t)(entry & PELK_PAGE_SLOT);
                bank->page_weight[b]++;
                if (lock_flag) {
                    bank->page_locks[b]++;
                    pelk_lock_memo.h = h;
                    pelk_lock_memo.bank = bank;
                    pelk_lock_memo.locks = &bank->page_locks[b];
                }
                return bank->page_buffer[b] + off;
            }
        }
    }
    return 0;
}

/* The resident case of an unlock: 1 when it is done. The count never goes
 * below 0. */
static inline int PelkUnlockResident(uint32_t h) {
    memory_pelk *bank = pelk[h >> 29];
    if (bank && (bank == pelk_lock_memo.bank) & (h == pelk_lock_memo.h)) {
        uint16_t *locks = pelk_lock_memo.locks;
        *locks = (uint16_t)(*locks - (*locks != 0));
        return 1;
    }
    if (bank) {
        const uint32_t idx = (h >> 16) & 0xfff;
        if ((idx < (uint16_t)bank->n_file_pages) & ((h & 0x10000000u) == 0)) {
            const uint16_t entry = bank->file_page_list[idx];
            if (!(entry & PELK_PAGE_OUT)) {
                uint16_t *locks = &bank->page_locks[entry & PELK_PAGE_SLOT];
                *locks = (uint16_t)(*locks - (*locks != 0));
                return 1;
            }
        }
    }
    return 0;
}

#if !defined(PELK_NO_INLINE) && !defined(PELK_LIBRARY_SOURCE)
static inline void *PelkLockInline(uint32_t h, uint8_t lock_flag) {
    void *p = PelkLockResident(h, lock_flag);
    return p ? p : (LockPelkAddrs)(h, lock_flag);
}

static inline uint8_t PelkUnlockInline(uint32_t h) {
    return PelkUnlockResident(h) ? 0 : (UnlockPelkAddrs)(h);
}

#define LockPelkAddrs(h, lock_flag) PelkLockInline((h), (lock_flag))
#define UnlockPelkAddrs(h) PelkUnlockInline((h))
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif /* PELK_H */
