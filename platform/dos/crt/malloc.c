/* malloc.c - the DOS C runtime's heap: one run of blocks above the stack,
   grown through __crt_sbrk. Each block starts with a header giving its size
   (header included, a multiple of 8) and whether it is in use; free
   neighbours merge while the heap is searched, first fit. A request that
   can't be met returns null. */
#include "names.h"

#include <stdint.h>

typedef struct {
    size_t size; /* bytes of the block, header included; bit 0: in use */
    size_t pad;  /* keeps the payload 8-byte aligned */
} header;

#define USED ((size_t)1)
#define SIZE(h) ((h)->size & ~USED)
#define NEXT(h) ((header *)((char *)(h) + SIZE(h)))

static header *heap_first, *heap_end;

/* Merges the free blocks that follow the free block h into it. */
static void absorb(header *h) {
    for (header *n = NEXT(h); n != heap_end && !(n->size & USED); n = NEXT(h))
        h->size += n->size;
}

/* Gives the first size - n bytes of a free or used block h to a new free block
   after it when they are worth a block of their own. */
static void split(header *h, size_t n) {
    size_t rest = SIZE(h) - n;
    if (rest < 2 * sizeof(header))
        return;
    h->size = n | (h->size & USED);
    header *r = NEXT(h);
    r->size = rest;
    absorb(r);
}

static size_t block_bytes(size_t n) {
    if (n > (size_t)-1 / 2)
        return 0;
    return (n + sizeof(header) + 7) & ~(size_t)7;
}

void *malloc(size_t n) {
    size_t want = block_bytes(n ? n : 1);
    if (!want)
        return 0;
    if (!heap_first) {
        void *base = __crt_sbrk(0);
        size_t align = (size_t)(-(uintptr_t)base & 7);
        if (align && !__crt_sbrk(align))
            return 0;
        heap_first = heap_end = (header *)((char *)base + align);
    }
    header *last_free = 0;
    for (header *h = heap_first; h != heap_end; h = NEXT(h)) {
        if (h->size & USED) {
            last_free = 0;
            continue;
        }
        absorb(h);
        last_free = h;
        if (h->size >= want) {
            split(h, want);
            h->size |= USED;
            return h + 1;
        }
    }
    /* Grow the heap, reusing a free block at its end. */
    header *h = last_free ? last_free : heap_end;
    size_t have = last_free ? SIZE(last_free) : 0;
    if (!__crt_sbrk(want - have))
        return 0;
    heap_end = (header *)((char *)h + want);
    h->size = want | USED;
    return h + 1;
}

void free(void *p) {
    if (!p)
        return;
    header *h = (header *)p - 1;
    h->size &= ~USED;
    absorb(h);
}

void *calloc(size_t n, size_t size) {
    if (size && n > (size_t)-1 / size)
        return 0;
    void *p = malloc(n * size);
    if (p)
        memset(p, 0, n * size);
    return p;
}

void *realloc(void *p, size_t n) {
    if (!p)
        return malloc(n);
    size_t want = block_bytes(n ? n : 1);
    if (!want)
        return 0;
    header *h = (header *)p - 1;
    size_t old = SIZE(h);
    if (want <= old) {
        split(h, want);
        return p;
    }
    /* Take in free neighbours; a merge that still falls short is kept as a
       larger block, which does no harm. */
    header *n2 = NEXT(h);
    if (n2 != heap_end && !(n2->size & USED)) {
        absorb(n2);
        if (old + SIZE(n2) >= want) {
            h->size += n2->size;
            split(h, want);
            return p;
        }
        if (NEXT(n2) == heap_end) { /* the free end of the heap joins the block */
            h->size += n2->size;
            old = SIZE(h);
            n2 = heap_end;
        }
    }
    /* The last block grows in place: a table grown step by step would
       otherwise leave a trail of copies too small to use again. */
    if (n2 == heap_end) {
        if (!__crt_sbrk(want - old))
            return 0;
        h->size = want | USED;
        heap_end = (header *)((char *)h + want);
        return p;
    }
    void *q = malloc(n);
    if (!q)
        return 0;
    memcpy(q, p, old - sizeof(header));
    free(p);
    return q;
}
