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
 * Errors: a failed check prints a message that begins "!!! " to standard
 * output and ends the program through PELK_Error (exit status 1). Heap
 * exhaustion inside the library jumps to the program's recovery point
 * alloc_fail, which must be armed with setjmp before the first library call
 * (a program that never armed it gets a "!!! " message saying so instead).
 *
 * Pointer lifetimes:
 *  - LockPelkAddrs(h, 1): valid until UnlockPelkAddrs(h) or a flush of the
 *    bank (FlushPelk, ResetPelk, DetachPelk, ChangeBankAccess(2)).
 *  - LockPelkAddrs(h, 0) and IndexPelk(.., 0): valid only until the next
 *    operation on that bank that can fault or add a page.
 *  - IndexPelk(.., 1): valid until IndexPelkUnlock of the same index, the
 *    unlock of the array header, or a flush of the bank.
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

/* Bank descriptor. Fields a program fills before AllocPelk: block_size,
 * n_mem_pages and, optionally, compress_flag, swap_file_name, n_file_pages,
 * bump_file_pages; everything else must be zero. */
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
/* Releases extended memory, calls PELK_uclean_up, exits with status 1. */
#if defined(__cplusplus)
[[noreturn]] void PELK_Error(void);
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Noreturn void PELK_Error(void);
#else
void PELK_Error(void);
#endif

/* ---- Guarded allocation --------------------------------------------------
 * Never return null: heap exhaustion jumps to alloc_fail (Qalloc: size+1,
 * Qrealloc: 10). REQUIRES: alloc_fail armed. */
void *Qalloc(int16_t size);
void *Qrealloc(void *ptr, int16_t size);
int16_t Qfree(void *ptr);

/* ---- Bank lifecycle ------------------------------------------------------ */
/* Completes and opens the bank described in pelk[cp]. 0 set up, 1 empty slot.
 * Ends the program on an impossible descriptor or an uncreatable swap file,
 * and, before touching any file, when a bank file (swap file, state file or
 * the state file's temporary, its name followed by '~') is a symbolic link,
 * not a regular file, a device, another user's, has more than one hard link,
 * or the bank is in use by another program. On this host the bank starts in
 * a new swap file (see swap_file_mode); on DOS an existing one is cut.
 * Running out of memory inside it (or inside InitPelk) empties the slot and
 * removes the files the set-up made or had taken over (a system bank of this
 * run with no handle yet goes too) before the jump to alloc_fail. */
uint8_t AllocPelk(void);
/* Whether AllocPelk of bank id with the swap-file name `name` (null: the
 * default name) would take its files: 0 when it would, 1 when it would refuse
 * them (a file at a bank file's name that it refuses, or a swap file another
 * program holds), the reason printed as AllocPelk prints it. Touches no
 * file. A program that sets up several banks (the debug configuration's
 * system bank and its own) asks for each before the first set-up, so that a
 * refusal leaves every file of every bank as it was. REQUIRES: alloc_fail
 * armed. */
uint8_t CheckPelkFiles(int id, const char *name);
/* Empties bank cp: fresh page 0 at the next allocation; files stay. */
void ResetPelk(void);
/* Releases bank cp and deletes its swap and state files, each while the
 * swap file's lock is still held. */
void FreePelk(void);
/* Handle of the first object of bank cp (array: nonzero if it is an array). */
uint32_t GetPelkFirst(uint8_t array);
/* Writes every resident page of bank cp to its swap file; empties buffers. */
void FlushPelk(void);
/* Writes the state file of bank cp (all = 0) or of every writable bank. */
void SavePelkState(uint8_t all);
/* Writes bank cp back to its swap file with its state record; closes it. */
void DetachPelk(void);
/* The name of file `which` (0: the swap file, 1: the state file, 2: the
 * state file's temporary) of the bank that AllocPelk or AttachPelk of bank
 * `id` would use: swap_path and `name`, or the default swap-file name when
 * `name` is null, spelled as the library takes it (on this host a bank copied
 * from DOS, with nothing at the library's own spelling, keeps DOS's spelling:
 * ZZZSWP1.ZZZ, ZZZSWP1.ZRC, ZZZSWP1.ZR~). Written to out (room bytes) and
 * returned; null when it does not fit. Needs no heap and touches no file. */
