// checks.cc - the checks of handles and of stored forms: a handle's check
// and the table's dump, the checkers of handle tables, literals and arrays
// that read through a PelkReader (a live bank or a file image), and the
// invariant check of a bank's page tables. They sit beside the set-up and
// call only downward.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "address.h"
#include "pelkint.h"

// ---- Handle check and dump --------------------------------------------------------

uint8_t CheckHandle(uint32_t h) {
    const memory_pelk *bank = pelk[BankOf(h)];
    // Handle 0 is the null handle, and an empty slot in pelk has no bank to look in; both answer 0
    // before the bank is used.
    if (!bank || h == 0)
        return 0;
    // With table handles only the number's range is judged, 1 to handle_count. The entry itself is
    // not read, so 1 does not tell whether the number is in use.
    if (PelkTableHandles(bank)) {
        const uint32_t n = NumberOf(h);
        return n != 0 && n <= handle_count;
    }
    // Without a table the handle is itself the address, so the answer rests on its page alone; the
    // offset is not looked at.
    return PageExists(bank, PageOf(h));
}

// Writes one line per handle-table entry to hdump.rpt in a debug build and does nothing otherwise.
// Entries are read through LocateHandle, so a dump can bring system pages into buffers and raises
// the weights of those it touches.
void HandleDump(void) {
#ifdef PELK_DEBUG
    FILE *f = fopen("hdump.rpt", "w");
    if (!f) {
        printf("HandleDump: can't create hdump.rpt\n");
        return;
    }
    fprintf(f, "Free start: %lu\n", static_cast<unsigned long>(handle_first_free));
    // Runs at least once, for entry 0, even when handle_count is 0; that is the case in which the
    // table may have no page yet.
    for (uint32_t i = 0; i <= handle_count; i++) {
        HandleList e;
        memset(&e, 0, sizeof e);
        // Entry 0 of a table that has no page yet reads as zeros.
        const bool no_page = i == 0 && pelk[0] && !PageExists(pelk[0], 0);
        // LocateHandle ends in PelkFail for a page that does not exist, so the zeroed copy stands
        // in for entry 0 then.
        if (!no_page)
            memcpy(&e, LocateHandle(i), sizeof e);
        fprintf(f, "Handle: %5lu, ID %2d, Ad %5u:%5u, Lg %5u, Lk %1d, VL %1d", static_cast<unsigned long>(i),
                e.address.id, e.address.index, e.address.offset, e.length, e.address.lock, e.address.vl);
        if (e.free != 0)
            fprintf(f, ", Free: %lu\n", static_cast<unsigned long>(e.free));
        else
            fprintf(f, "\n");
    }
    fclose(f);
#endif
}

// ---- Checkers of the stored forms ----------------------------------------------------
//
// Their texts are named arrays rather than literals, so that a program that
// runs no checker links none of them (literals share one section per file).
static const char kWhyCountAboveTop[] = "handle_count %lu above top_handle %lu";
static const char kWhyTopAtEnd[] = "top_handle %lu beyond the last handle number";
static const char kWhyTableBeyondPages[] =
    "handle %lu needs system page %lu, the bank has %lu pages in the file";
static const char kWhyEntryZero[] = "entry 0 is not zero";
static const char kWhyLinkOutside[] = "free chain: entry %lu links to %lu, outside 1 to handle_count %lu";
static const char kWhyHeadOutside[] = "free chain: head %lu outside 1 to handle_count %lu";
static const char kWhyChainLoop[] = "free chain: loop, entry %lu reached again (after %lu entries)";
static const char kWhyLinkedBeyondCount[] = "entry %lu beyond handle_count %lu is linked (free %lu)";
static const char kWhyFreeOffChain[] = "entry %lu is marked free (free %lu) but is not on the free chain";
static const char kWhyLiteralUnread[] = "line %lu: page %u cannot be read";
static const char kWhyPastChunk[] =
    "line %lu: literal at page %u offset %u does not end inside its %lu-byte chunk";
static const char kWhyPastPage[] = "line %lu: literal at page %u offset %u does not end inside its page";
static const char kWhySharedLiteral[] = "line %lu: the literal at page %lu offset %lu is also line %lu's";
static const char kWhyRunsInto[] =
    "line %lu: literal at page %lu offset %lu runs into the literal of line %lu";
