/* timeit.c - times a whole DOS program, load and exit included: runs it
 * (INT 21h function 4B00h) with this program's standard handles, so that a
 * redirection of the command line reaches it, and appends "NAME us EXIT" to
 * the log. The benchmarks time LINESTOR and the plain reader with it.
 *
 * Usage: TIMEIT LOG NAME PROGRAM.EXE [arguments...] */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "crt/dossys.h"
#include "dostime.h"

/* The EXEC parameter block: environment (0: a copy of ours), command tail,
 * the two file control blocks. */
#pragma pack(push, 1)
typedef struct ExecBlock {
    uint16_t env;
    uint32_t tail, fcb1, fcb2;
} ExecBlock;
#pragma pack(pop)

static uint32_t far_of(const void *p) {
    uint32_t l = dos_linear(p);
    return (l >> 4) << 16 | (l & 15);
}

int main(int argc, char **argv) {
    static char tail[128], fcb[16 + 20];
    static ExecBlock block;
    if (argc < 4) {
        printf("usage: TIMEIT LOG NAME PROGRAM.EXE [arguments...]\n");
        return 1;
    }
    size_t n = 0;
    for (int i = 4; i < argc; i++) {
        size_t l = strlen(argv[i]);
        if (n + l + 2 > 126)
            break;
        tail[1 + n++] = ' ';
        memcpy(tail + 1 + n, argv[i], l);
        n += l;
    }
    tail[0] = (char)n;
    tail[1 + n] = '\r';
    block.env = 0;
    block.tail = far_of(tail);
    block.fcb1 = block.fcb2 = far_of(fcb);
    uint32_t path = dos_linear(argv[3]), pb = dos_linear(&block);
    dos_regs r = {0x4b00,
                  (uint16_t)(pb & 15),
                  0,
                  (uint16_t)(path & 15),
                  0,
                  0,
                  (uint16_t)(path >> 4),
                  (uint16_t)(pb >> 4)};
    bench_clock_start();
    uint32_t t0 = bench_clock();
    unsigned flags = dos_int21_regs(&r);
    uint32_t t1 = bench_clock();
    bench_clock_stop();
    dos_enter_unreal(); /* the program may have left other segment limits */
    int code = -1;
    if (!(flags & DOS_CARRY)) {
        dos_regs e = {0x4d00, 0, 0, 0, 0, 0, 0, 0};
        dos_int21_regs(&e);
        code = e.ax & 0xff;
    }
    FILE *log = fopen(argv[1], "a");
    if (!log)
        return 1;
    fprintf(log, "%s %lu %d\n", argv[2], (unsigned long)bench_clock_us(t1 - t0), code);
    fclose(log);
    return code < 0 ? 1 : code;
}
