// arrays.cc - growable arrays: the header and page list of an array, its
// records located, grown and read or written. An array's release is
// release.cc's, below the chunks, whose resize lets its old handle go.
//
// Array header (VLArray), 27 bytes in a 28-byte chunk:
//
//   0 npages  2 nitems  6 max  10 current  14 size  16 recl  18 hplist
//   22 plist  26 bank_id
//
// The plist slot receives the page list's 32-bit far address while the
// header is locked, for programs that look at the stored header; the library
// itself never reads it and finds the page list through hplist every time.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <string.h>

#include "address.h"
#include "dosmem.h"
#include "pagelist.h"
#include "pelkint.h"

// The IndexPelkUnlock shortcut (last_index, ipage) is trusted only for the
// array whose page list it was made for (pelk_side[id].short_list), and only
// while its buffer still holds the page it held then (short_page); every
// event of the slot drops it.
void PelkArraysOnSlot(int id, int kind) {
    (void)kind;
    pelk_side[id & 7].short_list = 0;
    pelk_side[id & 7].short_page = kNoArrayPage;
}

// The table entry of an array's page list, or null in a bank without table
// handles (PelkListEntry of locking.cc, inlined here for the record access).
[[gnu::always_inline]] static inline const HandleList *ListEntry(const memory_pelk *bank,
                                                                 const VLArray *hdr) {
    if (!PelkTableHandles(bank))
        return nullptr;
    CheckListHandle(hdr->hplist);
    return EntryOf(hdr->hplist);
}

// ---- Variable-length arrays ---------------------------------------------------------

uint32_t GetVlarray(uint32_t nitems, int16_t size) {
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Invalid bank %d in Chunk Allocation.\n", cp);
#endif
    if (size <= 0 || static_cast<uint16_t>(size) > bank->block_size)
        PelkFail("!!! Error:  Invalid record size %d for an array in bank %d.\n", size, cp);
    uint32_t hv = GetPelkChunk(sizeof(VLArray));
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(hv, 1));
    const uint16_t recl =
        static_cast<uint16_t>(bank->block_size - bank->block_size % static_cast<uint16_t>(size));
    const uint32_t bytes = static_cast<uint32_t>(size) * nitems;
    const uint16_t npages = static_cast<uint16_t>(bytes / recl + 1); // 16 bits, as stored
    // From 0x8000 entries on the 16-bit request would wrap to a short chunk;
    // shorter lists meet the size check of the allocation.
    if (npages > 0x7fff)
        ChunkTooLarge(bank, 0xffff);
    uint32_t hpl = GetPelkChunk(static_cast<int16_t>(npages * 2));
    uint8_t *plist = static_cast<uint8_t *>(LockPelkAddrs(hpl, 1));
    for (uint16_t i = 0; i < npages; i++)
        Wr16(plist + 2 * i, kNoArrayPage);
    hdr->npages = static_cast<int16_t>(npages);
    hdr->nitems = nitems;
    hdr->size = size;
    hdr->recl = static_cast<int16_t>(recl);
    hdr->hplist = hpl;
    hdr->plist = 0;
    hdr->bank_id = static_cast<uint8_t>(cp);
    hdr->current = 0xffffffffu;
    hdr->max = 0xffffffffu;
    UnlockPelkAddrs(hpl);
    UnlockPelkAddrs(hv);
    if (PelkTableHandles(bank)) {
        LocateHandle(hv)->address.vl = 1;
        if (bank->avail > 4) {
            // The rest of the newest page goes back as a free chunk.
            uint32_t s = GetHandle(0);
            HandleList *e = LocateHandle(s);
            e->address = VaOf(MakeAddress(bank->next.index, bank->next.offset, static_cast<uint32_t>(cp)));
            e->length = static_cast<uint16_t>(bank->avail & 0xffff);
            PelkReleaseChunk(s);
            bank->avail = 0;
        }
        return hv;
    }
    return hv | kVlBit;
}

#ifdef PELK_DEBUG
// The user bank whose page buffers hold the bytes at p, or -1.
static int BankHolding(const void *p) {
    const uint8_t *q = static_cast<const uint8_t *>(p);
    for (int i = 1; i < 8; i++) {
        const memory_pelk *b = pelk[i];
        if (!b || !b->page_buffer)
            continue;
        for (uint16_t k = 0; k < b->n_mem_pages; k++) {
            const uint8_t *buf = b->page_buffer[k];
            if (buf && q >= buf && q < buf + b->block_size)
                return i;
        }
    }
    return -1;
}
#endif