static const char kWhyRecordSize[] = "array: size %d outside 1 to block_size %u";
static const char kWhyRecl[] = "array: recl %d, expected %d for size %d";
static const char kWhyNoPages[] = "array: npages %d is not positive";
static const char kWhyPagesForItems[] = "array: npages %d does not match nitems %lu (expected %u)";
static const char kWhyMaxAboveItems[] = "array: max %lu above nitems %lu";
static const char kWhyArrayBank[] = "array: bank_id %u, not %d";
static const char kWhyListBeyond[] = "array page list entry %lu: page %u beyond the bank's %lu pages";
static const char kWhyListShared[] = "array page list entries %lu and %lu share bank page %u";
static const char kWhyListOnHeader[] =
    "array page list entry %lu: page %u also holds the array header or page list";
static const char kWhyHandleBank[] = "%shandle 0x%lx names bank %lu, not %d";
static const char kWhyHandleNumber[] = "%shandle number %lu outside 1 to handle_count %lu";
static const char kWhyEntryUnread[] = "%shandle %lu: its entry is not in the system bank's file";
static const char kWhyHandleFree[] = "%shandle %lu is on the free chain";
static const char kWhyEntryBank[] = "%shandle %lu: its entry names bank %u, not %d";
static const char kWhyChunkOutside[] =
    "%shandle %lu: chunk at page %u offset %u length %u outside the bank's pages";
static const char kWhyChunkInSystem[] = "entry %lu: a chunk of %u bytes in the system bank";
static const char kWhyChunkBeyond[] = "entry %lu: page %u beyond the %lu pages of bank %u";
static const char kWhyChunkCrosses[] = "entry %lu: offset %u + length %u crosses the end of its %u-byte page";
static const char kWhyFirstNotArray[] = "first object: handle 1 is not marked as an array (vl clear)";
static const char kWhyFirstShort[] = "first object: handle 1 holds %u bytes, an array header needs %lu";
static const char kWhyListRoom[] =
    "array: page list of %d entries (%lu bytes) exceeds its chunk of %lu bytes";

