/* pelk_c.c - a C program built against the installed library: sets up a
 * bank in a fresh temporary directory, stores a literal, reads it back,
 * releases it and frees the bank, which must leave the directory empty. */
#define _POSIX_C_SOURCE 200809L
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <pelk.h>

static char dir[] = "/tmp/pelk-c-XXXXXX";
static char path[64];

int main(void) {
    const char *text = "stored from C";
    uint32_t h;
    const char *p;

    if (!mkdtemp(dir))
        return 1;
    snprintf(path, sizeof path, "%s/", dir);
    swap_path = path;
    if (setjmp(alloc_fail)) {
        printf("allocation failure\n");
        return 1;
    }
#ifdef PELK_DEBUG
    InitPelk(NULL);
#endif
    pelk[cp] = (memory_pelk *)Qalloc((int16_t)sizeof(memory_pelk));
    pelk[cp]->block_size = 1024;
    pelk[cp]->n_mem_pages = 2;
#ifdef PELK_DEBUG
    pelk[cp]->compress_flag = 1; /* table handles */
#endif
    if (AllocPelk() != 0)
        return 1;
    h = AddPelkLiteral(text);
    p = (const char *)LockPelkAddrs(h, 0);
    if (!p || strcmp(p, text) != 0) {
        printf("read back \"%s\"\n", p ? p : "(null)");
        return 1;
    }
    ReleaseHandle(h);
    FreePelk();
#ifdef PELK_DEBUG
    ClosePelk();
#endif
    if (rmdir(dir) != 0) {
        printf("files left in %s\n", dir);
        return 1;
    }
    printf("C program: ok\n");
    return 0;
}
