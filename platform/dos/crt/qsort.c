/* qsort.c - sorting and binary search of the DOS C runtime. The sort is a
   heapsort: no recursion and no extra memory (the stack is small), at most
   about 2 n log2 n comparisons; like any qsort, not stable. */
#include "names.h"

#include "../include/stdlib.h"

static void swap(char *a, char *b, size_t size) {
    for (; size; size--, a++, b++) {
        char t = *a;
        *a = *b;
        *b = t;
    }
}

/* Moves the element at root down the heap of n elements until neither
   child is larger. */
static void sift(char *base, size_t root, size_t n, size_t size, int (*cmp)(const void *, const void *)) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= n)
            return;
        if (child + 1 < n && cmp(base + child * size, base + (child + 1) * size) < 0)
            child++;
        if (cmp(base + root * size, base + child * size) >= 0)
            return;
        swap(base + root * size, base + child * size, size);
        root = child;
    }
}

void qsort(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *)) {
    char *b = (char *)base;
    if (n < 2 || !size)
        return;
    for (size_t i = n / 2; i-- > 0;)
        sift(b, i, n, size, cmp);
    for (size_t end = n - 1; end > 0; end--) {
        swap(b, b + end * size, size);
        sift(b, 0, end, size, cmp);
    }
}

void *bsearch(const void *key, const void *base, size_t n, size_t size,
              int (*cmp)(const void *, const void *)) {
    const char *lo = (const char *)base;
    while (n) {
        const char *mid = lo + (n / 2) * size;
        int r = cmp(key, mid);
        if (r == 0)
            return (void *)mid;
        if (r > 0) {
            lo = mid + size;
            n -= n / 2 + 1;
        } else
            n /= 2;
    }
    return 0;
}
