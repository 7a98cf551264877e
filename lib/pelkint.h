// pelkint.h - declarations shared between the library's modules and its
// tests, not part of the public interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pelk.h"

// Limits of the stored forms, owned here so that every reader agrees.
inline constexpr uint16_t kPelkMaxPages = 4096;    // a page index has 12 bits
inline constexpr uint16_t kPelkMaxBuffers = 16383; // a buffer index has 14 bits
inline constexpr uint16_t kPelkSystemBlock = 2560; // 256 handle-table entries of 10 bytes a page

// Bank id named by a default swap-file name ("zzzswp<d>.zzz", the template
// file_name with the digit filled in), or -1 for any other name.
int PelkDefaultNameId(const char *base_name);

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

// Kinds of heap request, for the failure seam below.
enum { PELK_HEAP_GUARDED = 0, PELK_HEAP_BUFFER = 1 };

// Test seam: when set, consulted before every heap request of the library;
// a nonzero answer makes that request fail as if the heap were exhausted.
// Null (the default) changes nothing.
extern int (*pelk_heap_fails)(int kind, size_t size);

// A page buffer: block_size zeroed bytes from the plain heap plus one zero
// byte past the end (so every literal read from a page ends inside the
// buffer), registered for a 32-bit far address. Null when the heap is short.
uint8_t *PelkBufferAlloc(uint16_t block_size);
// Guarded allocation of n zeroed bytes for tables that may exceed the
// 16-bit sizes of Qalloc (the page-buffer pointer table); release with Qfree.
void *PelkQallocN(size_t n);
void PelkBufferFree(uint8_t *buf);

// Id of the bank slot that holds a descriptor, or cp when none does.
int PelkBankOf(const memory_pelk *tpelk);

// Swaps the extension of full_name with "zrc" (to_state nonzero) or puts
// the saved extension back. `saved` holds up to three characters and a 0.
void PelkStateName(char *full_name, char saved[4], int to_state);

// Ends the program after an I/O failure on a bank's file.
void PelkIoError(const char *what, const memory_pelk *tpelk, int16_t page, const char *file);

// Checks of the page-table invariants, for tests and the debug configuration:
// returns 0 when every invariant of the bank holds, else a short description
// (static storage) of the first one broken.
const char *PelkCheckBank(const memory_pelk *tpelk);

// Test seam of the page stores: while 0, every write-back is stored, even
// of a page that has not changed since it was read (1, the default, lets the
// stores skip those).
extern int pelk_skip_unchanged;

// The bank's places in its swap file and in extended memory no longer hold
// what its page buffers were read from (a new or truncated swap file, another
// file attached, the bank released): the page stores forget what they noted
// of the bank's buffers, so the next write-back of every page is stored.
void PelkPagesForget(const memory_pelk *tpelk);

// Each module puts its own state back as at program start, for the tests and
// the fuzz targets that run many programs' lives in one process. They do not
// release memory: the caller drops the banks first.
void PelkCoreReset(void);     // pelkcore: banks, current bank, handle table state
void PelkLoadReset(void);     // pelkload: names and records kept between calls
void PelkDiskReset(void);     // vdisk_io: the swap-file page store
void PelkXmsStoreReset(void); // vxms_io: the extended-memory page store, hooks
void PelkXmmReset(void);      // xmm: the driver's entry point
void PelkMemoryReset(void);   // memory: the allocation seams
