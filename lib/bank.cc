// bank.cc - the bank table, the globals the modules share and the error exit:
// the bottom of the library, which calls no other module of it.
//
// pelk[id] is bank id's descriptor (null: no such bank) and cp the current
// bank. Every failure ends in PELK_Error, which runs the page store's
// release hook and the user's clean-up, then ends the program with status 1.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelkint.h"

// ---- Globals of the core --------------------------------------------------

memory_pelk *pelk[8];
#ifndef PELK_DEBUG
PelkLockMemo pelk_lock_memo;
#endif
int8_t cp = 1;
static char empty_path[] = "";
char *swap_path = empty_path;
unsigned int swap_file_mode = 0666;
pelk_bank_hook ext_flush_pages = nullptr;
pelk_bank_hook ext_clean_up = nullptr;
// Written by every fault and read by nothing in the library: kept as the
// record of each bank's last fault, for a debugger or a test to look at.
int16_t last_page[8];
uint32_t handle_count;
int16_t zsave_file;
uint8_t ext_init;
void (*PELK_uclean_up)(void);
uint32_t last_index[16];
// Side state starts as after a reset: nothing known, nothing kept.
PelkBankSide pelk_side[8];
int16_t ipage[16];
// The handle table's state: used by banks with table handles, which only the
// debug configuration has; the release configuration keeps them at 0.
// hdl_offset_shift records the entry size, 8 + 2 to its power (10 bytes),
// and nothing reads it: the size is fixed by the stored table (kEntrySize in
// address.h), so a change of this global must not move the entries.
int16_t hdl_offset_shift = 1;
uint32_t top_handle;
uint32_t handle_first_free;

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

void PelkCoreReset(void) {
    for (auto &b : pelk)
        b = nullptr;
    cp = 1;
    swap_path = empty_path;
    swap_file_mode = 0666;
    ext_flush_pages = nullptr;
    ext_clean_up = nullptr;
    ext_init = 0;
    zsave_file = 0;
    handle_count = 0;
    memset(last_page, 0, sizeof last_page);
    memset(last_index, 0, sizeof last_index);
    memset(ipage, 0, sizeof ipage);
#ifdef PELK_DEBUG
    hdl_offset_shift = 1;
    top_handle = 0;
    handle_first_free = 0;
#endif
}