// Counts a problem, keeps the text of the first one in rd->first and hands each text to the
// reader's callback if there is one. The format attribute lets the compiler check arguments
// against the text, hence the casts to unsigned long for %lu at the calls.
static void Report(PelkReader *rd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void Report(PelkReader *rd, const char *fmt, ...) {
    // Sized like rd->first, so the whole buffer can be copied there; vsnprintf cuts a longer text
    // and still ends it with a zero.
    char why[sizeof rd->first];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    if (rd->problems++ == 0)
        memcpy(rd->first, why, sizeof why);
    if (rd->problem)
        rd->problem(rd->ctx, why);
}

// The read function for live banks: copies n bytes at off of a page to out and returns 1, or
// returns 0 without touching out if the bank, page or range does not exist. The context is not
// used, since the banks are global.
static int LiveRead(void *, int bank, uint32_t page, uint32_t off, uint32_t n, void *out) {
    memory_pelk *b = bank >= 0 && bank < 8 ? pelk[bank] : nullptr;
    // Testing off first keeps block_size - off from wrapping. With block_size 4096 and off 4090,
    // an n of 6 passes and 7 is refused; the sum off + n is never formed, so a huge n cannot slip
    // through.
    if (!b || !b->file_page_list || !PageExists(b, page) || off > b->block_size || n > b->block_size - off)
        return 0;
    const uint16_t entry = b->file_page_list[page];
    // A resident page gives its buffer number in the slot bits of its entry. One that is out must
    // be faulted in first, with its own bank selected, so checking a live bank can change which
    // pages are in memory.
    const int16_t buf =
        (entry & PELK_PAGE_OUT)
            ? InBank(static_cast<int8_t>(bank), [&] { return FaultPage(static_cast<int16_t>(page)); })
            : static_cast<int16_t>(entry & PELK_PAGE_SLOT);
    memcpy(out, b->page_buffer[buf] + off, n);
    return 1;
}

// Zeroed apart from the read function: no problems counted yet, and no callback until the caller
// sets one.
PelkReader PelkLiveReader(void) {
    PelkReader rd;
    memset(&rd, 0, sizeof rd);
    rd.read = LiveRead;
    return rd;
}

// Reads entry n from system bank 0, 256 entries to a page. Entry 300 is in page 1 at index 44,
// byte 440 with 10-byte entries. Returns 0 when the reader cannot supply it.
static int ReadEntry(PelkReader *rd, uint32_t n, HandleList *e) {
    return rd->read(rd->ctx, 0, n / 256, (n % 256) * kEntrySize, kEntrySize, e);
}

// Walks the free chain, marking each number reached, then compares the marks with the free fields
// of the entries. entries is how many the bank's pages can hold; marks needs count / 8 + 1 bytes;
// chain may be null. Returns 1 if the chain could not be followed to its end, and 0 otherwise,
// even when other problems were reported.
int PelkCheckHandleTable(PelkReader *rd, uint32_t first_free, uint32_t count, uint32_t top, uint32_t entries,
                         uint8_t *marks, uint32_t *chain, uint32_t chain_max, uint32_t *links) {
    *links = 0;
    if (count > top)
        Report(rd, kWhyCountAboveTop, (unsigned long)count, (unsigned long)top);
    // PELK_FREE_END ends the chain, so it cannot also be a handle's number.
    if (top >= PELK_FREE_END)
        Report(rd, kWhyTopAtEnd, (unsigned long)top);
    // Numbers between the two counters were given out earlier and dropped since; their entries are
    // still checked below.
    const uint32_t last = count > top ? count : top;
    if (last != 0 && last >= entries) {
        Report(rd, kWhyTableBeyondPages, (unsigned long)last, (unsigned long)(last / 256),
               (unsigned long)(entries / 256));
        // Lowered so that the walk accepts only numbers the pages can hold: with 512 entries a
        // count of 600 becomes 511. It only shrinks, so marks stays large enough.
        if (count >= entries)
            count = entries ? entries - 1 : 0;
        if (top >= entries)
            top = entries ? entries - 1 : 0;
    }
    // Bits 0 to count are needed, hence the extra byte: a count of 8 uses bit 0 of byte 1.
    memset(marks, 0, count / 8 + 1);
    HandleList e;
    // Number 0 is never given out, so its entry must stay zero. If it cannot be read, the test is
    // passed over.
    if (entries != 0 && ReadEntry(rd, 0, &e) && (VaBits(e.address) != 0 || e.length != 0 || e.free != 0))
        Report(rd, kWhyEntryZero);

    // The free chain: numbers within 1 to handle_count, none twice.
    int broken = 0;
    // Each pass either marks a number not seen before or leaves the loop, so a damaged chain still
    // ends after at most count links. prev is 0 only at the head, which selects the message.
    for (uint32_t n = first_free, prev = 0; n != PELK_FREE_END;) {
        if (n == 0 || n > count) {
            if (prev)
                Report(rd, kWhyLinkOutside, (unsigned long)prev, (unsigned long)n, (unsigned long)count);
            else
                Report(rd, kWhyHeadOutside, (unsigned long)n, (unsigned long)count);
            // After a break the rest of the chain is unmarked. This flag keeps the second pass
            // from reporting those entries as free but off the chain.
            broken = 1;
            break;
        }
        // For a chain 5, 3, 5 the third step finds bit 5 of byte 0 already set and reports a loop
        // after 2 entries.
        if (marks[n / 8] & (1u << (n % 8))) {
            Report(rd, kWhyChainLoop, (unsigned long)n, (unsigned long)*links);
            broken = 1;
            break;
        }
        marks[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        // chain receives the first chain_max numbers at most, while *links goes on counting, so a
        // caller can tell that the list was cut.
        if (chain && *links < chain_max)
            chain[*links] = n;
        ++*links;
        if (!ReadEntry(rd, n, &e))
            return 1;
        prev = n;
        n = e.free;
    }

    // Exactly the entries on the chain are marked free.
    for (uint32_t n = 1; n <= last && n < entries; n++) {
        if (!ReadEntry(rd, n, &e))
            break;
        // Above handle_count an entry must have no link: ReduceLast clears the links of the
        // numbers it drops.
        if (n > count) {
            if (e.free != 0)
                Report(rd, kWhyLinkedBeyondCount, (unsigned long)n, (unsigned long)count,
                       (unsigned long)e.free);
        } else if (e.free != 0 && !broken && !(marks[n / 8] & (1u << (n % 8)))) {
            Report(rd, kWhyFreeOffChain, (unsigned long)n, (unsigned long)e.free);
        }
    }
    return broken;
}

// Looks for the terminating zero from a.offset up to, but not including, limit, and returns its
// offset in the page, or -1 after reporting. table only chooses whether the report speaks of a
// chunk or of the page.
int32_t PelkCheckLiteral(PelkReader *rd, Vaddress a, uint32_t limit, uint32_t line, int table) {
    uint8_t part[32];
    for (uint32_t at = a.offset; at < limit;) {
        // The last part is cut to what remains, so nothing at or past limit is read: from offset
        // 90 with limit 130 the parts are 32 and 8 bytes.
        const uint32_t n = limit - at < sizeof part ? limit - at : sizeof part;
        if (!rd->read(rd->ctx, a.id, a.index, at, n, part)) {
            Report(rd, kWhyLiteralUnread, (unsigned long)line, a.index);
            return -1;
        }
        const void *nul = memchr(part, 0, n);
        if (nul)
            return static_cast<int32_t>(at + static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - part));
        at += n;
    }
    if (table)
        Report(rd, kWhyPastChunk, (unsigned long)line, a.index, a.offset, (unsigned long)(limit - a.offset));
    else
        Report(rd, kWhyPastPage, (unsigned long)line, a.index, a.offset);
    return -1;
}

// Expects p to start no later than q when both are in one page; in the other order the second test
// would report literals that do not touch.
void PelkCheckLiteralPair(PelkReader *rd, const PelkLiteralSpan *p, const PelkLiteralSpan *q) {
    if (p->page != q->page)
        return;
    // end is the offset of the terminating zero and belongs to the literal. If p runs from 10 to
    // 20, a q starting at 20 collides and one at 21 does not.
    if (p->start == q->start)
        Report(rd, kWhySharedLiteral, (unsigned long)q->line, (unsigned long)q->page, (unsigned long)q->start,
               (unsigned long)p->line);
    else if (p->end >= q->start)
        Report(rd, kWhyRunsInto, (unsigned long)p->line, (unsigned long)p->page, (unsigned long)p->start,
               (unsigned long)q->line);
}

// Returns 1 if size, recl, npages and max can be relied on to read the array. A wrong page count
// for nitems or a wrong bank number is reported but leaves the result at 1.
int PelkCheckArrayHeader(PelkReader *rd, const VLArray *hd, int bank, uint16_t block_size) {
    const int32_t bs = block_size;
    int sane = 1;
    // Must come first: a size of zero would divide by zero in the recl test that follows.
    if (hd->size <= 0 || hd->size > bs) {
        Report(rd, kWhyRecordSize, hd->size, block_size);
        sane = 0;
    } else if (hd->recl != bs - bs % hd->size) {
        // recl is the part of a page filled by whole items: with block_size 4096 and size 100, 96
        // bytes are left over and recl must be 4000.
        Report(rd, kWhyRecl, hd->recl, (int)(bs - bs % hd->size), hd->size);
        sane = 0;
    }
    if (hd->npages <= 0) {
        Report(rd, kWhyNoPages, hd->npages);
        sane = 0;
    } else if (sane) {
        // Reached only with size and recl proven, so the divisor is positive. Size 100, recl 4000
        // and 85 items give 8500 / 4000 + 1 = 3 pages; 80 items, an exact fit, also give 3. The
        // product needs 64 bits, and the comparison is made in 16.
        const uint16_t want =
            static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint64_t>(hd->size) * hd->nitems /
                                                        static_cast<uint32_t>(hd->recl)) +
                                  1);
        if (static_cast<uint16_t>(hd->npages) != want)
            Report(rd, kWhyPagesForItems, hd->npages, (unsigned long)hd->nitems, want);
    }
    // The value 0xffffffff is exempt from the comparison with nitems.
    if (hd->max != 0xffffffffu && hd->max > hd->nitems) {
        Report(rd, kWhyMaxAboveItems, (unsigned long)hd->max, (unsigned long)hd->nitems);
        sane = 0;
    }
    if (hd->bank_id != bank)
        Report(rd, kWhyArrayBank, hd->bank_id, bank);
    return sane;
}

