/* malloc.c - the DOS C runtime's heap: one run of blocks above the stack,
   grown through __crt_sbrk. Each block starts with a header giving its size
   (header included, a multiple of 8), whether it is in use, and the size of
   the block before it. Free blocks are kept in lists by size class (one per
   power of two) and merge with free neighbours when freed, so no two free
   blocks are ever neighbours. malloc takes a block from the first list
   that must hold one big enough, after a short look in the list of the
   request's own class; freeing and allocating look at a bounded number of
   blocks however many are in use. A request that can't be met returns
   null. */
#include "names.h"

#include <stdint.h>

typedef struct header {
    size_t size; /* bytes of the block, header included; bit 0: in use */
    size_t prev; /* bytes of the block before it; 0 for the first */
} header;

/* A free block's payload links it into its size class's list. */
typedef struct {
    header *next, *back;
} links;

#define USED ((size_t)1)
#define SIZE(h) ((h)->size & ~USED)
#define NEXT(h) ((header *)((char *)(h) + SIZE(h)))
#define LINKS(h) ((links *)((h) + 1))
/* The smallest block: a header and a free block's links, 8-byte aligned. */
#define MIN_BLOCK ((sizeof(header) + sizeof(links) + 7) & ~(size_t)7)
/* How many blocks of the request's own class are looked at. */
#define CLASS_LOOKS 8

enum { CLASSES = sizeof(size_t) * 8 };
static header *free_lists[CLASSES]; /* class k: sizes in [2^k, 2^(k+1)) */
static header *heap_first, *heap_end;
static size_t end_prev; /* the size of the last block */

#ifdef CRT_HOST_TEST
unsigned long crt_heap_looks; /* blocks looked at, for the host test */
#define LOOK() (crt_heap_looks++)
#else
#define LOOK() ((void)0)
#endif

static int class_of(size_t size) {
    int k = 0;
    while (size >>= 1)
        k++;
    return k;
}

static void unlink_free(header *h) {
    links *l = LINKS(h);
    if (l->back)
        LINKS(l->back)->next = l->next;
    else
        free_lists[class_of(h->size)] = l->next;
    if (l->next)
        LINKS(l->next)->back = l->back;
}

static void link_free(header *h) {
    header **list = &free_lists[class_of(h->size)];
    LINKS(h)->next = *list;
    LINKS(h)->back = 0;
    if (*list)
        LINKS(*list)->back = h;
    *list = h;
}

/* Gives block h its size (and use bit), telling the block after it. */
static void set_size(header *h, size_t size) {
    h->size = size;
    header *n = NEXT(h);
    if (n == heap_end)
        end_prev = size & ~USED;
    else
        n->prev = size & ~USED;
}

/* Frees block h: it merges with free neighbours and joins its list. */
static void release(header *h) {
    size_t size = SIZE(h);
    header *n = NEXT(h);
    if (n != heap_end && !(n->size & USED)) {
        unlink_free(n);
        size += n->size;
    }
    if (h->prev) {
        header *p = (header *)((char *)h - h->prev);
        if (!(p->size & USED)) {
            unlink_free(p);
            size += p->size;
            h = p;
        }
    }
    set_size(h, size);
    link_free(h);
}

/* Keeps the first n bytes of used block h and frees the rest when it is
   worth a block of its own. */
static void split(header *h, size_t n) {
    size_t rest = SIZE(h) - n;
    if (rest < MIN_BLOCK)
        return;
    set_size(h, n | USED);
    header *r = NEXT(h);
    r->prev = n;
    set_size(r, rest | USED);
    release(r);
}

static size_t block_bytes(size_t n) {
    if (n > (size_t)-1 / 2)
        return 0;
    n = (n + sizeof(header) + 7) & ~(size_t)7;
    return n < MIN_BLOCK ? MIN_BLOCK : n;
}

/* A free block of at least want bytes, taken out of its list, or null;
   looks at no more than `looks` blocks of the request's own class. */
static header *take_free(size_t want, unsigned looks) {
    int k = class_of(want);
    for (header *h = free_lists[k]; h && looks; h = LINKS(h)->next, looks--) {
        LOOK();
        if (h->size >= want) {
            unlink_free(h);
            return h;
        }
    }
    for (k++; k < CLASSES; k++) /* every block of a larger class is big enough */
        if (free_lists[k]) {
            LOOK();
            header *h = free_lists[k];
            unlink_free(h);
            return h;
        }
    return 0;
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
    header *h = take_free(want, CLASS_LOOKS);
    if (h) {
        h->size |= USED;
        split(h, want);
        return h + 1;
    }
    /* Grow the heap, taking in a free block at its end; when the heap can't
       grow, a block of the request's class that was not looked at. */
    h = heap_end;
    size_t have = 0;
    if (end_prev) {
        header *last = (header *)((char *)heap_end - end_prev);
        if (!(last->size & USED)) {
            h = last;
            have = last->size;
        }
    }
    if (have >= want || !__crt_sbrk(want - have)) {
        h = take_free(want, (unsigned)-1);
        if (!h)
            return 0;
        h->size |= USED;
        split(h, want);
        return h + 1;
    }
    if (have)
        unlink_free(h);
    else
        h->prev = end_prev;
    heap_end = (header *)((char *)h + want);
    set_size(h, want | USED);
    return h + 1;
}

void free(void *p) {
    if (p)
        release((header *)p - 1);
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
    /* Take in a free neighbour after it. */
    header *next = NEXT(h);
    if (next != heap_end && !(next->size & USED)) {
        if (old + next->size >= want || NEXT(next) == heap_end) {
            unlink_free(next);
            old += next->size;
            set_size(h, old | USED);
            if (old >= want) {
                split(h, want);
                return p;
            }
            next = heap_end;
        }
    }
    /* The last block grows in place: a table grown step by step would
       otherwise leave a trail of copies too small to use again. */
    if (next == heap_end) {
        if (!__crt_sbrk(want - old))
            return 0;
        heap_end = (header *)((char *)h + want);
        set_size(h, want | USED);
        return p;
    }
    void *q = malloc(n);
    if (!q)
        return 0;
    memcpy(q, p, old - sizeof(header));
    free(p);
    return q;
}
