// locking.cc - the lock and unlock of handles, an array header's page list
// with its header: the lock counts of the pages that hold locked chunks, the
// lock bits of table handles, and the record of the bits a read-only system
// bank could not write back. It stands above the handle table, which it
// asks for entries; the checks of a page list and what a header's unlock
// does to the pages listed are the arrays' rules (pagelist.h).
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <string.h>

#include "address.h"
#include "dosmem.h"
#include "pagelist.h"
#include "pelkint.h"

const HandleList *PelkListEntry(const memory_pelk *bank, const VLArray *hdr) {
    if (!PelkTableHandles(bank))
        return nullptr;
    CheckListHandle(hdr->hplist);
    return EntryOf(hdr->hplist);
}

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

void UnlockPelkAll(void) {
    if (!pelk[0])
        return;
    for (uint32_t n = 1; n <= handle_count; n++)
        LocateHandle(n)->address.lock = 0;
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

void PelkLockingOnSlot(int id, int kind) {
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
// The lock of array header hdr (handle h, at t in bank cp) takes its page
// list with it, on the header's behalf, and gives the header the list's far
// address. The list must hold npages entries and be no header itself.
static void LockHeaderList(memory_pelk *bank, uint32_t h, uint32_t t, VLArray *hdr) {
    CheckHeaderRoom(bank, h, t);
    CheckListNotMarked(bank, hdr, PelkListEntry(bank, hdr));
    void *list = LockSlow(hdr->hplist, 1, true);
    hdr->plist = dos_far_address(list);
}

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
            if (t & kVlBit)
                LockHeaderList(bank, h, t, reinterpret_cast<VLArray *>(p));
        }
        return p;
    });
}

// The unlock of array header hdr (handle h, at t in bank cp) lets go of
// the data pages its list names when the list is in a buffer, and unlocks
// the list.
static void UnlockHeaderList(memory_pelk *bank, uint32_t h, uint32_t t, const VLArray *hdr) {
    CheckHeaderRoom(bank, h, t);
    if (const uint8_t *plist = PageListOf(bank, hdr, PelkListEntry(bank, hdr), false))
        UnpinListedPages(bank, plist, hdr->npages);
    CheckListNotMarked(bank, hdr, PelkListEntry(bank, hdr));
    UnlockPelkAddrs(hdr->hplist);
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
        if (t & kVlBit) [[unlikely]]
            UnlockHeaderList(bank, h, t,
                             reinterpret_cast<const VLArray *>(bank->page_buffer[b] + OffsetOf(t)));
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

void PelkLockingReset(void) {
    ForgetLockChanges();
    pelk_side[0].page_arrived = nullptr;
}
