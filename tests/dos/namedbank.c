/* namedbank.c - a DOS program whose bank 1 has a swap file of the name it is
 * given, for the DOS tests of names DOS treats specially (devices).
 *
 *   NAMEDBNK NAME      sets the bank up, stores a line, saves its state and
 *                      detaches it: prints "stored" and exits 0
 *   NAMEDBNK NAME A    attaches it read-write and prints its line
 *
 * A refusal is the library's message and status 1.
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pelk.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        printf("usage: NAMEDBNK NAME [A]\n");
        return 1;
    }
    if (setjmp(alloc_fail)) {
        printf("FATAL ERROR: PELK memory allocation failure!!!\n");
        return 1;
    }
    cp = 1;
    if (argc > 2) {
        if (AttachPelk(argv[1], 1)) {
            printf("not attached\n");
            return 1;
        }
        printf("%s\n", (char *)LockPelkAddrs(GetPelkFirst(0), 0));
        FreePelk();
        return 0;
    }
    pelk[cp] = (memory_pelk *)Qalloc(sizeof(memory_pelk));
    pelk[cp]->block_size = 512;
    pelk[cp]->n_mem_pages = 2;
    pelk[cp]->swap_file_name = argv[1];
    AllocPelk();
    AddPelkLiteral("a line in a named bank");
    SavePelkState(0);
    DetachPelk();
    printf("stored\n");
    return 0;
}
