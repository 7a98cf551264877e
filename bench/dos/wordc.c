/* wordc.c - the DOS benchmarks' job (wordjob.h) in plain C, the baselines of
 * the pelk version: everything in conventional memory, the growable arrays
 * as lists of 4 KB pieces, and the lines and word nodes either carved from
 * 16 KB pools (p) or given one malloc each (m).
 *
 * Usage: WORDC lines queries [p|m] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dostime.h"
#include "wordjob.h"

/* A growable array: pieces of 4 KB, each holding `per` records. */
typedef struct Array {
    uint16_t size, per;
    /* Pieces allocated so far; records in them that were never written read as zero. */
    uint32_t n_pieces;
    char **pieces;
} Array;

/* Ends the program, so callers use their pointers after the check without a path for failure. */
static void fail(void) {
    printf("WORDC: out of memory\n");
    exit(1);
}

static void array_init(Array *a, uint16_t size) {
    a->size = size;
    /* Rounds down, so no record straddles two pieces: 6-byte postings go 682 to a piece and leave
       4 bytes unused. */
    a->per = (uint16_t)(4096 / size);
    a->n_pieces = 0;
    a->pieces = 0;
}

/* Returns the address of record i, allocating whatever is missing up to it. For postings, i = 700
   gives piece 1, record 18, byte 108. Growth reallocates only the table of pieces; the pieces stay
   put, so record addresses handed out earlier remain valid. */
static void *at(Array *a, uint32_t i) {
    uint32_t piece = i / a->per;
    if (piece >= a->n_pieces) { /* grows as a pelk array does: to the record asked for */
        uint32_t n = piece + 1;
        char **grown = (char **)realloc(a->pieces, n * sizeof(char *));
        if (!grown)
            fail();
        for (uint32_t k = a->n_pieces; k < n; k++)
            if (!(grown[k] = (char *)calloc(1, 4096)))
                fail();
        a->pieces = grown;
        a->n_pieces = n;
    }
    return a->pieces[piece] + (i % a->per) * a->size;
}

static int pooled;
static char *pool;
static uint32_t pool_left;

/* Memory for one line or node, kept until the program exits; there is no matching free. */
static void *object(uint32_t n) {
    if (!pooled) {
        void *p = malloc(n);
        if (!p)
            fail();
        return p;
    }
    /* What is left of the old pool is abandoned. A request must fit in 16384 bytes, which lines
       and nodes do by far. */
    if (n > pool_left) {
        if (!(pool = (char *)malloc(16384)))
            fail();
        pool_left = 16384;
    }
    void *p = pool;
    pool += n;
    pool_left -= n;
    return p;
}

/* A node in memory: the stored node's fields, the bucket link as a pointer. */
typedef struct Node {
    struct Node *next;
    /* Index in `posts` of the newest posting, not a pointer; WORD_END when there is none. */
    uint32_t head;
    uint16_t count, id;
} Node;

static Array lines, nwords, buckets, words, posts;
static WordResult res;

/* The word's text lies directly behind its node. `w` may point into a line and need not end in a
   zero, hence the length test before memcmp. Returns 0 for an unknown word, which build takes as
   the sign to add it. */
static Node *find(const char *w, int len, unsigned bucket) {
    for (Node *n = *(Node **)at(&buckets, bucket); n; n = n->next) {
        const char *t = (const char *)(n + 1);
        if ((int)strlen(t) == len && memcmp(t, w, (size_t)len) == 0)
            return n;
    }
    return 0;
}