char *PelkBankFileName(int id, const char *name, int which, char *out, size_t room);
/* Attaches a detached bank into slot cp. name: null for the default name;
 * access: 1 read-write, otherwise read-only. 0 attached; 1 when there is no
 * swap file (nothing printed), and 1 when it can't use the bank, the reason
 * printed ("!!! Error:  Bank N: FILE ...": unopenable, in use, not a bank)
 * and no file changed. A read-write attach refuses the files a set-up
 * refuses (above); a read-only one refuses links, what is not a regular
 * file, and a state file or temporary of anyone but the swap file's owner. Debug: a read-write attach of a
 * user bank makes an attached read-only system bank writable first, and is refused when another program holds
 * it. */
uint8_t AttachPelk(char *name, uint8_t access);
/* Switches bank cp between read-write (1) and read-only (2). */
void ChangeBankAccess(uint8_t access);
#ifdef PELK_DEBUG
/* The system bank (bank 0, the handle table) has pages of 2560 bytes and up
 * to 60 page buffers: up to 153600 bytes of heap as the table grows, at
 * least 3 buffers (7680 bytes). */
uint8_t InitPelk(char *name);     /* creates the system bank; leaves cp 1 */
void ClosePelk(void);             /* frees the system bank; leaves cp 0 */
void DetachSystem(void);          /* detaches the system bank; leaves cp 0 */
uint8_t AttachSystem(char *name); /* attaches the system bank; leaves cp 1 */
#endif

/* ---- Handles ------------------------------------------------------------- */
uint32_t MakeHandle(uint16_t index, uint16_t offset, uint16_t size);
/* REQUIRES (debug): the handle was issued and not released yet. */
void ReleaseHandle(uint32_t h);
Vaddress GetHandleAddress(uint32_t h);
uint8_t GetHandleID(uint32_t h);

/* ---- Locking ------------------------------------------------------------- */
/* Pointer to the chunk of h; lock_flag nonzero pins its page.
 * Debug: ends the program for an invalid handle or a double lock. */
void *LockPelkAddrs(uint32_t h, uint8_t lock_flag);
/* Gives back one lock of h; always 0. Debug: ends for an invalid handle or
 * a table handle that is not locked. */
uint8_t UnlockPelkAddrs(uint32_t h);

/* ---- Chunks --------------------------------------------------------------
 * Ends the program when the bank is read-only (a read-only bank does not
 * grow), or, for table handles, when the system bank is. */
uint32_t GetPelkChunk(int16_t length);
uint32_t ResizePelkChunk(uint32_t hold, uint16_t osize, uint16_t nsize);
uint32_t AddPelkLiteral(const char *string);

/* ---- Variable-length arrays ----------------------------------------------
 * REQUIRES: the header is locked with LockPelkAddrs(handle, 1). */
uint32_t GetVlarray(uint32_t nitems, int16_t size);
/* Pointer to record index, or null when it is out of reach. A read-only
 * bank does not grow: a record it never stored (no page yet, or above the
 * capacity) reads as zeros from one shared zeroed record, valid until the
 * next such read. */
void *IndexPelk(VLArray *vlarray, uint32_t index, uint8_t lock_flag);
void IndexPelkUnlock(VLArray *vlarray, uint32_t index);
/* Copy record `current` out / in: only its low 16 bits count (records 0 to
 * 65535). 0 done; nonzero when there is no such record (debug: ends the
 * program with a message). */
uint8_t VlarrayGet(VLArray *vl, void *dst);
uint8_t VlarrayPut(VLArray *vl, const void *src);

/* ---- Diagnostics --------------------------------------------------------- */
uint8_t CheckHandle(uint32_t h); /* 1 valid, 0 invalid */
void HandleDump(void);           /* debug: writes "hdump.rpt"; release: nothing */

/* ---- XMS driver calls ----------------------------------------------------
 * XMM_Installed must have returned 1 before any other call. Failures come
 * back as the driver's error code in bits 24-31 (a negative result).       */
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
