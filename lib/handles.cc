// handles.cc - the handle table of the system bank and the locking of
// handles: numbers given out and taken back through the free chain, and the
// lock counts of the pages that hold locked chunks.
//
// Handle-table entry (debug configuration), 10 bytes in the system bank:
//
//   0 address (Vaddress; lock and vl bits)  4 length  6 free-chain link
//
// Number n lives in system page n >> 8 at byte (n & 0xff) * 10.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <string.h>

#include "address.h"
#include "dosmem.h"
#include "pagelist.h"
#include "pelkint.h"

// ---- Handle table -------------------------------------------------------------

// Compiled in both configurations so that every call site is plain code
// behind PelkTableHandles; the release configuration never reaches it.
static void NeedSystemBankForLocate() {
    if (!pelk[0])
        PelkFail("!!! Error:  Bank 0 unallocated - LocateHandle.");
}

// Buffer of the system page that holds number n's entry, faulting it in.
static int16_t EntryBuffer(uint32_t n) {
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
                    ReleaseHandle(s);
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
            ReleaseHandle(n);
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

void UnlockPelkAll(void) {
    if (!pelk[0])
        return;
    for (uint32_t n = 1; n <= handle_count; n++)
        LocateHandle(n)->address.lock = 0;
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

void ReleaseHandle(uint32_t h) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Attempt to release handle '%x'h in unallocated bank %d.\n", h & 0xffff, cp);
#endif
    if (!PelkTableHandles(bank))
        return;
    const uint32_t n = NumberOf(h);
    if (h == 0 || n == 0 || n > handle_count)
        PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
    PelkNeedWritable(0, "a handle-table change");
    HandleList *e = LocateHandle(h);
    if (e->free != 0) // already on the chain: a second push would make a loop
        PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
    const bool is_array = e->address.vl;
    InBank(static_cast<int8_t>(BankOf(h)), [&] {
        if (is_array) {
            // Every data page of the array becomes a free chunk of one page.
            memory_pelk *ab = pelk[cp];
            if (!ab)
                PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
            VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(h, 1));
            // The handle-table work below moves system pages only, so the
            // locked page list stays where it is.
            const uint8_t *plist = PageListOf(ab, hdr, true);
            const int16_t npages = hdr->npages;
            for (int16_t i = 0; i < npages; i++) {
                uint16_t page = Rd16(plist + 2 * i);
                if (page == kNoArrayPage)
                    continue;
                CheckListPage(ab, page);
                uint32_t s = GetHandle(0);
                HandleList *es = LocateHandle(s);
                es->address = VaOf(MakeAddress(page, 0, static_cast<uint32_t>(cp)));
                es->length = ab->block_size;
                ReleaseHandle(s);
            }
            UnlockPelkAddrs(h);
        }
        PushFree(n);
    });
}

Vaddress GetHandleAddress(uint32_t h) {
    if (PelkTableHandles(pelk[BankOf(h)]))
        return LocateHandle(h)->address;
    return VaOf(h);
}

uint8_t GetHandleID(uint32_t h) {
    return BankOf(h);
}

// ---- Locking ------------------------------------------------------------------

[[noreturn]] void BadLock(uint32_t h) {
    PelkFail("!!! Error:  Attempt to lock invalid handle '%x'h.\n", h & 0xffff);
}

[[noreturn]] static void BadUnlock(uint32_t h) {
    PelkFail("!!! Error:  Attempt to unlock invalid handle '%u'.\n", h & 0xffff);
}

// A read-only system bank drops an evicted table page instead of writing it
// back, and with it every lock bit changed since the page was read. So the
// numbers whose lock bit differs from the stored table are listed
// (pelk_side[0].lock_changed), and each pins the page holding its entry: a
// change of a bit pins, the change back unpins. A lock taken while the bank
// was writable and given back while it is read-only is such a change too.
// The list is empty after the flush of the switch to read-only and goes with
// the pins at the switch to writable.
//
// The stored lock bits of a crashed system bank are void (no program holds
// a lock any more). A writable bank clears them at the attach and writes its
// pages back; a read-only one can't, so it clears them in every table page
// as the page arrives from the store (ClearArrivedLocks), and the stored
// table, lock bits cleared, is what the list compares with. The switch to
// writable rewrites every table page without them.

// Each entry's lock bit: bit 15 of its first 16-bit word, little-endian.
static void ClearLockBits(memory_pelk *sys, int16_t buffer) {
    uint8_t *p = sys->page_buffer[buffer];
    for (uint32_t off = 0; off + kEntrySize <= sys->block_size; off += kEntrySize)
        p[off + 1] = static_cast<uint8_t>(p[off + 1] & 0x7f);
}

static void ClearArrivedLocks(memory_pelk *bank, int16_t page, int16_t buffer) {
    (void)page;
    if (bank == pelk[0])
        ClearLockBits(bank, buffer);
}

