// release.cc - the release of a table handle: its chunk goes on the free
// chain and, when it holds an array header, every data page the array lists
// becomes a free chunk of one page first. It stands below the chunks because
// a resize lets the moved chunk's old handle go this way; the page list is
// read by the arrays' rules (pagelist.h).
#include "address.h"
#include "pagelist.h"
#include "pelkint.h"

// Every data page of the array whose header handle h names (in bank cp)
// becomes a free chunk of one page.
static void ReleaseArrayPages(uint32_t h) {
    memory_pelk *ab = pelk[cp];
    if (!ab)
        PelkFail("!!! Error:  Attempt to release invalid handle '%x'h.\n", h & 0xffff);
    VLArray *hdr = static_cast<VLArray *>(LockPelkAddrs(h, 1));
    // The handle-table work below moves system pages only, so the locked
    // page list stays where it is.
    const uint8_t *plist = PageListOf(ab, hdr, PelkListEntry(ab, hdr), true);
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
        PelkReleaseChunk(s);
    }
    UnlockPelkAddrs(h);
}

void ReleaseHandle(uint32_t h) {
    const HandleList *e = PelkReleaseBegin(h);
    // Null without table handles: in the release configuration always, which
    // the test of the bank says here so that the array part is left out.
    if (!PelkTableHandles(pelk[cp]) || !e)
        return;
    if (e->address.vl)
        InBank(static_cast<int8_t>(BankOf(h)), [&] { ReleaseArrayPages(h); });
    PelkReleaseNumber(h);
}
