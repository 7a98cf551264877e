// pagelist.h - an array's page list: where it lies, the checks of what is
// read from it and from a table handle's entry, and what the unlock of an
// array header does to the pages it lists. Inlined into the locking and the
// array access that resolve lists on every call; it calls nothing of the
// handle table: a list named by a table handle comes with its entry, looked
// up by the caller (ListEntry in arrays.cc and locking.cc).
#pragma once

#include "address.h"
#include "pelkint.h"

[[noreturn]] static inline void BadAddress(uint32_t h, uint32_t a) {
    PelkFail("!!! Error:  Handle %lx of bank %d points beyond the bank's pages (page %u, offset %u).\n",
             static_cast<unsigned long>(h), cp, static_cast<unsigned>(PageOf(a)),
             static_cast<unsigned>(OffsetOf(a)));
}

// The address stored for a table handle must name the handle's own bank
// (bank cp) and lie inside one of its pages.
static inline void CheckStoredAddress(const memory_pelk *bank, uint32_t h, const HandleList *e) {
    uint32_t a = VaBits(e->address);
    if (e->address.id != static_cast<uint16_t>(cp & 7)) [[unlikely]]
        PelkFail("!!! Error:  Handle %lx of bank %d: its entry names bank %u.\n",
                 static_cast<unsigned long>(h), cp, static_cast<unsigned>(e->address.id));
    if (!PageExists(bank, PageOf(a)) || OffsetOf(a) + e->length > bank->block_size) [[unlikely]]
        BadAddress(h, a);
}

// The page list named by table handle hp must be a number of the table;
// checked before its entry is looked up.
static inline void CheckListHandle(uint32_t hp) {
    const uint32_t n = NumberOf(hp);
    if (n == 0 || n > handle_count) [[unlikely]]
        PelkFail("!!! Error:  The array in bank %d names page list %lx, which is no handle.\n", cp,
                 static_cast<unsigned long>(hp));
}

// Where the page list of an array lies: its address (list: the entry of
// the list's table handle, null in a bank without table handles) and the
// bytes it may hold. Checks that the list holds npages entries inside one
// page of the array's bank.
// Inlined: IndexPelk resolves the list on every access.
[[gnu::always_inline]] static inline uint32_t PageListAddress(const memory_pelk *bank, const VLArray *hdr,
                                                              const HandleList *list) {
    const uint32_t hp = hdr->hplist;
    const int16_t npages = hdr->npages;
    uint32_t a = hp;
    uint32_t room = bank->block_size;
    if (list) {
        a = VaBits(list->address);
        room = list->length;
    }
    const uint32_t off = OffsetOf(a);
    if (npages < 1 || static_cast<uint32_t>(npages) * 2 > room ||
        off + static_cast<uint32_t>(npages) * 2 > bank->block_size || !PageExists(bank, PageOf(a)) ||
        BankOf(hp) != static_cast<uint32_t>(cp)) [[unlikely]]
        PelkFail(
            "!!! Error:  The page list of an array in bank %d lies beyond its chunk (%d entries at %u:%u).\n",
            cp, npages, static_cast<unsigned>(PageOf(a)), static_cast<unsigned>(off));
    return a;
}

// Native pointer to an array's page list in bank cp (list as for
// PageListAddress). When the list's page is out: faults it in if fault is
// set, else returns null.
[[gnu::always_inline]] static inline uint8_t *PageListOf(memory_pelk *bank, const VLArray *hdr,
                                                         const HandleList *list, bool fault) {
    const uint32_t a = PageListAddress(bank, hdr, list);
    const uint32_t idx = PageOf(a);
    const uint16_t entry = bank->file_page_list[idx];
    int16_t b;
    if (!(entry & PELK_PAGE_OUT)) [[likely]]
        b = static_cast<int16_t>(entry & PELK_PAGE_SLOT);
    else if (fault)
        b = FaultPage(static_cast<int16_t>(idx));
    else
        return nullptr;
    return bank->page_buffer[b] + OffsetOf(a);
}

// A page list marked as an array header would be locked as a header in
// turn, without end.
static inline void CheckListNotMarked(const memory_pelk *bank, const VLArray *hdr, const HandleList *list) {
    if (PageListAddress(bank, hdr, list) & kVlBit) [[unlikely]]
        PelkFail("!!! Error:  The page list of an array in bank %d is marked as an array itself.\n", cp);
}

// A page-list entry must be empty or name a page of the bank.
static inline void CheckListPage(const memory_pelk *bank, uint16_t page) {
    if (!PageExists(bank, page)) [[unlikely]]
        PelkFail("!!! Error:  The page list of an array in bank %d names page %u beyond the bank's pages.\n",
                 cp, page);
}

// The header of a marked chunk must fit in its page.
static inline void CheckHeaderRoom(const memory_pelk *bank, uint32_t h, uint32_t t) {
    if (OffsetOf(t) + sizeof(VLArray) > bank->block_size) [[unlikely]]
        BadAddress(h, t);
}

// The unlock of an array header lets go of the data pages its list names
// (plist, npages entries): each one in a buffer keeps no lock and no weight,
// so that the replacement takes them first.
static inline void UnpinListedPages(memory_pelk *bank, const uint8_t *plist, int16_t npages) {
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
