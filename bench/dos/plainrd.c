/* plainrd.c - the plain DOS C reader that LINESTOR is measured against: the
 * host's baseline (bench/fgets_lines.c, fgets into memory, the same output)
 * built for DOS, with room for 8192 lines in the data segment and memory
 * taken from 64 KB upward, as conventional memory allows.
 *
 * Usage: PLAINRD textfile <requests */
#define MAX_LINES 8192u
#define FIRST_CAPACITY (64ul << 10)
#include "../fgets_lines.c"