// Checks that each page listed lies in the bank, is listed once and is neither the header's page
// nor the list's own. Entries equal to kNoArrayPage are skipped. All n entries are gone through,
// so one call reports each bad one.
int PelkCheckPageList(PelkReader *rd, const uint16_t *plist, uint32_t n, uint32_t bank_pages,
                      uint32_t header_page, uint32_t list_page) {
    uint8_t seen[kPelkMaxPages / 8];
    memset(seen, 0, sizeof seen);
    int sane = 1;
    for (uint32_t i = 0; i < n; i++) {
        const uint16_t p = plist[i];
        if (p == kNoArrayPage)
            continue;
        // The second bound protects the seen bitmap, whatever bank_pages the caller passes.
        if (p >= bank_pages || p >= kPelkMaxPages) {
            Report(rd, kWhyListBeyond, (unsigned long)i, p, (unsigned long)bank_pages);
            sane = 0;
            continue;
        }
        if (seen[p / 8] & (1u << (p % 8))) {
            // The bitmap tells only that the page came before, so the list is searched again for
            // where. The search ends before i, because an earlier entry set the bit: in 7, 9, 7 it
            // finds entry 0 for entry 2.
            uint32_t first = 0;
            while (plist[first] != p)
                first++;
            Report(rd, kWhyListShared, (unsigned long)first, (unsigned long)i, p);
            sane = 0;
            continue;
        }
        seen[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        if (p == header_page || p == list_page) {
            Report(rd, kWhyListOnHeader, (unsigned long)i, p);
            sane = 0;
        }
    }
    return sane;
}

// Goes from handle to entry to chunk and reports the first test that fails, since later ones
// depend on it. *a and *length are set once the entry has been read, even if 0 is returned after
// that; before that they are left alone.
int PelkCheckTableHandle(PelkReader *rd, const char *what, uint32_t h, int bank, uint32_t count,
                         uint32_t bank_pages, uint16_t block_size, Vaddress *a, uint16_t *length) {
    const uint32_t n = NumberOf(h);
    HandleList e;
    if (static_cast<int>(BankOf(h)) != bank)
        Report(rd, kWhyHandleBank, what, (unsigned long)h, (unsigned long)BankOf(h), bank);
    else if (n == 0 || n > count)
        Report(rd, kWhyHandleNumber, what, (unsigned long)n, (unsigned long)count);
    else if (!ReadEntry(rd, n, &e))
        Report(rd, kWhyEntryUnread, what, (unsigned long)n);
    else {
        *a = e.address;
        *length = e.length;
        // A nonzero link means the number is free, so its address is not judged. For a number in
        // use the chunk may end exactly at the page's end: offset 4000 with length 96 fits a
        // 4096-byte page, 97 does not.
        if (e.free != 0)
            Report(rd, kWhyHandleFree, what, (unsigned long)n);
        else if (a->id != static_cast<uint32_t>(bank))
            Report(rd, kWhyEntryBank, what, (unsigned long)n, a->id, bank);
        else if (a->index >= bank_pages || a->offset + static_cast<uint32_t>(e.length) > block_size)
            Report(rd, kWhyChunkOutside, what, (unsigned long)n, a->index, a->offset, e.length);
        else
            return 1;
    }
    return 0;
}

// The same bounds for an entry met while going through the table, where the bank comes from the
// entry instead of from a handle. bank_pages must therefore be the page count of bank
// e->address.id.
int PelkCheckEntryChunk(PelkReader *rd, uint32_t n, const HandleList *e, uint32_t bank_pages,
                        uint16_t block_size) {
    const Vaddress a = e->address;
    const uint16_t length = e->length;
    // An entry of length 0 holds no chunk, so whatever address it has is not looked at.
    if (length == 0)
        return 1;
    if (a.id == 0)
        Report(rd, kWhyChunkInSystem, (unsigned long)n, length);
    else if (a.index >= bank_pages)
        Report(rd, kWhyChunkBeyond, (unsigned long)n, a.index, (unsigned long)bank_pages, a.id);
    else if (a.offset + static_cast<uint32_t>(length) > block_size)
        Report(rd, kWhyChunkCrosses, (unsigned long)n, a.offset, length, block_size);
    else
        return 1;
    return 0;
}

// The result says only whether the chunk is long enough to read an array header from; a clear vl
// bit is reported but does not change it.
int PelkCheckFirstObject(PelkReader *rd, Vaddress a, uint16_t length) {
    if (!a.vl)
        Report(rd, kWhyFirstNotArray);
    if (length < sizeof(VLArray)) {
        Report(rd, kWhyFirstShort, length, (unsigned long)sizeof(VLArray));
        return 0;
    }
    return 1;
}

// Tells whether npages 2-byte entries fit in room bytes, to be asked before the list is read: 300
// pages need 600 bytes. A count that is not positive passes here because PelkCheckArrayHeader
// reports it.
int PelkCheckPageListRoom(PelkReader *rd, int32_t npages, uint32_t room) {
    if (npages <= 0)
        return 1;
    const uint64_t bytes = static_cast<uint64_t>(npages) * 2;
    if (bytes <= room)
        return 1;
    Report(rd, kWhyListRoom, npages, (unsigned long)bytes, (unsigned long)room);
    return 0;
}

// A prefix for the handle messages, not a problem text of its own.
static const char kWhyLine[] = "line %lu: ";
static const char kWhyNullHandle[] = "line %lu: null handle";
static const char kWhyLiteralOutside[] = "line %lu: literal at page %u offset %u outside the bank's pages";

// Checks one line's handle, then its literal, and fills span for PelkCheckLiteralPair. span is
// written only when 1 is returned.
int PelkCheckLineLiteral(PelkReader *rd, uint32_t h, int bank, int table, uint32_t count, uint32_t bank_pages,
                         uint16_t block_size, uint32_t line, PelkLiteralSpan *span) {
    // Room enough for the longest prefix: 5 characters, 10 digits, 2 characters and the zero make
    // 18.
    char what[24];
    snprintf(what, sizeof what, kWhyLine, (unsigned long)line);
    Vaddress a = VaOf(h);
    uint32_t limit = block_size;
    if (h == 0) {
        Report(rd, kWhyNullHandle, (unsigned long)line);
        return 0;
    }
    if (table) {
        uint16_t len = 0;
        if (!PelkCheckTableHandle(rd, what, h, bank, count, bank_pages, block_size, &a, &len))
            return 0;
        // In a table bank the literal must end inside its own chunk, not just its page: offset 200
        // and length 40 give a limit of 240.
        limit = static_cast<uint32_t>(a.offset) + len;
    } else if (a.id != static_cast<uint32_t>(bank)) {
        Report(rd, kWhyHandleBank, what, (unsigned long)h, (unsigned long)a.id, bank);
        return 0;
    } else if (a.index >= bank_pages || a.offset >= block_size) {
        Report(rd, kWhyLiteralOutside, (unsigned long)line, a.index, a.offset);
        return 0;
    }
    const int32_t nul = PelkCheckLiteral(rd, a, limit, line, table);
    if (nul < 0)
        return 0;
    span->page = a.index;
    span->start = a.offset;
    span->end = static_cast<uint32_t>(nul);
    span->line = line;
    return 1;
}

// ---- Invariant check ---------------------------------------------------------------

// The invariants of the slot's side state (pelk_side), for a descriptor
// that is in the bank table.
static const char *CheckSide(const memory_pelk *b) {
    // The side state is kept by slot number, which the descriptor is matched to by its pointer.
    int id = -1;
    for (int i = 0; i < 8; i++)
        if (pelk[i] == b)
            id = i;
    if (id < 0)
        return nullptr;
    const PelkBankSide &side = pelk_side[id];
    // kPelkUnknownFree means no count is being kept, so there is nothing to compare.
    if (side.free_buffers != kPelkUnknownFree) {
        uint32_t n = 0;
        for (int16_t i = 0; i < b->mem_pages_used; i++)
            n += b->mem_index[i] == kFreeBuffer;
        if (n != side.free_buffers)
            return "the count of free buffers is not the number of free buffers";
    }
    if (side.parked) {
        if (b->ext_rec)
            return "an extended-memory record put aside while the bank has one";
        // While the record is put aside, no page entry may still claim a place in extended memory.
        for (int16_t v = 0; v < b->n_file_pages; v++)
            if (b->file_page_list[v] & PELK_PAGE_INXMS)
                return "a page owns a place while its record is put aside";
    }
    if (id == 0 && (side.page_arrived || side.lock_changed_count) && b->access_flag == 1)
        return "a writable system bank keeps lock bits apart from its pages";
    return nullptr;
}

// Returns the text of the first broken invariant, or null if all hold. The order matters: pointers
// are tested first, then the counts, and only then the loops that index the tables by those
// counts.
const char *PelkCheckBank(const memory_pelk *tpelk) {
    if (!tpelk)
        return "no descriptor";
    const memory_pelk *b = tpelk;
    if (!b->file_page_list || !b->page_buffer || !b->page_weight || !b->mem_index || !b->page_locks)
        return "a page table is missing";
    if (b->mem_pages_used < 0 || static_cast<uint16_t>(b->mem_pages_used) > b->n_mem_pages)
        return "mem_pages_used outside 0 to n_mem_pages";
    if (b->n_file_pages <= 0)
        return "n_file_pages is not positive";
    // 0xfff in next.index stands for a bank without pages but can also be the number of a real
    // last page; HoldsLastPage tells the two apart.
    const bool has_pages = b->next.index != 0xfff || HoldsLastPage(b);
    if (has_pages && b->next.index >= static_cast<uint16_t>(b->n_file_pages))
        return "next.index at or beyond n_file_pages";
    if (b->avail < 0 || b->avail > b->block_size)
        return "avail outside 0 to block_size";
    if (!has_pages && b->avail != 0)
        return "avail nonzero in a bank without pages";
    if (b->block_size < 32768 && b->next.offset + b->avail > b->block_size)
        return "next.offset + avail beyond block_size";
    // From buffer to page: each used buffer is either free and unlocked, or holds an added page
    // whose entry points back to it.
    for (int16_t i = 0; i < b->mem_pages_used; i++) {
        if (!b->page_buffer[i])
            return "a used buffer has no memory";
        const uint16_t v = b->mem_index[i];
        if (v == kFreeBuffer) {
            if (b->page_locks[i] != 0)
                return "a free buffer holds locks";
            continue;
        }
        if (v >= static_cast<uint16_t>(b->n_file_pages))
            return "a buffer holds a page beyond the page table";
        const uint16_t e = b->file_page_list[v];
        if (e & PELK_PAGE_OUT)
            return "a buffer's page entry says it is in no buffer";
        if ((e & PELK_PAGE_SLOT) != static_cast<uint16_t>(i))
            return "a buffer's page entry names another buffer";
        if (!has_pages || v > b->next.index)
            return "a buffer holds a page the bank has not added";
    }
    for (uint16_t i = b->mem_pages_used; i < b->n_mem_pages; i++)
        if (b->page_buffer[i])
            return "a buffer beyond mem_pages_used has memory";
    // From page to buffer: the first loop cannot see a resident page whose buffer holds something
    // else. Together the two loops prove that pages and buffers match one to one.
    for (int16_t v = 0; v < b->n_file_pages; v++) {
        const uint16_t e = b->file_page_list[v];
        if (e & PELK_PAGE_OUT)
            continue;
        const uint16_t buf = e & PELK_PAGE_SLOT;
        // Must precede the look-up in mem_index, which this slot number indexes.
        if (buf >= static_cast<uint16_t>(b->mem_pages_used))
            return "a resident page names an unallocated buffer";
        if (b->mem_index[buf] != static_cast<uint16_t>(v))
            return "a resident page names a buffer holding another";
    }
    // Comes last because it reads mem_index and file_page_list up to the counts tested above.
    return CheckSide(b);
}

// In a debug build, checks the current bank and stops through PelkFail, with where naming the step
// just done; an empty slot passes. Otherwise it does nothing, and the cast only quiets the unused
// parameter.
void PelkSelfCheck(const char *where) {
#ifdef PELK_DEBUG
    const memory_pelk *b = pelk[cp];
    if (!b)
        return;
    if (const char *why = PelkCheckBank(b))
        PelkFail("!!! Error:  Bank %d is inconsistent after %s: %s.\n", cp, where, why);
#else
    (void)where;
#endif
}
