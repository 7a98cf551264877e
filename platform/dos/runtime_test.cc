// runtime_test.cc - the portable parts of the DOS C runtime (formatted
// output and input, strings and conversions, the heap), built on the host
// with the prefix crt_ and compared with the host's C library. Prints each
// failure and exits with 1 when there was any.
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <vector>

extern "C" {
// These declarations are written out by hand because the crt_ functions exist beside the host's
// own of the same purpose, so a signature changed in the runtime must be changed here too. Each
// test gives both libraries the same input and compares results, and a difference goes through
// fail(), which counts it for main's exit code. The heap has no host counterpart to match: it is
// checked against rules of its own, on an arena this program supplies through crt___crt_sbrk.
int crt_snprintf(char *buf, size_t n, const char *fmt, ...);
int crt_sprintf(char *buf, const char *fmt, ...);
int crt_sscanf(const char *s, const char *fmt, ...);
long crt_strtol(const char *s, char **end, int base);
unsigned long crt_strtoul(const char *s, char **end, int base);
size_t crt_strlen(const char *s);
int crt_strcmp(const char *a, const char *b);
int crt_strncmp(const char *a, const char *b, size_t n);
char *crt_strchr(const char *s, int c);
char *crt_strrchr(const char *s, int c);
char *crt_strstr(const char *s, const char *sub);
char *crt_strcpy(char *dst, const char *src);
char *crt_strcat(char *dst, const char *src);
void *crt_memmove(void *dst, const void *src, size_t n);
void *crt_memset(void *dst, int c, size_t n);
int crt_memcmp(const void *a, const void *b, size_t n);
void *crt_malloc(size_t n);
void *crt_calloc(size_t n, size_t size);
void *crt_realloc(void *p, size_t n);
void crt_free(void *p);
}

namespace {

// Shared by all tests: main turns it into the exit code, and test_heap stops early on it.
int failures = 0;

// Only records the failure and returns, so the remaining cases still run. The host's printf does
// the reporting, which keeps the message readable when the runtime's own formatting is broken.
void fail(int line, const char *what, const char *got, const char *want) {
    printf("FAIL line %d: %s: got \"%s\", want \"%s\"\n", line, what, got, want);
    failures++;
}

// ---- Formatted output -------------------------------------------------------

using Formatter = std::function<int(char *, size_t)>;

// Runs one format through both libraries at three buffer sizes. The return value must be the full
// length even when the text is cut: "plain text" with room 5 stores "plai" and a terminator but
// returns 10.
void check_format(int line, const char *what, const Formatter &ours, const Formatter &host) {
    for (size_t room : {size_t(64), size_t(5), size_t(1)}) { // whole, cut short, only the terminator
        char a[64], b[64];
        // Both buffers start with the same filler, so comparing all of room, not just the string,
        // also shows bytes written after the terminator.
        memset(a, '#', sizeof a);
        memset(b, '#', sizeof b);
        int ra = ours(a, room), rb = host(b, room);
        if (ra != rb || memcmp(a, b, room) != 0) {
            char why[96];
            snprintf(why, sizeof why, "%s (room %zu, returned %d and %d)", what, room, ra, rb);
            fail(line, why, a, b);
        }
    }
}

// The arguments are expanded into two lambdas, each called once per buffer size, so they must have
// no side effects. The text of the arguments becomes the label, and __LINE__ is the line of the
// FMT use.
#define FMT(...)                                                                                             \
    check_format(                                                                                            \
        __LINE__, #__VA_ARGS__, [&](char *buf, size_t n) { return crt_snprintf(buf, n, __VA_ARGS__); },      \
        [&](char *buf, size_t n) { return snprintf(buf, n, __VA_ARGS__); })

// Some cases combine flags that C defines as ignored (0 with - or with a
// precision); the host compiler warns about them, but they must match too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void test_format() {
    // Exists only to give %p a real address; both libraries get the same one.
    int x = 0;
    FMT("plain text");
    FMT("%d|%i|%u", 0, -42, 42u);
    FMT("%d %d", INT_MIN, INT_MAX);
    FMT("%ld %lu %ld", LONG_MIN, ULONG_MAX, 123456789L);
    FMT("%lld %llu", -5LL, 7ULL);
    // The values are too big on purpose, as the length modifiers must narrow them: 70000 becomes
    // 4464 as a short, and 300 becomes 44 as a char.
    FMT("%hd %hu %hhd %hhu", 70000, 70000, 300, 300);
    FMT("%x %X %o %lx", 0xbeefu, 0xbeefu, 8u, 0xdeadbeefUL);
    FMT("%x", -1);
    // Zero is the special case of #: %#x prints a bare 0 without the prefix, and %#.0o still
    // prints one 0 although the precision alone would print nothing.
    FMT("%#x %#X %#o %#x %#o %#.0o", 255u, 255u, 8u, 0u, 0u, 0u);
    FMT("[%5d] [%-5d] [%05d] [%-05d] [%+d] [% d] [%+d]", 42, 42, 42, 42, 42, 42, -42);
    // A precision switches the 0 flag off, so %08.3d of 7 is padded with spaces to "     007".
    // Precision 0 with value 0 prints no digit at all, only the padding.
    FMT("[%.3d] [%8.3d] [%08.3d] [%.0d] [%5.0d] [%-8.3x]", 7, 7, 7, 0, 0, 0xau);
    FMT("[%05d] [%+05d] [% 05d] [%#06x]", -42, 42, 42, 0x2au);
    FMT("[%3ld]: [%3ld]: [%3ld]", 5L, 123L, 12345L);
    // A negative width taken from an argument means left-justified: -6 with the value 3 gives "3"
    // and five spaces.
    FMT("[%*d] [%-*d] [%*d] [%.*d]", 6, 1, 6, 2, -6, 3, 4, 5);
    FMT("[%s] [%5s] [%-5s] [%.2s] [%5.1s] [%.*s]", "abc", "abc", "abc", "abc", "abc", 2, "abc");
    FMT("[%c] [%3c] [%-3c] [%%]", 'a', 'b', 'c');
    FMT("%s", "");
    FMT("%p", static_cast<void *>(&x));
    FMT("!!! Error:  %s page %d of bank %d, file %s.", "Can't read", 12, 1, "zzzswp1.zzz");
    FMT("Handle: %5lu, ID %2d, Ad %5u:%5u, Lg %5u, Lk %1d, VL %1d", 7UL, 1, 2u, 300u, 40u, 1, 0);
}
#pragma GCC diagnostic pop

