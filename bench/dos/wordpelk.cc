// wordpelk.cc - the DOS benchmarks' job (wordjob.h) with pelk, as a DOS
// programmer would write it: lines as literals, word nodes as chunks, five
// growable arrays, all in bank 1 of 4 KB pages.
//
// Usage: WORDPELK lines queries buffers [x|s] [COUNTS.TXT]
//   x: extended memory when there is a driver (the default); s: the swap
//   file alone (the bank is told so before its first page leaves a buffer).
//   The counters build (WORDPCNT) writes what the library did to the file
//   named last.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console.h"
#include "counters.h"
#include "dostime.h"
#include "pelk.h"
#include "wordjob.h"

namespace wordpelk {

// The handles stay good for the whole run, while the header pointers below hold only between
// LockArrays and UnlockArrays. Records refer to each other by handle or by index, never by
// address, since a page may return in another buffer.
uint32_t h_lines, h_nwords, h_buckets, h_words, h_posts; // the arrays' handles
VLArray *lines, *nwords, *buckets, *words, *posts;       // their locked headers
WordResult res;

// Leaves the header locked, so each array made here needs an unlock before the bank is freed;
// UnlockArrays does that for all five.
VLArray *Array(uint32_t *h, uint32_t n, int16_t size) {
    *h = GetVlarray(n, size);
    return static_cast<VLArray *>(LockPelkAddrs(*h, 1));
}

// The element's page is not locked, so the pointer is good only until the next library call that
// may bring in a page. Read or write through it at once, or copy the value out.
template <typename T> T *At(VLArray *a, uint32_t i) {
    return static_cast<T *>(IndexPelk(a, i, 0));
}

void LockArrays() {
    lines = static_cast<VLArray *>(LockPelkAddrs(h_lines, 1));
    nwords = static_cast<VLArray *>(LockPelkAddrs(h_nwords, 1));
    buckets = static_cast<VLArray *>(LockPelkAddrs(h_buckets, 1));
    words = static_cast<VLArray *>(LockPelkAddrs(h_words, 1));
    posts = static_cast<VLArray *>(LockPelkAddrs(h_posts, 1));
}

void UnlockArrays() {
    UnlockPelkAddrs(h_lines);
    UnlockPelkAddrs(h_nwords);
    UnlockPelkAddrs(h_buckets);
    UnlockPelkAddrs(h_words);
    UnlockPelkAddrs(h_posts);
}

// Every page to the swap file and the state saved, as a program does before
// a phase that a crash must not cost.
void Checkpoint() {
    // The header pointers are stale from here until LockArrays takes them again at the end.
    UnlockArrays();
    FlushPelk();
#ifdef PELK_DEBUG
    // cp selects the bank that FlushPelk works on. It must be 1 again before the arrays are
    // locked, as their handles belong to that bank.
    cp = 0;
    FlushPelk();
    cp = 1;
#endif
    SavePelkState(1);
    LockArrays();
}

// The node of a word, or WORD_END.
uint32_t Find(const char *w, int len, unsigned bucket) {
    // The handle is copied out because locking the first node may replace the bucket's page.
    uint32_t h = *At<uint32_t>(buckets, bucket);
    while (h != WORD_END) {
        WordNode *n = static_cast<WordNode *>(LockPelkAddrs(h, 0));
        const char *t = reinterpret_cast<const char *>(n + 1);
        // The length is compared first, because w points into a line and has no zero byte after
        // the word. Looking for "the" passes over "then", whose length is 4.
        if (static_cast<int>(strlen(t)) == len && memcmp(t, w, static_cast<size_t>(len)) == 0)
            return h;
        h = n->next;
    }
    return WORD_END;
}

void Build(uint32_t n_lines) {
    char line[kLineMax];
    // Find stops only at WORD_END, so every bucket needs it before the first word is looked up.
    for (uint32_t b = 0; b < kWordBuckets; b++)
        *At<uint32_t>(buckets, b) = WORD_END;
    for (uint32_t i = 0; i < n_lines; i++) {
        int len = word_line(line);
        res.text_bytes += static_cast<uint32_t>(len);
        *At<uint32_t>(lines, i) = AddPelkLiteral(line);
        int pos = 0, wl;
        uint16_t count = 0;
        for (;;) {
            const char *w = word_next(line, &pos, &wl);
            if (!wl)
                break;
            count++;
            const unsigned bucket = word_hash(w, wl);
            uint32_t h = Find(w, wl, bucket);
            if (h == WORD_END) {
                // The text sits right behind the node with its zero byte: a word of 5 letters adds
                // 6 bytes.
                h = GetPelkChunk(static_cast<int16_t>(sizeof(WordNode) + wl + 1));
                // Locked, unlike other nodes, because reaching the bucket on the next line may
                // fault while n is still being filled.
                WordNode *n = static_cast<WordNode *>(LockPelkAddrs(h, 1));
                uint32_t *slot = At<uint32_t>(buckets, bucket);
                // The new node goes to the front of its chain, so the old first handle must be
                // saved before the slot is overwritten.
                n->next = *slot;
                *slot = h;
                n->head = WORD_END;
                n->count = 0;
                // Taken before res.words is raised below, so the id equals the node's index in the
                // words array.
                n->id = static_cast<uint16_t>(res.words);
                memcpy(n + 1, w, static_cast<size_t>(wl));
                reinterpret_cast<char *>(n + 1)[wl] = '\0';
                UnlockPelkAddrs(h);
                *At<uint32_t>(words, res.words++) = h;
            }
            // One pointer at a time: taking the next may fault out the page of the last.
            WordNode *n = static_cast<WordNode *>(LockPelkAddrs(h, 0));
            // Posts of one word form a list from newest to oldest, linked by index. If its first
            // post is number 0 and its second number 7, head becomes 7 and post 7 has prev 0,
            // whose own prev is WORD_END. The node is finished before At is called, since that
            // call may replace its page.
            const uint32_t head = n->head;
            n->head = res.posts;
            n->count++;
            WordPost *p = At<WordPost>(posts, res.posts++);
            p->line = static_cast<uint16_t>(i);
            p->prev = head;
        }
        *At<uint16_t>(nwords, i) = count;
    }
    res.lines = n_lines;
}

void Random(uint32_t queries) {
    char word[16];
    for (uint32_t q = 0; q < queries; q++) {
        uint32_t i = (static_cast<uint32_t>(word_rand()) << 16 | word_rand()) % res.lines;
        // k counts from 0, so the loop below takes k + 1 words: a draw of 19 in a line of 8 words
        // gives k = 3 and four calls of word_next.
        int k = word_rand() % *At<uint16_t>(nwords, i), pos = 0, wl = 0;
        const char *line = static_cast<const char *>(LockPelkAddrs(*At<uint32_t>(lines, i), 0));
        const char *w = nullptr;
        for (int j = 0; j <= k; j++)
            w = word_next(line, &pos, &wl);
        // Copied out because Find and the walk lock other pages, after which the line's address
        // may no longer hold.
        memcpy(word, w, static_cast<size_t>(wl));
        uint32_t h = Find(word, wl, word_hash(word, wl));
        // Find is not checked for WORD_END: the word comes from a stored line, and Build made a
        // node for each word of those.
        uint32_t post = static_cast<WordNode *>(LockPelkAddrs(h, 0))->head;
        for (int s = 0; s < kWalk && post != WORD_END; s++) {
            // A copy, not a pointer, because fetching the line may replace the post's page before
            // prev is read.
            WordPost p = *At<WordPost>(posts, post);
            const char *l = static_cast<const char *>(LockPelkAddrs(*At<uint32_t>(lines, p.line), 0));
            res.visits++;
            res.hits += static_cast<uint32_t>(word_in_line(l, word, wl));
            post = p.prev;
        }
        res.queries++;
    }
}

void Sequential() {
    for (uint32_t i = 0; i < res.lines; i++)
        res.line_sum += word_sum(static_cast<const char *>(LockPelkAddrs(*At<uint32_t>(lines, i), 0)));
    // Nodes are visited in the order Build made them, not by bucket.
    for (uint32_t w = 0; w < res.words; w++)
        res.count_sum += static_cast<WordNode *>(LockPelkAddrs(*At<uint32_t>(words, w), 0))->count;
}

#ifdef PELK_COUNTERS
void WriteCounts(const char *name) {
    FILE *f = fopen(name, "w");
    if (!f)
        return;
    const PelkCounters &c = pelk_counters;
    fprintf(f, "faults %lu\ndisk_reads %lu\ndisk_writes %lu\ndisk_skips %lu\n", (unsigned long)c.faults,
            (unsigned long)c.disk_reads, (unsigned long)c.disk_writes, (unsigned long)c.disk_skips);
    fprintf(f, "xms_moves %lu\nxms_bytes %lu\nhashes %lu\nhash_bytes %lu\n", (unsigned long)c.xms_moves,
            (unsigned long)c.xms_bytes, (unsigned long)c.hashes, (unsigned long)c.hash_bytes);
    fprintf(f, "dos_seeks %lu\ndos_reads %lu\ndos_writes %lu\ndos_other %lu\n", (unsigned long)c.dos_seeks,
            (unsigned long)c.dos_reads, (unsigned long)c.dos_writes, (unsigned long)c.dos_other);
    fprintf(f, "read_bytes %lu\nwrite_bytes %lu\n", (unsigned long)c.read_bytes,
            (unsigned long)c.write_bytes);
    fclose(f);
}
#endif

int Main(int argc, char **argv) {
    dos_standard_handles();
    if (argc < 4) {
        printf("usage: WORDPELK lines queries buffers [x|s] [COUNTS.TXT]\n");
        return 1;
    }
    const uint32_t n_lines = static_cast<uint32_t>(atol(argv[1]));
    const uint32_t queries = static_cast<uint32_t>(atol(argv[2]));
    const int buffers = atoi(argv[3]);
    // Setting bit 0x20 turns 'S' into 's', so either case works; any other letter leaves extended
    // memory in use.
    const bool swap_only = argc > 4 && (argv[4][0] | 0x20) == 's';
    // The upper limit keeps the last line index, 65534, within the 16 bits of a post. Text that is
    // no number gives 0 and is refused, and -1 wraps to 4294967295 and is refused too.
    if (n_lines < 1 || n_lines > 65535 || buffers < 3) {
        printf("WORDPELK: lines 1 to 65535, buffers 3 or more\n");
        return 1;
    }
    // Must come before the first allocation, since a failure in the library jumps back here with a
    // nonzero value.
    if (setjmp(alloc_fail)) {
        printf("FATAL ERROR: PELK memory allocation failure!!!\n");
        exit(1);
    }
    bench_clock_start();
    const uint32_t t0 = bench_clock();
    word_seed = 1;
#ifdef PELK_DEBUG
    InitPelk(nullptr);
#endif
    pelk[cp] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    // Page size and buffer count have to be set before AllocPelk sets up the bank from them.
    pelk[cp]->block_size = 4096;
    pelk[cp]->n_mem_pages = static_cast<uint16_t>(buffers);
#ifdef PELK_DEBUG
    pelk[cp]->compress_flag = 1;
#endif
    AllocPelk();
    if (swap_only && pelk[cp]->ext_rec)
        pelk[cp]->ext_rec->kill_xms = 1; // no page has left a buffer yet
    // These are starting sizes: Build indexes past 1000 lines when asked for more. Only buckets
    // has its final size from the start.
    lines = Array(&h_lines, 1000, 4);
    nwords = Array(&h_nwords, 1000, 2);
    buckets = Array(&h_buckets, kWordBuckets, 4);
    words = Array(&h_words, 256, 4);
    posts = Array(&h_posts, 4000, sizeof(WordPost));
    Build(n_lines);
    const uint32_t t1 = bench_clock();
    Checkpoint();
    const uint32_t t2 = bench_clock();
    Random(queries);
    const uint32_t t3 = bench_clock();
    Sequential();
    const uint32_t t4 = bench_clock();
    Checkpoint();
    // Checkpoint ends by locking the headers again, so they are released once more before the bank
    // goes.
    UnlockArrays();
    FreePelk();
#ifdef PELK_DEBUG
    ClosePelk();
#endif
    const uint32_t t5 = bench_clock();
    bench_clock_stop();
    wordjob_report(&res);
    printf("time us %lu build %lu checkpoint %lu random %lu sequential %lu end %lu\n",
           (unsigned long)bench_clock_us(t5 - t0), (unsigned long)bench_clock_us(t1 - t0),
           (unsigned long)bench_clock_us(t2 - t1), (unsigned long)bench_clock_us(t3 - t2),
           (unsigned long)bench_clock_us(t4 - t3), (unsigned long)bench_clock_us(t5 - t4));
#ifdef PELK_COUNTERS
    // The name is the fifth argument, so x or s must be given before it.
    if (argc > 5)
        WriteCounts(argv[5]);
#endif
    return 0;
}

} // namespace wordpelk

int main(int argc, char **argv) {
    return wordpelk::Main(argc, argv);
}