static void build(uint32_t n_lines) {
    char line[kLineMax];
    for (uint32_t i = 0; i < n_lines; i++) {
        int len = word_line(line);
        res.text_bytes += (uint32_t)len;
        char *copy = (char *)object((uint32_t)len + 1);
        memcpy(copy, line, (size_t)len + 1);
        *(char **)at(&lines, i) = copy;
        int pos = 0, wl;
        uint16_t count = 0;
        for (;;) {
            const char *w = word_next(line, &pos, &wl);
            if (!wl)
                break;
            count++;
            unsigned bucket = word_hash(w, wl);
            Node *n = find(w, wl, bucket);
            if (!n) {
                n = (Node *)object(sizeof(Node) + (uint32_t)wl + 1);
                Node **slot = (Node **)at(&buckets, bucket);
                /* New nodes go to the front of the bucket's chain. */
                n->next = *slot;
                *slot = n;
                n->head = WORD_END;
                n->count = 0;
                n->id = (uint16_t)res.words;
                memcpy(n + 1, w, (size_t)wl);
                ((char *)(n + 1))[wl] = '\0';
                *(Node **)at(&words, res.words++) = n;
            }
            WordPost *p = (WordPost *)at(&posts, res.posts);
            /* Sixteen bits are enough because main refuses more than 65535 lines. */
            p->line = (uint16_t)i;
            /* The old head must be saved before it is replaced. If a word gets postings 0 and then
               5, head is 5, posting 5 links to 0, and posting 0 holds WORD_END. A word repeated in
               a line gets a posting for each occurrence. */
            p->prev = n->head;
            n->head = res.posts++;
            n->count++;
        }
        *(uint16_t *)at(&nwords, i) = count;
    }
    res.lines = n_lines;
}

static void random_phase(uint32_t queries) {
    char word[16];
    for (uint32_t q = 0; q < queries; q++) {
        uint32_t i = ((uint32_t)word_rand() << 16 | word_rand()) % res.lines;
        /* Lines have at least three words, so the divisor isn't zero and k is a valid word
           position. */
        int k = word_rand() % *(uint16_t *)at(&nwords, i), pos = 0, wl = 0;
        const char *line = *(char **)at(&lines, i), *w = 0;
        for (int j = 0; j <= k; j++)
            w = word_next(line, &pos, &wl);
        /* Generated words have at most 8 letters, so they fit; the copy has no closing zero and is
           used with wl. */
        memcpy(word, w, (size_t)wl);
        /* The word comes from an indexed line, so find can't return 0 here. */
        uint32_t post = find(word, wl, word_hash(word, wl))->head;
        for (int s = 0; s < kWalk && post != WORD_END; s++) {
            WordPost p = *(WordPost *)at(&posts, post);
            res.visits++;
            res.hits += (uint32_t)word_in_line(*(char **)at(&lines, p.line), word, wl);
            post = p.prev;
        }
        res.queries++;
    }
}

static void sequential(void) {
    for (uint32_t i = 0; i < res.lines; i++)
        res.line_sum += word_sum(*(char **)at(&lines, i));
    for (uint32_t w = 0; w < res.words; w++)
        res.count_sum += (*(Node **)at(&words, w))->count;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        printf("usage: WORDC lines queries [p|m]\n");
        return 1;
    }
    uint32_t n_lines = (uint32_t)atol(argv[1]), queries = (uint32_t)atol(argv[2]);
    if (n_lines < 1 || n_lines > 65535) {
        printf("WORDC: lines 1 to 65535\n");
        return 1;
    }
    /* Setting bit 0x20 accepts both M and m; any other argument, or none, selects pools. */
    pooled = !(argc > 3 && (argv[3][0] | 0x20) == 'm');
    bench_clock_start();
    uint32_t t0 = bench_clock();
    /* A fixed seed makes runs repeatable. The random phase continues the sequence where build left
       it, so its queries depend on the line count too. */
    word_seed = 1;
    array_init(&lines, sizeof(char *));
    array_init(&nwords, 2);
    array_init(&buckets, sizeof(Node *));
    array_init(&words, sizeof(Node *));
    array_init(&posts, sizeof(WordPost));
    at(&buckets, kWordBuckets - 1); /* calloc'ed: every bucket empty */
    build(n_lines);
    uint32_t t1 = bench_clock();
    random_phase(queries);
    uint32_t t3 = bench_clock();
    sequential();
    uint32_t t4 = bench_clock();
    bench_clock_stop();
    wordjob_report(&res);
    /* Checkpoint and end are constant zeros, since this version writes no swap file. */
    printf("time us %lu build %lu checkpoint 0 random %lu sequential %lu end 0\n",
           (unsigned long)bench_clock_us(t4 - t0), (unsigned long)bench_clock_us(t1 - t0),
           (unsigned long)bench_clock_us(t3 - t1), (unsigned long)bench_clock_us(t4 - t3));
    return 0;
}