// The array's bank, made current by the caller; a header naming no bank is
// damaged. Debug: so is one naming the system bank, which holds no arrays
// (a stale header reads as zeros); it is reported in the bank that holds it.
static inline memory_pelk *ArrayBank(const VLArray *vl) {
    const uint8_t id = vl->bank_id;
    memory_pelk *bank = id < 8 ? pelk[id] : nullptr;
    if (!bank) [[unlikely]]
        PelkFail("!!! Error:  An array header names bank %d, which is not allocated.\n", id);
#ifdef PELK_DEBUG
    if (id == 0) [[unlikely]] {
        const int holder = BankHolding(vl);
        if (holder > 0)
            PelkFail("!!! Error:  The array header in bank %d is damaged: it names bank %d.\n", holder, id);
    }
#endif
    return bank;
}

// Record size and record space must be usable for division and indexing.
static inline void CheckRecords(const memory_pelk *bank, const VLArray *vl) {
    const int16_t size = vl->size, recl = vl->recl;
    if (size <= 0 || recl < size || static_cast<uint16_t>(recl) > bank->block_size) [[unlikely]]
        PelkFail("!!! Error:  The array header in bank %d is damaged: record size %d, record space %d.\n",
                 vl->bank_id, size, recl);
}

// Doubles the array's capacity for index, moving its page list when it must
// grow. False when the index is out of reach.
static bool GrowArray(memory_pelk *bank, VLArray *vl, uint32_t index) {
    const uint32_t n_items = 2 * vl->nitems;
    const uint32_t n_pages =
        static_cast<uint32_t>(static_cast<uint32_t>(vl->size) * n_items) / static_cast<uint32_t>(vl->recl) +
        1;
    if (index > n_items)
        return false;
    const uint16_t np = static_cast<uint16_t>(n_pages); // a 16-bit count, as npages
    // As in GetVlarray: a request that would wrap is refused here, the others
    // by the allocation of the moved list.
    if (np > 0x7fff)
        ChunkTooLarge(bank, 0xffff);
    const int16_t npages = vl->npages;
    UnlockPelkAddrs(vl->hplist);
    uint32_t t =
        ResizePelkChunk(vl->hplist, static_cast<uint16_t>(npages * 2), static_cast<uint16_t>(np * 2));
    if (t == 0)
        return false;
    vl->hplist = t;
    uint8_t *plist = static_cast<uint8_t *>(LockPelkAddrs(t, 1));
    vl->npages = static_cast<int16_t>(np);
    PageListAddress(bank, vl, ListEntry(bank, vl)); // the moved list must hold every entry
    for (uint16_t i = static_cast<uint16_t>(npages); i < np; i++)
        Wr16(plist + 2 * i, kNoArrayPage);
    vl->plist = dos_far_address(plist);
    vl->nitems = n_items;
    return true;
}

// A read-only bank does not grow: a page added there would be dropped at its
// eviction and read back as whatever its place in the swap file holds. A
// record whose array page has no bank page, or one above the capacity (the
// array is not grown), reads as zeros instead, from one zeroed record shared
// by all such reads; it holds no lock, and writes to it are lost, as every
// write to a read-only bank is.
static uint8_t *zero_record;
static uint16_t zero_record_size;

static void *ZeroRecord(int16_t size) {
    const uint16_t n = static_cast<uint16_t>(size);
    if (n > zero_record_size) {
        Qfree(zero_record);
        zero_record = nullptr;
        zero_record_size = 0;
        zero_record = static_cast<uint8_t *>(PelkQallocN(n));
        zero_record_size = n;
    }
    memset(zero_record, 0, n);
    return zero_record;
}

