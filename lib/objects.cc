// objects.cc - chunks and literals: bytes carved from the newest page of a
// bank, resized in place or moved, and the text literals stored in them.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <string.h>

#include "address.h"
#include "pagelist.h"
#include "pelkint.h"

// ---- Chunks ---------------------------------------------------------------------

[[noreturn]] void ChunkTooLarge(const memory_pelk *bank, unsigned request) {
    PelkFail("!!! Error:  Chunk allocation larger than block_size.\n    Bank ID: %d\n"
             "    Block_size = %u, Allocation request = %u\n",
             cp, bank->block_size, request);
}

// Carves length bytes from the newest page of the bank (a new page when the
// rest is too short) and returns their address.
static uint32_t Carve(memory_pelk *bank, int16_t length) {
    if (bank->avail < length)
        AddPelkBlock();
    uint32_t a = MakeAddress(bank->next.index, bank->next.offset, static_cast<uint32_t>(cp));
    bank->next.offset = static_cast<uint16_t>((bank->next.offset + length) & kOffsetMask);
    bank->avail -= length;
    return a;
}

uint32_t GetPelkChunk(int16_t length) {
    const int16_t even = static_cast<int16_t>(length + 1 - (length - 1) % 2);
    memory_pelk *bank = pelk[cp];
#ifdef PELK_DEBUG
    if (!bank)
        PelkFail("!!! Error:  Invalid bank %d in Chunk Allocation.\n", cp);
#endif
    // Both configurations: a chunk larger than its page would overrun the
    // page buffer of whoever fills it, a negative one would give space back.
    if (even < 0 || even > bank->block_size)
        ChunkTooLarge(bank, static_cast<uint16_t>(even));
    PelkNeedWritable(cp, "chunk allocation");
    if (PelkTableHandles(bank)) {
        uint32_t n = GetHandle(static_cast<uint16_t>(even));
        HandleList *e = LocateHandle(n);
        if (e->length == 0) {
            e->address = VaOf(Carve(bank, even)); // a new page of this bank leaves e in place
            e->length = static_cast<uint16_t>(even);
        } else {
            // The lock checks address and length; it faults pages of this
            // bank only, so e stays in place.
            uint8_t *p = static_cast<uint8_t *>(LockPelkAddrs(n, 0));
            memset(p, 0, e->length);
        }
        e->address.vl = 0;
        e->address.id = static_cast<uint16_t>(cp) & 7;
        return TableHandle(n, static_cast<uint32_t>(cp));
    }
    return Carve(bank, even);
}

uint32_t ResizePelkChunk(uint32_t hold, uint16_t osize, uint16_t nsize) {
    return InBank(static_cast<int8_t>(BankOf(hold)), [&]() -> uint32_t {
        memory_pelk *bank = pelk[cp];
        const bool table = PelkTableHandles(bank);
        if (table) {
            const uint32_t n = NumberOf(hold);
            if (n == 0 || n > handle_count)
                BadLock(hold);
            osize = LocateHandle(hold)->length;
        }
        if (nsize <= osize)
            return hold;
        PelkNeedWritable(cp, "chunk allocation");
        uint8_t *src = static_cast<uint8_t *>(LockPelkAddrs(hold, 1));
        // The bytes to move must lie in the old chunk's page (a table handle's
        // recorded length was checked by the lock).
        if (OffsetOf(hold) + static_cast<uint32_t>(osize) > bank->block_size) [[unlikely]] {
            if (!table)
                BadAddress(hold, hold);
        }
        uint32_t hnew = GetPelkChunk(static_cast<int16_t>(nsize));
        uint8_t *dst = static_cast<uint8_t *>(LockPelkAddrs(hnew, 1));
        memmove(dst, src, osize);
        UnlockPelkAddrs(hnew);
        UnlockPelkAddrs(hold);
        if (table)
            ReleaseHandle(hold); // an array header's data pages go with it
        return hnew;
    });
}

uint32_t AddPelkLiteral(const char *string) {
    const size_t length = strlen(string) + 1;
    // The request is 16 bits: up to 0xffff it reaches the size check (which
    // refuses it above 0x7fff as negative); a longer one would wrap to a
    // short chunk and is refused here.
    memory_pelk *bank = pelk[cp];
    if (length > 0xffff && bank)
        ChunkTooLarge(bank, 0xffff);
    uint32_t h = GetPelkChunk(static_cast<int16_t>(length));
    char *p = static_cast<char *>(LockPelkAddrs(h, 0));
    memcpy(p, string, length);
    return h;
}
