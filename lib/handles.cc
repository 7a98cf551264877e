// handles.cc - the handle table of the system bank: numbers given out and
// taken back through the free chain, and the entries they name. The lock
// bits of the entries are the locking's (locking.cc); what the release of
// an array's handle gives back besides its number is the arrays'.
//
// Handle-table entry (debug configuration), 10 bytes in the system bank:
//
//   0 address (Vaddress; lock and vl bits)  4 length  6 free-chain link
//
// Number n lives in system page n >> 8 at byte (n & 0xff) * 10.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include "address.h"
#include "pelkint.h"

// ---- Handle table -------------------------------------------------------------

// Compiled in both configurations so that every call site is plain code
// behind PelkTableHandles; the release configuration never reaches it.
static void NeedSystemBankForLocate() {
    if (!pelk[0])
        PelkFail("!!! Error:  Bank 0 unallocated - LocateHandle.");
}

int16_t EntryBuffer(uint32_t n) {
    memory_pelk *sys = pelk[0];
    uint32_t page = (n >> 8) & 0xffff;
    if (!PageExists(sys, page))
        PelkFail("!!! Error:  Handle number %lu lies beyond the handle table.\n",
                 static_cast<unsigned long>(n));
    uint16_t entry = sys->file_page_list[page];
    if (!(entry & PELK_PAGE_OUT))
        return static_cast<int16_t>(entry & PELK_PAGE_SLOT);
    return InBank(0, [&] { return FaultPage(static_cast<int16_t>(page)); });
}

// Entry of handle h without counting a look-up.
HandleList *EntryOf(uint32_t h) {
    NeedSystemBankForLocate();
    uint32_t n = NumberOf(h);
    int16_t b = EntryBuffer(n);
    return reinterpret_cast<HandleList *>(pelk[0]->page_buffer[b] + (n & 0xff) * kEntrySize);
}

HandleList *LocateHandle(uint32_t h) {
    NeedSystemBankForLocate();
    uint32_t n = NumberOf(h);
    int16_t b = EntryBuffer(n);
    pelk[0]->page_weight[b]++;
    return reinterpret_cast<HandleList *>(pelk[0]->page_buffer[b] + (n & 0xff) * kEntrySize);
}

[[noreturn]] static void ChainDamaged(uint32_t n) {
    PelkFail("!!! Error:  The handle table's free chain is damaged at number %lu.\n",
             static_cast<unsigned long>(n));
}

// A link read from the free chain must name a number in the table.
static inline void CheckLink(uint32_t link) {
    if (link != PELK_FREE_END && (link == 0 || link > handle_count))
        ChainDamaged(link);
}

// Takes number n, whose entry is e, off the free chain; prev is the number
// before it, 0 when n is the head. Locating prev may move e's page, so e is
// located again then.
static void Unlink(uint32_t prev, uint32_t n, HandleList *e, uint32_t after) {
    if (prev == 0) {
        handle_first_free = after;
    } else {
        LocateHandle(prev)->free = after;
        e = LocateHandle(n);
    }
    e->free = 0;
}

// Puts number n at the head of the free chain.
static void PushFree(uint32_t n) {
    HandleList *e = LocateHandle(n);
    e->free = handle_first_free;
    handle_first_free = NumberOf(n);
}

uint32_t GetHandle(uint16_t length) {
    if (!pelk[0])
        PelkFail("!!! Error:  GetHandle attempt on invalid bank %d.\n", 0); // the table's bank is missing
    PelkNeedWritable(0, "a handle-table change");
    const uint32_t id = static_cast<uint32_t>(cp); // the bank of the chunk
    if (length > 0 && handle_first_free != PELK_FREE_END) {
        uint32_t prev = 0;
        uint32_t n = handle_first_free;
        for (uint32_t steps = 0; n != PELK_FREE_END; steps++) {
            CheckLink(n);
            if (steps > handle_count)
                ChainDamaged(n);
            HandleList *e = LocateHandle(n);
            const uint32_t after = e->free;
            const uint16_t elen = e->length;
            const Vaddress ea = e->address;
            if (elen == 0) {
                Unlink(prev, n, e, after);
                return n | BankBits(id);
            }
            if (ea.id == static_cast<uint16_t>(cp) && elen >= length) {
                Unlink(prev, n, e, after);
                if (elen - length > 20) {
                    uint32_t s = GetHandle(0);
                    HandleList *es = LocateHandle(s);
                    es->address = VaOf(MakeAddress(ea.index, static_cast<uint32_t>(ea.offset) + length, id));
                    es->length = static_cast<uint16_t>(elen - length);
                    PelkReleaseChunk(s);
                    LocateHandle(n)->length = length;
                }
                return n | BankBits(id);
            }
            prev = n;
            n = after;
        }
    }
    if (handle_count >= kMaxHandle || handle_count + 1 == PELK_FREE_END)
        PelkFail("!!! Error:  no more handles available.\n");
    uint32_t n = ++handle_count;
    if (n > top_handle) {
        top_handle++;
        memory_pelk *sys = pelk[0];
        if (sys->avail <= 0) {
            InBank(0, [] { AddPelkBlock(); });
            if (sys->mem_pages_used == 1)
                sys->avail -= kEntrySize; // entry 0 of page 0
        }
        sys->avail -= kEntrySize;
    }
    return TableHandle(n, id);
}