void *IndexPelk(VLArray *vlarray, uint32_t index, uint8_t lock_flag) {
    memory_pelk *bank = ArrayBank(vlarray);
    CheckRecords(bank, vlarray);
    const uint8_t id = vlarray->bank_id;
    return InBank(static_cast<int8_t>(id), [&]() -> void * {
        const int16_t size = vlarray->size;
        const uint32_t recl = static_cast<uint32_t>(vlarray->recl);
        const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(size)) * index;
        if (index > vlarray->nitems) [[unlikely]] {
            if (bank->access_flag != 1) // within reach: a record never stored
                return index > 2 * vlarray->nitems ? nullptr : ZeroRecord(size);
            if (!GrowArray(bank, vlarray, index)) {
                return nullptr;
            }
        }
        const uint16_t n = static_cast<uint16_t>(offset / recl);
        const uint16_t t_off = static_cast<uint16_t>(offset % recl);
        if (t_off + static_cast<uint32_t>(size) > recl) [[unlikely]]
            PelkFail(
                "!!! Error:  The array header in bank %d is damaged: record size %d does not divide record "
                "space %u.\n",
                id, size, static_cast<unsigned>(recl));
        uint8_t *plist = PageListOf(bank, vlarray, ListEntry(bank, vlarray), true);
        if (n >= static_cast<uint16_t>(vlarray->npages)) [[unlikely]]
            PelkFail("!!! Error:  Array page %u of bank %d lies beyond its page list of %d entries.\n", n, id,
                     vlarray->npages);
        uint16_t page = Rd16(plist + 2 * n);
        int16_t b;
        if (page == kNoArrayPage && bank->access_flag != 1)
            return ZeroRecord(size); // a read-only bank's header stays as stored
        if (page == kNoArrayPage) {
            b = AddPelkBlock();
            page = bank->next.index;
            plist =
                PageListOf(bank, vlarray, ListEntry(bank, vlarray), true); // it stays put while it is locked
            if (bank->mem_index[b] != page)
                b = FaultPage(static_cast<int16_t>(page));
            Wr16(plist + 2 * n, page);
            bank->avail = 0;
            // The bank's last page taken whole: its next offset records the use,
            // so that the state record tells this bank from one without pages.
            if (page == kIndexMask)
                bank->next.offset = bank->block_size < 0x8000 ? bank->block_size : 0x7fff;
        } else {
            CheckListPage(bank, page);
            const uint16_t entry = bank->file_page_list[page];
            b = (entry & PELK_PAGE_OUT) ? FaultPage(static_cast<int16_t>(page))
                                        : static_cast<int16_t>(entry & PELK_PAGE_SLOT);
        }
        ipage[id] = b;
        pelk_side[id].short_list = vlarray->hplist;
        pelk_side[id].short_page = page;
        if (lock_flag)
            bank->page_locks[b]++;
        bank->page_weight[b]++;
        last_index[id] = index;
        if ((vlarray->max == 0xffffffffu || vlarray->max < index) && bank->access_flag == 1)
            vlarray->max = index;
        return bank->page_buffer[b] + t_off;
    });
}

void IndexPelkUnlock(VLArray *vlarray, uint32_t index) {
    memory_pelk *bank = ArrayBank(vlarray);
    const uint8_t id = vlarray->bank_id;
    InBank(static_cast<int8_t>(id), [&] {
        int16_t b = ipage[id];
        if (index != last_index[id] || pelk_side[id].short_list != vlarray->hplist || b < 0 ||
            b >= bank->mem_pages_used || bank->mem_index[b] != pelk_side[id].short_page) {
            if (index > vlarray->nitems) {
                return;
            }
            CheckRecords(bank, vlarray);
            const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(vlarray->size)) * index;
            const uint16_t n = static_cast<uint16_t>(offset / static_cast<uint32_t>(vlarray->recl));
            const uint8_t *plist = PageListOf(bank, vlarray, ListEntry(bank, vlarray), false);
            if (!plist || n >= static_cast<uint16_t>(vlarray->npages)) {
                return;
            }
            const uint16_t page = Rd16(plist + 2 * n);
            if (page == kNoArrayPage) {
                return;
            }
            CheckListPage(bank, page);
            const uint16_t entry = bank->file_page_list[page];
            if (entry & PELK_PAGE_OUT) {
                return;
            }
            b = static_cast<int16_t>(entry & PELK_PAGE_SLOT);
            // last_index and the page it was made for stay: the check above
            // then finds ipage holding another page and takes this path again.
            ipage[id] = b;
        }
        if (bank->page_locks[b] > 0)
            bank->page_locks[b]--;
    });
}

// No record at the cursor: nothing is copied.
static uint8_t NoRecord(const VLArray *vl) {
#ifdef PELK_DEBUG
    PelkFail("!!! Error:  No record %lu in the array of bank %d.\n",
             static_cast<unsigned long>(vl->current & 0xffff), vl->bank_id);
#else
    (void)vl;
    return 1;
#endif
}

uint8_t VlarrayGet(VLArray *vl, void *dst) {
    const void *p = IndexPelk(vl, vl->current & 0xffff, 0);
    if (!p)
        return NoRecord(vl);
    memcpy(dst, p, static_cast<size_t>(vl->size));
    return 0;
}

uint8_t VlarrayPut(VLArray *vl, const void *src) {
    void *p = IndexPelk(vl, vl->current & 0xffff, 0);
    if (!p)
        return NoRecord(vl);
    memcpy(p, src, static_cast<size_t>(vl->size));
    return 0;
}

void PelkArraysReset(void) {
    for (int id = 0; id < 8; id++)
        PelkArraysOnSlot(id, PELK_SLOT_DROPPED);
}
