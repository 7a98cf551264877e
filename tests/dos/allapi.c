/* allapi.c - a DOS program that calls every public function of pelk.h, so
 * that the whole library is linked: its link map is the footprint a user's
 * program starts from (dos.size), and its run in DOSBox shows that the whole
 * API works there.
 *
 * It builds a bank of chunks, a literal and an array, checks what it reads
 * back, detaches the bank and attaches it again, drives the XMS driver's
 * calls and frees everything. Prints "allapi: N checks passed" and exits 0,
 * or names the first failed check and ends through PELK_Error (status 1).
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pelk.h"

static int checks;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("allapi: FAIL %s\n", what);
        PELK_Error();
    }
    checks++;
}

static void clean_up(void) {
    printf("allapi: clean-up called\n");
}

/* Chunks, literals, handles and locks in the current bank. */
static void chunks(void) {
    uint32_t h = GetPelkChunk(100), lit = AddPelkLiteral("whole API");
    char *p = (char *)LockPelkAddrs(h, 1);
    Vaddress a;
    uint32_t made;

    memset(p, 'x', 100);
    check(UnlockPelkAddrs(h) == 0, "unlock of a chunk");
    h = ResizePelkChunk(h, 100, 300);
    p = (char *)LockPelkAddrs(h, 0);
    check(p[0] == 'x' && p[99] == 'x', "a resized chunk keeps its bytes");
    check(strcmp((char *)LockPelkAddrs(lit, 0), "whole API") == 0, "literal read back");
    check(CheckHandle(h) == 1 && CheckHandle(0) == 0, "CheckHandle");
    check(GetHandleID(h) == 1, "GetHandleID");
    a = GetHandleAddress(lit);
    made = MakeHandle(a.index, a.offset, 10);
    check(strcmp((char *)LockPelkAddrs(made, 0), "whole API") == 0, "MakeHandle of a literal's address");
    ReleaseHandle(made);
}

/* An array of 8-byte records: first object of the bank, indexed, copied in
 * and out. Returns its handle. */
static uint32_t array(void) {
    uint32_t h = GetVlarray(50, 8), i;
    VLArray *vl = (VLArray *)LockPelkAddrs(h, 1);
    char rec[8];

    for (i = 0; i < 50; i++) {
        uint32_t *r = (uint32_t *)IndexPelk(vl, i, 1);
        r[0] = i;
        r[1] = ~i;
        IndexPelkUnlock(vl, i);
    }
    vl->current = 7;
    check(VlarrayGet(vl, rec) == 0 && memcmp(rec, IndexPelk(vl, 7, 0), 8) == 0, "VlarrayGet");
    memset(rec, 'r', 8);
    vl->current = 9;
    check(VlarrayPut(vl, rec) == 0 && ((char *)IndexPelk(vl, 9, 0))[7] == 'r', "VlarrayPut");
    UnlockPelkAddrs(h);
    return h;
}

static void records_back(uint32_t h) {
    VLArray *vl = (VLArray *)LockPelkAddrs(h, 1);
    uint32_t *r = (uint32_t *)IndexPelk(vl, 49, 0);
    check(vl->max == 49 && r[0] == 49 && r[1] == ~(uint32_t)49, "records after the attach");
    UnlockPelkAddrs(h);
}

/* The driver's calls; each answer is only looked at where every driver must
 * give the same one. */
static void driver(void) {
    XMM_Move move;
    int32_t r;
    uint16_t h;

    if (!XMM_Installed()) {
        printf("allapi: no XMS driver\n");
        return;
    }
    check(((uint32_t)XMM_Version() & 0xff00) == 0x0300, "driver version 3");
    XMM_QueryLargestFree();
    r = XMM_AllocateExtended(4);
    check(r >= 0, "an extended memory block of 4 KB");
    h = (uint16_t)r;
    check(XMM_ReallocateExtended(h, 8) >= 0 && XMM_GetHandleLength(h) == 8, "the block grows to 8 KB");
    XMM_GetHandleInfo(h);
    move.Length = 2048;
    move.SourceHandle = h;
    move.SourceOffset = 0;
    move.DestHandle = h;
    move.DestOffset = 4096;
    check(XMM_MoveExtended(&move) >= 0, "a move inside the block");
    XMM_LockExtended(h);
    XMM_UnlockExtended(h);
    check(XMM_FreeExtended(h) == 0, "the block freed");
    XMM_RequestHMA(0xffff);
    XMM_ReleaseHMA();
    XMM_GlobalEnableA20();
    XMM_GlobalDisableA20();
    XMM_EnableA20();
    XMM_DisableA20();
    XMM_QueryA20();
    r = XMM_RequestUMB(16);
    if (r >= 0 && ((uint32_t)r & 0xff) != 0)
        XMM_ReleaseUMB((uint16_t)((uint32_t)r >> 16));
}

int main(void) {
    uint32_t first;
    char *block;

    if (setjmp(alloc_fail)) {
        printf("allapi: out of memory\n");
        return 1;
    }
    PELK_uclean_up = clean_up;
    block = (char *)Qalloc(10);
    block = (char *)Qrealloc(block, 40);
    check(Qfree(block) == 1, "Qfree");
    {
        char name[32];
        check(PelkBankFileName(1, NULL, 1, name, sizeof name) != NULL && strcmp(name, "zzzswp1.zrc") == 0,
              "PelkBankFileName");
        check(CheckPelkFiles(1, NULL) == 0, "CheckPelkFiles");
    }
#ifdef PELK_DEBUG
    check(InitPelk(NULL) == 0 && cp == 1, "InitPelk");
#endif
    pelk[cp] = (memory_pelk *)Qalloc(sizeof(memory_pelk));
    pelk[cp]->block_size = 1024;
    pelk[cp]->n_mem_pages = 3;
#ifdef PELK_DEBUG
    pelk[cp]->compress_flag = 1;
#endif
    check(AllocPelk() == 0, "AllocPelk");
    first = array();
    chunks();
    check(GetPelkFirst(1) == first, "GetPelkFirst");
    HandleDump();
    FlushPelk();
    SavePelkState(1);
    ChangeBankAccess(2);
    ChangeBankAccess(1);

    DetachPelk();
#ifdef PELK_DEBUG
    DetachSystem();
    check(AttachSystem(NULL) == 0, "AttachSystem");
#endif
    check(AttachPelk(NULL, 1) == 0, "AttachPelk");
    records_back(GetPelkFirst(1));
    ResetPelk();
    FreePelk();
#ifdef PELK_DEBUG
    ClosePelk();
#endif
    driver();
    printf("allapi: %d checks passed\n", checks);
    return 0;
}