void ClearHandles(void) {
    if (cp == 0 || !pelk[0])
        return;
    for (uint32_t n = 1; n <= handle_count; n++) {
        HandleList *e = LocateHandle(n);
        if (e->address.id != static_cast<uint16_t>(cp))
            continue;
        e->length = 0;
        e->address.vl = 0;
        // The release does nothing in a bank without table handles, and an
        // empty slot (a reset after the bank was freed) keeps them too.
        if (e->free == 0 && pelk[cp])
            PelkReleaseChunk(n);
    }
    ReduceLast();
}

void ReduceLast(void) {
    if (!pelk[0] || handle_first_free == PELK_FREE_END)
        return;
    uint32_t n = handle_count;
    while (n > 0) {
        HandleList *e = LocateHandle(n);
        if (e->free == 0 || e->length != 0)
            break;
        n--;
    }
    if (n == handle_count)
        return;
    for (uint32_t steps = 0; handle_first_free != PELK_FREE_END && handle_first_free > n; steps++) {
        CheckLink(handle_first_free);
        if (steps > handle_count)
            ChainDamaged(handle_first_free);
        HandleList *e = LocateHandle(handle_first_free);
        uint32_t after = e->free;
        e->free = 0;
        handle_first_free = after;
    }
    if (handle_first_free != PELK_FREE_END) {
        uint32_t t = handle_first_free;
        for (uint32_t steps = 0;; steps++) {
            CheckLink(t);
            if (steps > 2 * handle_count + 1)
                ChainDamaged(t);
            uint32_t link = LocateHandle(t)->free;
            if (link == PELK_FREE_END)
                break;
            if (link > n) {
                CheckLink(link);
                HandleList *en = LocateHandle(link);
                uint32_t after = en->free;
                en->free = 0;
                LocateHandle(t)->free = after;
                link = after;
            }
            if (link <= n)
                t = link;
        }
    }
    handle_count = n;
}

uint32_t MakeHandle(uint16_t index, uint16_t offset, uint16_t size) {
    uint32_t a = MakeAddress(index, offset, static_cast<uint32_t>(cp));
    if (PelkTableHandles(pelk[cp])) {
        uint32_t n = GetHandle(size);
        HandleList *e = LocateHandle(n);
        e->address = VaOf(a);
        e->length = size;
        return n;
    }
    return a;
}

HandleList *PelkReleaseBegin(uint32_t h) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Attempt to release handle '%x'h in unallocated bank %d.\n", h & 0xffff, cp);
#endif
    if (!PelkTableHandles(bank))
        return nullptr;
    const uint32_t n = NumberOf(h);
    if (h == 0 || n == 0 || n > handle_count)
        PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
    PelkNeedWritable(0, "a handle-table change");
    HandleList *e = LocateHandle(h);
    if (e->free != 0) // already on the chain: a second push would make a loop
        PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
    return e;
}

void PelkReleaseNumber(uint32_t h) {
    PushFree(NumberOf(h));
}

void PelkReleaseChunk(uint32_t h) {
    if (PelkReleaseBegin(h))
        PelkReleaseNumber(h);
}

Vaddress GetHandleAddress(uint32_t h) {
    if (PelkTableHandles(pelk[BankOf(h)]))
        return LocateHandle(h)->address;
    return VaOf(h);
}

uint8_t GetHandleID(uint32_t h) {
    return BankOf(h);
}