// ---- Formatted input --------------------------------------------------------

// Two int conversions: count, values, and what is left untouched.
void test_scan_ints() {
    // Each format may store at most two ints, since exactly two pointers are passed. The inputs
    // include early ends, where the count matters: "" gives EOF, "abc" gives 0, and "12;34"
    // against "%d,%d" gives 1. A width splits digits, so "12345 6" with "%3d %d" reads 123 and 45.
    struct Case {
        const char *input, *fmt;
    } cases[] = {
        {"12 34", "%d %d"},  {"  -5", "%d %d"},        {"", "%d %d"},
        {"   ", "%d %d"},    {"abc", "%d %d"},         {"7 x", "%d %d"},
        {"+3 -0", "%d %d"},  {"1\t\n2", "%d %d"},      {"12,34", "%d,%d"},
        {"12;34", "%d,%d"},  {"0x1f 017", "%i %i"},    {"1f FF", "%x %x"},
        {"0x1f 9", "%x %d"}, {"12345 6", "%3d %d"},    {"4294967295 1", "%u %d"},
        {"5 6", "%*d %d"},   {"a=4 b=5", "a=%d b=%d"}, {"a=4 c=5", "a=%d b=%d"},
        {"-12abc", "%d%d"},  {"99 100", "%2d%d"},      {"  42  ", " %d %d"},
        {"%7", "%%%d %d"},
    };
    for (const Case &c : cases) {
        // The start value -99 occurs in no input, so a variable that should have been left alone
        // but was written shows up as a difference.
        int a1 = -99, b1 = -99, a2 = -99, b2 = -99;
        int r1 = crt_sscanf(c.input, c.fmt, &a1, &b1);
        int r2 = sscanf(c.input, c.fmt, &a2, &b2);
        if (r1 != r2 || a1 != a2 || b1 != b2) {
            char got[64], want[64], what[64];
            snprintf(got, sizeof got, "%d: %d %d", r1, a1, b1);
            snprintf(want, sizeof want, "%d: %d %d", r2, a2, b2);
            snprintf(what, sizeof what, "sscanf(\"%s\", \"%s\")", c.input, c.fmt);
            fail(__LINE__, what, got, want);
        }
    }
}

