/* wordjob.h - the DOS benchmarks' job, shared by its versions (pelk in
 * wordpelk.cc, plain C in wordc.c): a word index of a generated text.
 *
 *   build       line i of `lines` is generated, kept whole (a pelk literal),
 *               and each of its words is found in a hash table of word nodes
 *               (pelk chunks) or added to it; the line goes onto the word's
 *               list of postings, a record in a growable array that links to
 *               the word's previous posting. Five growable arrays: the lines,
 *               their word counts, the hash buckets, the words in order of
 *               arrival, the postings.
 *   checkpoint  (pelk) every page written to the swap file, the state saved
 *   random      `queries` times: a word from a random place of the text, its
 *               node found by hash, up to kWalk of its postings followed, each
 *               line fetched and searched for the word
 *   sequential  every line read in order, every word node in order
 *   checkpoint  again
 *
 * Every version prints the same results (wordjob_report); the figures of
 * time go to lines of their own that begin with "time". The text is made by
 * a fixed generator, so a run is the same on every machine. */
#ifndef BENCH_WORDJOB_H
#define BENCH_WORDJOB_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kWordVocabulary = 4096, /* words the generator knows */
    kWordBuckets = 1024,    /* the hash table's buckets */
    kWalk = 48,             /* postings a query follows at most */
    kLineMax = 96           /* longest generated line, with its zero */
};

#define WORD_END 0xffffffffUL /* the end of a list of postings or of a bucket */

#pragma pack(push, 1)
/* A word node: the next node of its bucket, its newest posting, how many
 * postings it has, its number, and its text (zero-ended) after it. */
typedef struct WordNode {
    uint32_t next;
    uint32_t head;
    uint16_t count;
    uint16_t id;
} WordNode;

/* A posting: the line, and the word's previous posting. */
typedef struct WordPost {
    uint16_t line;
    uint32_t prev;
} WordPost;
#pragma pack(pop)

typedef struct WordResult {
    uint32_t lines, words, posts, text_bytes; /* what the build made */
    uint32_t queries, visits, hits;           /* what the random phase found */
    uint32_t line_sum, count_sum;             /* what the sequential phase read */
} WordResult;

/* The generator: one 32-bit congruential sequence per job. */
static uint32_t word_seed;
static inline uint16_t word_rand(void) {
    word_seed = word_seed * 1103515245u + 12345u;
    return (uint16_t)(word_seed >> 16);
}

/* The text of word `id` (4 to 8 letters), into out; its length. */
static inline int word_text(unsigned id, char *out) {
    static const char syl[] = "kalomitenurasovipedagufiberoxuwy";
    unsigned v = id + 16;
    int n = 0;
    while (v) {
        out[n++] = syl[(v & 15) * 2];
        out[n++] = syl[(v & 15) * 2 + 1];
        v >>= 4;
    }
    out[n] = '\0';
    return n;
}

/* Line i of the text (the sequence must be at line i), into out: 3 to 10
 * words, common ones far more often than rare ones; its length. */
static inline int word_line(char *out) {
    int words = 3 + word_rand() % 8, n = 0;
    for (int w = 0; w < words; w++) {
        uint32_t r = word_rand();
        unsigned id = (unsigned)((r * r) >> 20); /* 0 to 4095, skewed low */
        if (w)
            out[n++] = ' ';
        n += word_text(id, out + n);
    }
    out[n] = '\0';
    return n;
}

/* The bucket of a word. */
static inline unsigned word_hash(const char *s, int len) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < len; i++)
        h = (h ^ (uint8_t)s[i]) * 16777619u;
    return (unsigned)(h ^ (h >> 16)) & (kWordBuckets - 1);
}

/* The next word of a line from *pos: its start, and its length in *len (0
 * at the end). */
static inline const char *word_next(const char *line, int *pos, int *len) {
    int p = *pos;
    while (line[p] == ' ')
        p++;
    int s = p;
    while (line[p] && line[p] != ' ')
        p++;
    *pos = p;
    *len = p - s;
    return line + s;
}

/* Whether a line holds the word as a whole word. */
static inline int word_in_line(const char *line, const char *word, int len) {
    int pos = 0, l;
    for (;;) {
        const char *w = word_next(line, &pos, &l);
        if (!l)
            return 0;
        if (l == len && memcmp(w, word, (size_t)len) == 0)
            return 1;
    }
}

static inline uint32_t word_sum(const char *s) {
    uint32_t h = 0;
    while (*s)
        h = h * 31 + (uint8_t)*s++;
    return h;
}

static inline void wordjob_report(const WordResult *r) {
    printf("lines %lu words %lu posts %lu text %lu\n", (unsigned long)r->lines, (unsigned long)r->words,
           (unsigned long)r->posts, (unsigned long)r->text_bytes);
    printf("queries %lu visits %lu hits %lu\n", (unsigned long)r->queries, (unsigned long)r->visits,
           (unsigned long)r->hits);
    printf("line sum %08lx count sum %lu\n", (unsigned long)r->line_sum, (unsigned long)r->count_sum);
}

#ifdef __cplusplus
}
#endif

#endif
