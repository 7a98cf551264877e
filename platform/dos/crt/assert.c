/* assert.c - what a false assertion of the DOS C runtime does. */
#include "../include/assert.h"
#include "../include/stdio.h"
#include "../include/stdlib.h"

void __crt_assert_failed(const char *expr, const char *file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    abort();
}