// Strings, characters and sizes beside numbers.
void test_scan_mixed() {
    // Strings read here must fit the 16-byte buffers, terminator included. With "%4s%d",
    // "toolongword 1" stores "tool" and then fails at "o", so the count is 1 and the number stays
    // untouched.
    struct Case {
        const char *input, *fmt;
    } cases[] = {
        {"word 12", "%s %d"}, {"abc123def 4", "%[a-z]%d"}, {"xyz 5", "%[^ ] %d"},
        {"ab 3", "%c%c %d"},  {"  q 9", " %c %d"},         {"toolongword 1", "%4s%d"},
    };
    for (const Case &c : cases) {
        // The rest of each array is zero-filled. %c stores no terminator, so this is what lets
        // strcmp and %s treat the characters read as a string.
        char s1[16] = "-", s2[16] = "-";
        int n1 = -99, n2 = -99;
        int r1, r2;
        // The pointers passed must match the conversions in the format. "%c%c" has to be tested
        // first, because a format containing it also contains "%c".
        if (strstr(c.fmt, "%c%c")) {
            r1 = crt_sscanf(c.input, c.fmt, &s1[0], &s1[1], &n1);
            r2 = sscanf(c.input, c.fmt, &s2[0], &s2[1], &n2);
        } else if (strstr(c.fmt, "%c")) {
            r1 = crt_sscanf(c.input, c.fmt, &s1[0], &n1);
            r2 = sscanf(c.input, c.fmt, &s2[0], &n2);
        } else {
            r1 = crt_sscanf(c.input, c.fmt, s1, &n1);
            r2 = sscanf(c.input, c.fmt, s2, &n2);
        }
        if (r1 != r2 || n1 != n2 || strcmp(s1, s2) != 0) {
            char got[64], want[64], what[64];
            snprintf(got, sizeof got, "%d: %s %d", r1, s1, n1);
            snprintf(want, sizeof want, "%d: %s %d", r2, s2, n2);
            snprintf(what, sizeof what, "sscanf(\"%s\", \"%s\")", c.input, c.fmt);
            fail(__LINE__, what, got, want);
        }
    }
    // The h and l modifiers set the width of the object written, so these need variables of
    // exactly those types.
    short h1 = 0, h2 = 0;
    long l1 = 0, l2 = 0;
    int r1 = crt_sscanf("-7 123456789", "%hd %ld", &h1, &l1),
        r2 = sscanf("-7 123456789", "%hd %ld", &h2, &l2);
    if (r1 != r2 || h1 != h2 || l1 != l2)
        fail(__LINE__, "sscanf %hd %ld", "differs", "same");
}

// ---- Strings and conversions ------------------------------------------------

