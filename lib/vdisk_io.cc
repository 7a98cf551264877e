// vdisk_io.cc - swap-file page I/O. Page p of a bank lives at byte
// p * block_size of its swap file, raw, with no holes: writing past the end
// first fills every page between the old end and the new page.
//
// Every transfer is checked: a failed or short write, or a failed read, ends
// the program with a message naming the bank, the page and the file, since
// carrying on would lose data. A read that meets the end of the file (a page
// the file never received) zero-fills the rest of the buffer.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <string.h>

#include "dosfile.h"
#include "pelkint.h"

void DiskWritePage(memory_pelk *tpelk, int16_t index, int16_t vpage_index) {
    if (tpelk->access_flag != 1) return; // read-only banks store nothing
    const uint16_t bs = tpelk->block_size;
    const uint8_t *buf = tpelk->page_buffer[vpage_index];
    int16_t start = static_cast<int16_t>(index - tpelk->top_write) > 1 ? static_cast<int16_t>(tpelk->top_write + 1)
                                                                         : index;
    if (start < 0) PelkIoError("Can't write", tpelk, index, tpelk->full_name);
    for (int32_t i = start; i <= index; i++) {
        uint32_t offset = static_cast<uint32_t>(i) * bs;
        if (dos_write_at(tpelk->swap_file, offset, buf, bs) != static_cast<int32_t>(bs))
            PelkIoError("Can't write", tpelk, static_cast<int16_t>(i), tpelk->full_name);
    }
    if (tpelk->top_write < index) tpelk->top_write = index;
}

void DiskReadPage(memory_pelk *tpelk, int16_t index, int16_t vpage_index) {
    const uint16_t bs = tpelk->block_size;
    uint8_t *buf = tpelk->page_buffer[vpage_index];
    if (index < 0) PelkIoError("Can't read", tpelk, index, tpelk->full_name);
    int32_t got = dos_read_at(tpelk->swap_file, static_cast<uint32_t>(index) * bs, buf, bs);
    if (got < 0) PelkIoError("Can't read", tpelk, index, tpelk->full_name);
    if (got < static_cast<int32_t>(bs)) memset(buf + got, 0, bs - static_cast<uint32_t>(got));
}

int pelk_skip_unchanged = 1;

void PelkPagesForget(const memory_pelk *tpelk) { (void)tpelk; }

void PelkDiskReset(void) {}