void PelkStoredLocksVoid(void) {
    memory_pelk *sys = pelk[0];
    if (!sys)
        return;
    if (sys->access_flag == 1) {
        UnlockPelkAll();
        return;
    }
    pelk_side[0].page_arrived = ClearArrivedLocks;
    for (int16_t b = 0; b < sys->mem_pages_used; b++)
        if (sys->mem_index[b] != kFreeBuffer)
            ClearLockBits(sys, b);
}

// The system bank has just become writable with void stored lock bits:
// every table page comes through a buffer once (arriving without them) and
// is written back at its eviction or the next flush. It passes through the
// buffers the bank has already (at least the fewest): a new buffer for each
// page would take the heap that the other banks' buffers come from, and a
// near heap then leaves them fewer than they need.
static void RewriteVoidLocks(void) {
    memory_pelk *sys = pelk[0];
    const uint16_t asked = sys->n_mem_pages;
    const uint16_t have = static_cast<uint16_t>(sys->mem_pages_used);
    if (asked > kFewestBuffers && have < asked)
        sys->n_mem_pages = have > kFewestBuffers ? have : static_cast<uint16_t>(kFewestBuffers);
    for (uint32_t page = 0; PageExists(sys, page); page++) {
        const uint16_t entry = sys->file_page_list[page];
        if (entry & PELK_PAGE_OUT)
            InBank(0, [&] { return FaultPage(static_cast<int16_t>(page)); });
    }
    sys->n_mem_pages = asked;
    pelk_side[0].page_arrived = nullptr;
}

void ForgetLockChanges(void) {
    pelk_side[0].lock_changed_count = 0;
}

void PelkHandlesOnSlot(int id, int kind) {
    if (id != 0)
        return;
    PelkBankSide &side = pelk_side[0];
    memory_pelk *sys = pelk[0];
    switch (kind) {
    case PELK_SLOT_EMPTIED: // the flush dropped the pins with the pages
        side.lock_changed_count = 0;
        break;
    case PELK_SLOT_ACCESS:
        // No lock bit differs from the store after the flush to read-only,
        // and a writable bank writes its pages back, lock bits and all.
        if (sys)
            for (int16_t b = 0; b < sys->mem_pages_used; b++)
                sys->page_locks[b] = 0;
        side.lock_changed_count = 0;
        if (sys && sys->access_flag == 1 && side.page_arrived)
            RewriteVoidLocks();
        break;
    case PELK_SLOT_FILE:
        side.lock_changed_count = 0;
        side.page_arrived = nullptr;
        break;
    case PELK_SLOT_DROPPED:
        Qfree(side.lock_changed);
        side.lock_changed = nullptr;
        side.lock_changed_count = side.lock_changed_room = 0;
        side.page_arrived = nullptr;
        break;
    }
}

static void NoteLockChange(uint32_t h) {
    memory_pelk *sys = pelk[0];
    if (sys->access_flag == 1)
        return;
    PelkBankSide &side = pelk_side[0];
    const uint32_t n = NumberOf(h);
    const int16_t b = EntryBuffer(n);
    for (uint32_t i = 0; i < side.lock_changed_count; i++)
        if (side.lock_changed[i] == n) {
            side.lock_changed[i] = side.lock_changed[--side.lock_changed_count];
            if (sys->page_locks[b] > 0)
                sys->page_locks[b]--;
            return;
        }
    if (side.lock_changed_count == side.lock_changed_room) {
        const uint32_t room = side.lock_changed_room ? 2 * side.lock_changed_room : 8;
        uint32_t *grown = static_cast<uint32_t *>(PelkQallocN(room * sizeof *grown));
        if (side.lock_changed_count)
            memcpy(grown, side.lock_changed, side.lock_changed_count * sizeof *grown);
        Qfree(side.lock_changed);
        side.lock_changed = grown;
        side.lock_changed_room = room;
    }
    side.lock_changed[side.lock_changed_count++] = n;
    sys->page_locks[b]++;
}