void test_strings() {
    // Besides plain numbers, these cover base detection with base 0 ("017" is 15), digits outside
    // the base ("12" in base 2 gives 1 and stops at the 2), input with no number at all, and
    // values too big for a long. "0x" without a hex digit after it is the number 0, ending at the
    // x.
    struct Num {
        const char *s;
        int base;
    } nums[] = {{"0", 10},
                {"  -123xyz", 10},
                {"+77", 10},
                {"0x1A", 16},
                {"0x1A", 0},
                {"017", 0},
                {"z", 36},
                {"", 10},
                {"-", 10},
                {"0x", 16},
                {"0xg", 16},
                {"999999999999999999999", 10},
                {"-999999999999999999999", 10},
                {"12", 2},
                {"101", 2},
                {"  9", 8}};
    // Both libraries parse the same string, so the end pointers can be compared directly; the
    // message shows them as offsets from its start.
    for (const Num &n : nums) {
        char *e1, *e2;
        long v1 = crt_strtol(n.s, &e1, n.base), v2 = strtol(n.s, &e2, n.base);
        unsigned long u1 = crt_strtoul(n.s, &e1, n.base), u2 = strtoul(n.s, &e2, n.base);
        if (v1 != v2 || u1 != u2 || e1 != e2) {
            char got[64], want[64];
            snprintf(got, sizeof got, "%ld %lu +%td", v1, u1, e1 - n.s);
            snprintf(want, sizeof want, "%ld %lu +%td", v2, u2, e2 - n.s);
            fail(__LINE__, n.s, got, want);
        }
    }

    // "\xff" checks that characters compare as unsigned char: it must sort after "b", where a
    // signed comparison would put it before "a".
    const char *words[] = {"", "a", "ab", "abc", "abd", "b", "\xff"};
    for (const char *a : words)
        for (const char *b : words) {
            // C defines only the sign of a comparison result, not its size, so both results are
            // reduced to -1, 0 or 1 first.
            auto sign = [](int v) { return (v > 0) - (v < 0); };
            if (sign(crt_strcmp(a, b)) != sign(strcmp(a, b)) ||
                sign(crt_strncmp(a, b, 2)) != sign(strncmp(a, b, 2)))
                fail(__LINE__, "strcmp/strncmp", a, b);
        }

    const char *s = "path/to/file.ext";
    if (crt_strlen(s) != strlen(s))
        fail(__LINE__, "strlen", "", s);
    // The terminator counts as part of the string for strchr, so searching for '\0' finds the
    // position just past the 16 characters.
    if (crt_strchr(s, '/') != strchr(s, '/') || crt_strchr(s, 'q') != nullptr ||
        crt_strchr(s, '\0') != s + 16)
        fail(__LINE__, "strchr", "", s);
    if (crt_strrchr(s, '/') != strrchr(s, '/') || crt_strrchr(s, 'q') != nullptr)
        fail(__LINE__, "strrchr", "", s);
    if (crt_strstr(s, "file") != strstr(s, "file") || crt_strstr(s, "") != s || crt_strstr(s, "xx"))
        fail(__LINE__, "strstr", "", s);
    char buf[32];
    crt_strcpy(buf, "abc");
    crt_strcat(buf, "def");
    if (strcmp(buf, "abcdef") != 0)
        fail(__LINE__, "strcpy/strcat", buf, "abcdef");

    // Overlapping moves both ways.
    char m1[] = "0123456789", m2[] = "0123456789";
    // The target lies above the source, so the copy has to run from the end. The right result is
    // "0101234589"; copying upwards would reread bytes already overwritten and give "0101010189".
    crt_memmove(m1 + 2, m1, 6);
    memmove(m2 + 2, m2, 6);
    if (strcmp(m1, m2))
        fail(__LINE__, "memmove forward", m1, m2);
    // Now the target lies below the source, which needs the opposite direction. This starts from
    // the result of the first move, and so does the memset below.
    crt_memmove(m1, m1 + 3, 6);
    memmove(m2, m2 + 3, 6);
    if (strcmp(m1, m2))
        fail(__LINE__, "memmove back", m1, m2);
    crt_memset(m1 + 1, 'x', 3);
    memset(m2 + 1, 'x', 3);
    if (strcmp(m1, m2) || crt_memcmp("ab", "ac", 2) >= 0 || crt_memcmp("ab", "ab", 2) != 0)
        fail(__LINE__, "memset/memcmp", m1, m2);
}

} // namespace

// ---- The heap ---------------------------------------------------------------

// The heap grows into this arena, as into the DOS memory block.
alignas(16) static unsigned char arena[1 << 20];
// arena_used only grows, as nothing is handed back to the arena; freed memory is reused inside the
// heap.
static size_t arena_used, arena_limit = sizeof arena;

// Successive calls return adjoining pieces, which lets the heap extend its last block. The test
// subtracts instead of adding, so a huge n can't wrap around and pass.
extern "C" void *crt___crt_sbrk(size_t n) {
    if (n > arena_limit - arena_used)
        return nullptr;
    void *old = arena + arena_used;
    arena_used += n;
    return old;
}

