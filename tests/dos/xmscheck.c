/* xmscheck.c - drives the library against the XMS driver of the machine it
 * runs on: DOSBox's own on DOS, the emulated one on the host. One source for
 * both, so that the two runs can be compared.
 *
 * Usage: xmscheck xms|small|none [logfile]
 *   xms    a driver with room for the whole bank: evicted pages stay in
 *          extended memory and the swap file is not written before a flush
 *   small  a driver with less room than the bank: extended memory runs out
 *          and the rest of the pages go to the swap file
 *   none   no driver: the bank uses its swap file alone
 *
 * Prints one "PASS name" or "FAIL name: why" line per check and
 * "N passed, M failed" last; exits 0 only when every check passed. Every
 * driver call the program makes itself is logged (default XMMLOG.TXT) with
 * the registers the library's result packing carries: AX, BL, DX (and BX
 * where the function answers in it).
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelk.h"

#define PAGE_BYTES 4096
#define CHUNK_BYTES 2000 /* two chunks per page */
#define BUFFERS 3

static FILE *xlog;
static int passed, failed;
static uint32_t handles[1024];
static char chunk[CHUNK_BYTES];

static void check(const char *name, int ok, const char *why) {
    if (ok) {
        printf("PASS %s\n", name);
        passed++;
    } else {
        printf("FAIL %s: %s\n", name, why);
        failed++;
    }
}

/* A check whose failure names a number: "FAIL name: why (n)". */
static void check_n(const char *name, int ok, const char *why, long n) {
    if (ok) {
        printf("PASS %s\n", name);
        passed++;
    } else {
        printf("FAIL %s: %s (%ld)\n", name, why, n);
        failed++;
    }
}

/* ---- Logged driver calls ----------------------------------------------- */

/* A result packed as 0 for success or the error code in bits 24-31. */
static void log_status(const char *call, int32_t r) {
    uint32_t u = (uint32_t)r;
    if (r < 0)
        fprintf(xlog, "%s ax=0000 bl=%02lx\n", call, (unsigned long)(u >> 24));
    else
        fprintf(xlog, "%s ax=0001 bl=00\n", call);
}

/* A result that is AX on success. */
static void log_ax(const char *call, int32_t r) {
    uint32_t u = (uint32_t)r;
    if (r < 0)
        fprintf(xlog, "%s ax=0000 bl=%02lx\n", call, (unsigned long)(u >> 24));
    else
        fprintf(xlog, "%s ax=%04lx\n", call, (unsigned long)(u & 0xffff));
}

/* A result that is DX (high word) and BX (low word) on success. */
static void log_dx_bx(const char *call, int32_t r) {
    uint32_t u = (uint32_t)r;
    if (r < 0)
        fprintf(xlog, "%s ax=0000 bl=%02lx\n", call, (unsigned long)(u >> 24));
    else
        fprintf(xlog, "%s ax=0001 dx=%04lx bx=%04lx\n", call, (unsigned long)(u >> 16),
                (unsigned long)(u & 0xffff));
}

/* A result that is DX on success. */
static void log_dx(const char *call, int32_t r) {
    uint32_t u = (uint32_t)r;
    if (r < 0)
        fprintf(xlog, "%s ax=0000 bl=%02lx\n", call, (unsigned long)(u >> 24));
    else
        fprintf(xlog, "%s ax=0001 dx=%04lx\n", call, (unsigned long)(u & 0xffff));
}

/* The A20 line's state: AX, and BL (0 when AX is 1, else the error code). */
static void log_a20(void) {
    uint32_t r = (uint32_t)XMM_QueryA20();
    fprintf(xlog, "XMM_QueryA20 ax=%04lx bl=%02lx\n", (unsigned long)(r & 0xffff), (unsigned long)(r >> 24));
}