// for_header: the page list of an array header, locked on the header's
// behalf. Its lock bit (table handles) can only be left over from a flush
// that dropped the header's locks, so a set bit is not an error then.
static void *LockSlow(uint32_t h, uint8_t lock_flag, bool for_header = false) __attribute__((noinline));
static void *LockSlow(uint32_t h, uint8_t lock_flag, bool for_header) {
    (void)for_header; // only table handles carry lock bits
    return InBank(static_cast<int8_t>(BankOf(h)), [&]() -> void * {
        memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
        // The debug configuration's own refusals of a missing bank and of 0.
        if (!bank)
            PelkFail("!!! Error:  Invalid bank %d in LockPelkAddrs.\n", cp);
        if (h == 0)
            BadLock(h);
#endif
        // Handles may come from disk: a bank that does not exist, a page beyond
        // the table or an offset beyond the page would reach outside the tables,
        // and a page the bank never added would be read and written back.
        uint32_t t = h;
        HandleList *e = nullptr;
        if (PelkTableHandles(bank)) {
            const uint32_t n = NumberOf(h);
            if (n == 0 || n > handle_count)
                BadLock(h);
            e = LocateHandle(h);
            CheckStoredAddress(bank, h, e);
            t = VaBits(e->address);
        } else if (!bank || !PageExists(bank, PageOf(h))) [[unlikely]] {
            BadLock(h);
        }
        if (OffsetOf(t) >= bank->block_size) [[unlikely]]
            BadLock(h);
        const uint32_t idx = PageOf(t);
        const uint16_t entry = bank->file_page_list[idx];
        const int16_t b = (entry & PELK_PAGE_OUT) ? FaultPage(static_cast<int16_t>(idx))
                                                  : static_cast<int16_t>(entry & PELK_PAGE_SLOT);
        uint8_t *p = bank->page_buffer[b] + OffsetOf(t);
        bank->page_weight[b]++;
        if (lock_flag) {
            if (e) {
                // Faulting a page of this bank leaves the system bank's pages
                // alone, so e still points at the entry.
                if (e->address.lock) {
                    if (!for_header)
                        PelkFail("!!! Error:  Handle %lx already locked in lock attempt\n",
                                 static_cast<unsigned long>(h));
                } else {
                    e->address.lock = 1;
                    NoteLockChange(h);
                }
            }
            bank->page_locks[b]++;
            if (t & kVlBit) {
                CheckHeaderRoom(bank, h, t);
                VLArray *hdr = reinterpret_cast<VLArray *>(p);
                CheckListNotMarked(bank, hdr); // the list must hold npages entries and be no header
                void *list = LockSlow(hdr->hplist, 1, true);
                hdr->plist = dos_far_address(list);
            }
        }
        return p;
    });
}

static uint8_t UnlockSlow(uint32_t h) __attribute__((noinline));
static uint8_t UnlockSlow(uint32_t h) {
    return InBank(static_cast<int8_t>(BankOf(h)), [&]() -> uint8_t {
        memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
        // The debug configuration's own refusals of a missing bank and of 0.
        if (!bank)
            PelkFail("!!! Error:  Invalid bank %d in UnlockPelkAddrs.\n", cp);
        if (h == 0)
            BadUnlock(h);
#endif
        uint32_t t = h;
        if (PelkTableHandles(bank)) {
            const uint32_t n = NumberOf(h);
            if (n == 0 || n > handle_count)
                BadUnlock(h);
            HandleList *e = LocateHandle(h);
            CheckStoredAddress(bank, h, e);
            t = VaBits(e->address);
            if (!e->address.lock)
                PelkFail("!!!Error:  Handle %lx already unlocked in unlock attempt.\n",
                         static_cast<unsigned long>(h));
            e->address.lock = 0;
            NoteLockChange(h);
        } else if (!bank || !PageExists(bank, PageOf(h))) [[unlikely]] {
            BadUnlock(h);
        }
        const uint16_t entry = bank->file_page_list[PageOf(t)];
        if (entry & PELK_PAGE_OUT) { // a flush has already dropped its locks
            return 0;
        }
        const int16_t b = static_cast<int16_t>(entry & PELK_PAGE_SLOT);
        if (t & kVlBit) [[unlikely]] {
            CheckHeaderRoom(bank, h, t);
            const VLArray *hdr = reinterpret_cast<const VLArray *>(bank->page_buffer[b] + OffsetOf(t));
            const uint8_t *plist = PageListOf(bank, hdr, false);
            if (plist) {
                const int16_t npages = hdr->npages;
                for (int16_t i = 0; i < npages; i++) {
                    uint16_t page = Rd16(plist + 2 * i);
                    if (page == kNoArrayPage)
                        continue;
                    CheckListPage(bank, page);
                    uint16_t pe = bank->file_page_list[page];
                    if (pe & PELK_PAGE_OUT)
                        continue;
                    bank->page_weight[pe & PELK_PAGE_SLOT] = 0;
                    bank->page_locks[pe & PELK_PAGE_SLOT] = 0;
                }
            }
            CheckListNotMarked(bank, hdr);
            UnlockPelkAddrs(hdr->hplist);
        }
        if (bank->page_locks[b] > 0)
            bank->page_locks[b]--;
        return 0;
    });
}

void *LockPelkAddrs(uint32_t h, uint8_t lock_flag) {
#ifndef PELK_DEBUG
    if (void *p = PelkLockResident(h, lock_flag)) [[likely]]
        return p;
#endif
    return LockSlow(h, lock_flag);
}

uint8_t UnlockPelkAddrs(uint32_t h) {
#ifndef PELK_DEBUG
    if (PelkUnlockResident(h)) [[likely]]
        return 0;
#endif
    return UnlockSlow(h);
}

void PelkHandlesReset(void) {
    ForgetLockChanges();
    pelk_side[0].page_arrived = nullptr;
}