namespace {

// A live allocation and the byte it is filled with. Neighbours rarely share a fill byte, so a
// block written into by another one no longer matches its own.
struct Block {
    unsigned char *p;
    size_t n;
    unsigned char fill;
};

// True for a block of size 0, which has no bytes to check.
bool intact(const Block &b) {
    for (size_t i = 0; i < b.n; i++)
        if (b.p[i] != b.fill)
            return false;
    return true;
}

void test_heap() {
    // Random allocations, reallocations and frees: contents survive, blocks
    // never overlap, payloads are 8-byte aligned.
    std::mt19937 rng(7);
    // The seed is fixed, so a failing run can be repeated step by step.
    std::vector<Block> live;
    for (int step = 0; step < 20000; step++) {
        // Of ten values, 0 to 4 allocate (0 through calloc), 5 and 6 reallocate, and 7 to 9 free.
        // With nothing live, the step always allocates.
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            // About two in three requests are under 200 bytes and the others go up to 8999, so
            // that small blocks break up the space between large ones. Size 0 can occur too.
            size_t n = rng() % 3 ? rng() % 200 : rng() % 9000;
            auto *p = static_cast<unsigned char *>(op == 0 ? crt_calloc(n, 1) : crt_malloc(n));
            if (!p)
                continue; // the arena is full for now
            // Untouched arena bytes are zero anyway; the check tells something when calloc gets a
            // reused block, still holding an old fill pattern.
            if (op == 0)
                for (size_t i = 0; i < n; i++)
                    if (p[i]) {
                        fail(__LINE__, "calloc", "nonzero", "zero");
                        break;
                    }
            if (reinterpret_cast<uintptr_t>(p) % 8)
                fail(__LINE__, "malloc", "unaligned", "aligned");
            unsigned char fill = static_cast<unsigned char>(rng());
            memset(p, fill, n);
            live.push_back({p, n, fill});
        } else if (op < 7) {
            size_t i = rng() % live.size();
            size_t n = rng() % 5000;
            auto *p = static_cast<unsigned char *>(crt_realloc(live[i].p, n));
            if (!p) {
                // A failed realloc must leave the old block allocated and unchanged, so the entry
                // stays in the list as it was.
                if (!intact(live[i]))
                    fail(__LINE__, "failed realloc", "changed", "kept");
                continue;
            }
            // Only the smaller of the two sizes is preserved; bytes added by growing have no
            // defined content, so the whole block is filled again afterwards.
            size_t keep = n < live[i].n ? n : live[i].n;
            for (size_t k = 0; k < keep; k++)
                if (p[k] != live[i].fill) {
                    fail(__LINE__, "realloc", "contents lost", "kept");
                    break;
                }
            memset(p, live[i].fill, n);
            live[i].p = p;
            live[i].n = n;
        } else {
            size_t i = rng() % live.size();
            if (!intact(live[i]))
                fail(__LINE__, "block", "overwritten", "intact");
            crt_free(live[i].p);
            // The last entry takes the freed one's place, which avoids shifting the list; its
            // order doesn't matter.
            live[i] = live.back();
            live.pop_back();
        }
        // One damaged block tends to cause many more reports, so the test gives up early. The
        // blocks still live are then not freed.
        if (failures > 5)
            return;
    }
    // Checks the survivors before freeing them, which also empties the heap for the merge test
    // that follows.
    for (const Block &b : live) {
        if (!intact(b))
            fail(__LINE__, "block at the end", "overwritten", "intact");
        crt_free(b.p);
    }

    // Everything freed merges again: one block of almost the whole arena fits.
    size_t big = arena_limit - 4096;
    // That is 1048576 - 4096 = 1044480 bytes, the difference leaving room for the heap's
    // bookkeeping. If freed neighbours stayed separate, no single piece would be large enough.
    void *p = crt_malloc(big);
    if (!p)
        fail(__LINE__, "malloc after freeing all", "null", "a block");
    crt_free(p);

    // Exhaustion gives null, never a block past the end.
    if (crt_malloc(arena_limit) != nullptr)
        fail(__LINE__, "malloc beyond the heap", "a block", "null");
    // The product doesn't fit in size_t, so calloc has to notice the overflow instead of
    // allocating the wrapped size.
    if (crt_calloc(SIZE_MAX / 2, 4) != nullptr)
        fail(__LINE__, "calloc overflowing", "a block", "null");
    // Rounding this size up to a multiple of 8 wraps to 0, so the limit must be checked before any
    // rounding or header is added.
    if (crt_malloc(SIZE_MAX - 4) != nullptr)
        fail(__LINE__, "malloc near SIZE_MAX", "a block", "null");
    // Freeing null must do nothing; there is no result to compare, it only has to return.
    crt_free(nullptr);
}

} // namespace

// The tests run in sequence even after failures, so one run reports the differences of all parts.
int main() {
    test_format();
    test_scan_ints();
    test_scan_mixed();
    test_strings();
    test_heap();
    if (failures) {
        printf("%d failures\n", failures);
        return 1;
    }
    printf("runtime: all checks passed\n");
    return 0;
}
