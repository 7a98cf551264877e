/* rand.c - pseudo-random numbers of the DOS C runtime: the C standard's
   sample generator (a 32-bit linear congruential one; values 0 to RAND_MAX,
   32767), seeded with 1 until srand is called, so that a starting value gives the same
   sequence as on any runtime that follows that sample. */
#include "names.h"

#include <stdint.h>

#include "../include/stdlib.h"

static uint32_t next_seed = 1;

int rand(void) {
    next_seed = next_seed * 1103515245u + 12345u;
    return (int)(next_seed / 65536u % 32768u);
}

void srand(unsigned start) {
    next_seed = start;
}