/* The driver's own answers: version, free memory, a block's life. */
static void check_driver(int expect_driver) {
    uint16_t installed = XMM_Installed();
    int32_t r, free_kb;
    uint16_t h;
    fprintf(xlog, "XMM_Installed installed=%u\n", (unsigned)installed);
    if (!expect_driver) {
        check("driver absent", installed == 0, "an XMS driver answers the installation check");
        return;
    }
    check("driver present", installed == 1, "no XMS driver answers the installation check");
    if (!installed)
        return;
    r = XMM_Version();
    fprintf(xlog, "XMM_Version ax=%04lx bx=%04lx\n", (unsigned long)((uint32_t)r & 0xffff),
            (unsigned long)((uint32_t)r >> 16));
    check("driver version 3", ((uint32_t)r & 0xff00) == 0x0300, "the driver reports another version");
    log_a20();
    free_kb = XMM_QueryLargestFree();
    log_ax("XMM_QueryLargestFree", free_kb);
    r = XMM_AllocateExtended(64);
    log_dx("XMM_AllocateExtended(64)", r);
    if (r < 0) {
        check("block of 64 KB", 0, "the driver refused a 64 KB block");
        return;
    }
    h = (uint16_t)r;
    log_dx_bx("XMM_GetHandleInfo", XMM_GetHandleInfo(h));
    log_ax("XMM_ReallocateExtended(128)", XMM_ReallocateExtended(h, 128));
    r = XMM_GetHandleLength(h);
    log_dx("XMM_GetHandleLength", r);
    check_n("block grows to 128 KB", r == 128, "the grown block reports another size", (long)r);
    log_dx_bx("XMM_LockExtended", XMM_LockExtended(h));
    log_ax("XMM_UnlockExtended", XMM_UnlockExtended(h));
    log_ax("XMM_UnlockExtended(again)", XMM_UnlockExtended(h));
    r = XMM_FreeExtended(h);
    log_status("XMM_FreeExtended", r);
    check("block freed", r == 0, "the driver refused to free the block");
    r = XMM_FreeExtended(h);
    log_status("XMM_FreeExtended(again)", r);
    check("freed handle refused", r < 0 && ((uint32_t)r >> 24) == 0xa2,
          "a freed handle is not refused as invalid (A2h)");
    log_ax("XMM_QueryLargestFree(after)", XMM_QueryLargestFree());

    /* The high memory area, the A20 line and upper memory, logged only:
     * the library does not use them, but each driver answers them. */
    log_status("XMM_RequestHMA(65535)", XMM_RequestHMA(0xffff));
    log_status("XMM_ReleaseHMA", XMM_ReleaseHMA());
    log_status("XMM_ReleaseHMA(again)", XMM_ReleaseHMA());
    log_status("XMM_GlobalEnableA20", XMM_GlobalEnableA20());
    log_a20();
    log_status("XMM_GlobalDisableA20", XMM_GlobalDisableA20());
    log_a20();
    log_status("XMM_EnableA20", XMM_EnableA20());
    log_a20();
    log_status("XMM_DisableA20", XMM_DisableA20());
    log_a20();
    r = XMM_RequestUMB(16);
    if (((uint32_t)r & 0xffff) == ((uint32_t)r >> 16) && ((uint32_t)r & 0xff) == 0)
        fprintf(xlog, "XMM_RequestUMB(16) ax=0000 bl=%02lx\n", (unsigned long)(((uint32_t)r >> 8) & 0xff));
    else
        log_dx_bx("XMM_RequestUMB(16)", r);
}

/* ---- The bank ------------------------------------------------------------ */

static void fill(uint32_t i) {
    uint32_t j;
    for (j = 0; j < CHUNK_BYTES; j++)
        chunk[j] = (char)((i * 131u + j * 7u + (j >> 8)) & 0xff);
}

/* Number of chunks whose contents differ from what was stored. */
static uint32_t count_bad(uint32_t n) {
    uint32_t i, bad = 0;
    for (i = 0; i < n; i++) {
        fill(i);
        if (memcmp(LockPelkAddrs(handles[i], 0), chunk, CHUNK_BYTES) != 0)
            bad++;
    }
    return bad;
}

