// pelkcore.cc - the paged store core: the bank table and its globals, page
// buffers and replacement, the handle table, locking, chunks, variable-length
// arrays, the error exit and the handle diagnostics.
//
// A page entry (element of file_page_list):
//
//   bit 15      bit 14       bits 0-13
//   in XMS      not in a     buffer index while resident,
//               buffer       else XMS page number (bit 15) or left over
//
//   0x7fff: never used. A buffer b holds page mem_index[b] (0x7fff: free).
#include <stdio.h>
#include <stdlib.h>

#include "pelkint.h"

// ---- Globals of the core --------------------------------------------------

memory_pelk *pelk[8];
int8_t cp = 1;
static char empty_path[] = "";
char *swap_path = empty_path;
pelk_page_io write_page = DiskWritePage;
pelk_page_io read_page = DiskReadPage;
pelk_bank_hook ext_flush_pages = nullptr;
pelk_bank_hook ext_clean_up = nullptr;
int16_t last_page[8];
uint32_t handle_count;
int16_t zsave_file;
uint8_t ext_init;
void (*PELK_uclean_up)(void);
uint32_t last_index[16];
int16_t ipage[16];
#ifdef PELK_DEBUG
int16_t hdl_offset_shift = 1;
uint32_t top_handle;
uint32_t handle_first_free;
#endif

// ---- Error exit -----------------------------------------------------------

void PELK_Error(void) {
    if (ext_clean_up) ext_clean_up(nullptr);
    if (PELK_uclean_up) PELK_uclean_up();
    exit(1);
}

int PelkBankOf(const memory_pelk *tpelk) {
    for (int i = 0; i < 8; i++)
        if (pelk[i] == tpelk) return i;
    return cp;
}

void PelkIoError(const char *what, const memory_pelk *tpelk, int16_t page, const char *file) {
    printf("!!! Error:  %s page %d of bank %d, file %s.\n", what, page, PelkBankOf(tpelk),
           file ? file : "(unnamed)");
    PELK_Error();
}