static uint32_t pages_in_xms(void) {
    memory_pelk *b = pelk[1];
    uint32_t n = 0;
    int16_t i;
    for (i = 0; i < b->n_file_pages; i++)
        if (b->file_page_list[i] != PELK_PAGE_UNUSED && (b->file_page_list[i] & PELK_PAGE_INXMS))
            n++;
    return n;
}

static void check_bank(const char *mode, uint32_t nchunks) {
    uint32_t i, bad;
    int xms = strcmp(mode, "xms") == 0, small = strcmp(mode, "small") == 0;
    memory_pelk *b;

#ifdef PELK_DEBUG
    InitPelk(NULL);
#endif
    pelk[cp] = (memory_pelk *)Qalloc(sizeof(memory_pelk));
    pelk[cp]->block_size = PAGE_BYTES;
    pelk[cp]->n_mem_pages = BUFFERS;
    AllocPelk();
    b = pelk[1];
    for (i = 0; i < nchunks; i++) {
        fill(i);
        handles[i] = GetPelkChunk(CHUNK_BYTES);
        memcpy(LockPelkAddrs(handles[i], 0), chunk, CHUNK_BYTES);
    }
    bad = count_bad(nchunks);
    check_n("pages come back", bad == 0, "chunks read back wrong", (long)bad);

    if (xms) {
        check("pages held in extended memory",
              b->ext_rec && b->ext_rec->group_count >= 2 && pages_in_xms() > 0,
              "the bank's evicted pages are not in extended memory blocks");
        check_n("swap file untouched", b->top_write == -1, "highest page written before a flush",
                (long)b->top_write);
    } else if (small) {
        check("extended memory used", b->ext_rec && b->ext_rec->group_count >= 1,
              "no extended memory block was obtained");
        check("extended memory runs out", b->ext_rec && b->ext_rec->xms_avail == 0,
              "the driver never refused a block");
        check("rest in the swap file", b->top_write >= 0, "no page went to the swap file");
    } else {
        check("no extended memory", b->ext_rec == NULL || b->ext_rec->group_count == 0,
              "the bank holds extended memory without a driver");
        check("pages in the swap file", b->top_write >= 0, "no page went to the swap file");
    }

    FlushPelk();
    bad = count_bad(nchunks);
    check_n("flush keeps every page", bad == 0, "chunks wrong after a flush", (long)bad);

    DetachPelk();
#ifdef PELK_DEBUG
    DetachSystem();
    if (AttachSystem(NULL)) {
        check("attach", 0, "the system bank does not attach");
        return;
    }
#endif
    if (AttachPelk(NULL, 1)) {
        check("attach", 0, "the detached bank does not attach");
        return;
    }
    check("attach", 1, "");
    bad = count_bad(nchunks);
    check_n("detach and attach keep every page", bad == 0, "chunks wrong after detach and attach", (long)bad);
    FreePelk();
#ifdef PELK_DEBUG
    ClosePelk();
#endif
}

/* Globals, so that the recovery point leaves them intact. */
static const char *mode, *logname;
static uint32_t nchunks;

int main(int argc, char **argv) {
    mode = argc > 1 ? argv[1] : "";
    logname = argc > 2 ? argv[2] : "XMMLOG.TXT";
    /* Many more pages than buffers; small runs out of the driver's memory
     * on purpose (see the test's configuration). */
    nchunks = 300; /* 150 pages: 600 KB */
    if (strcmp(mode, "xms") != 0 && strcmp(mode, "small") != 0 && strcmp(mode, "none") != 0) {
        printf("usage: xmscheck xms|small|none [logfile]\n");
        return 1;
    }
    if (strcmp(mode, "small") == 0)
        nchunks = 1000; /* 500 pages: 2000 KB */
    xlog = fopen(logname, "w");
    if (!xlog) {
        printf("xmscheck: can't create %s\n", logname);
        return 1;
    }
    if (setjmp(alloc_fail)) {
        printf("FAIL memory: PELK memory allocation failure\n");
        fclose(xlog);
        return 1;
    }
    check_driver(strcmp(mode, "none") != 0);
    check_bank(mode, nchunks);
    fclose(xlog);
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
