// runtime_test.cc - the portable parts of the DOS C runtime (formatted
// output and input, strings and conversions, character classes, sorting,
// pseudo-random numbers, streams, the heap), built on the host with the
// prefix crt_ and compared with the host's C library. The streams run over
// the DOS file services as this file gives them on the host (POSIX calls,
// with DOS's rules where they differ). Prints each failure and exits with 1
// when there was any.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime_cases.h"
#include "runtime_names.h"

// The DOS file services over POSIX, as the stream functions call them.
extern "C" {
// The low two bits of mode pick the access: 0 reads, 1 writes, 2 and 3 do both; the higher bits
// are ignored here. Without O_CREAT a missing file fails, and open's -1 is passed on as it is.
int dos_sys_open(const char *name, uint8_t mode) {
    return open(name, (mode & 3) == 0 ? O_RDONLY : (mode & 3) == 1 ? O_WRONLY : O_RDWR);
}
// Set by dos_sys_create and compared in dos_sys_write; -1 means no such file. POSIX hands out
// closed descriptor numbers again, so test_stream_full has to put -1 back, or a later file with
// the same number would seem to be on a full disk.
int full_handle = -1; // writes to it find the disk full, as on /dev/full
// Creates the file or empties an existing one, open for both directions. The name crt_full is the
// switch by which a test asks for a full disk: its handle is remembered and dos_sys_write then
// stores nothing through it.
int dos_sys_create(const char *name) {
    int h = open(name, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (strcmp(name, "crt_full") == 0)
        full_handle = h;
    return h;
}
// The action's low two bits say what happens to an existing file (0 refuses it, 2 empties it, 1
// opens it as it is) and 0x10 allows a new one. So 0x10 becomes O_CREAT | O_EXCL, which creates a
// new file or fails, and 0x12 becomes O_CREAT | O_TRUNC.
int dos_sys_extended_open(const char *name, uint8_t mode, uint8_t action) {
    int flags = (mode & 3) == 0 ? O_RDONLY : (mode & 3) == 1 ? O_WRONLY : O_RDWR;
    if (action & 0x10)
        flags |= O_CREAT;
    if ((action & 3) == 0)
        flags |= O_EXCL;
    else if ((action & 3) == 2)
        flags |= O_TRUNC;
    int h = open(name, flags, 0644);
    // Errors come back as negated DOS codes, so one signed result carries either a handle or the
    // reason. An existing file is told apart as -80; every other failure is reported as -2.
    return h < 0 ? -(errno == EEXIST ? 80 : 2) : h;
}
int dos_sys_close(int h) {
    return close(h) ? -1 : 0;
}
// The signed result holds the byte count, 0 at the end of the file, or -1 for an error.
int32_t dos_sys_read(int h, void *buf, uint32_t n) {
    return static_cast<int32_t>(read(h, buf, n));
}
int32_t dos_sys_write(int h, const void *buf, uint32_t n) {
    // This test has to come before the real write, as POSIX does nothing to a regular file when
    // asked to write 0 bytes. With the position at 3 in a file of ten bytes, the call leaves three
    // bytes.
    if (n == 0) // DOS: a write of nothing cuts the file at the position
        return ftruncate(h, lseek(h, 0, SEEK_CUR)) ? -1 : 0;
    // The result 0 is a short count and not an error, so the stream functions must compare it with
    // the bytes they asked for to notice the full disk.
    if (h == full_handle) // DOS: no error, but fewer bytes written
        return 0;
    return static_cast<int32_t>(write(h, buf, n));
}
// The whence value goes to lseek unchanged, so 0, 1 and 2 mean start, current position and end on
// both sides. A position beyond INT32_MAX doesn't fit the result and is reported as -1, like a
// failed seek.
int32_t dos_sys_seek(int h, int32_t offset, uint8_t whence) {
    off_t at = lseek(h, offset, whence);
    return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}
// Success is 0 and failure a positive DOS code, unlike the calls above that fail with a negative
// number; dos_sys_rename does the same.
int dos_sys_delete(const char *name) {
    return unlink(name) ? 2 : 0;
}
int dos_sys_rename(const char *from, const char *to) { // DOS refuses an existing target
    // POSIX rename would silently replace the target, so its existence is tested first.
    // test_stream_names depends on this refusal.
    if (access(to, F_OK) == 0)
        return 5;
    return rename(from, to) ? 2 : 0;
}
// Bit 0x80 marks a character device. A terminal is the one device known here; a regular file, and
// a handle that isn't open, give 0.
int dos_sys_device_info(int h) {
    return isatty(h) ? 0x80 : 0;
}
int dos_device_at_end(int) { // a terminal here is the console, never at its end
    return 0;
}
}

namespace {

// Shared by all the tests: fail counts up, test_heap gives up early when the count grows, and main
// turns it into the exit status.
int failures = 0;

// Reports one mismatch and lets the test go on, so a run shows as many differences as it can.
// Callers pass __LINE__ for line, and the three strings must not be null, as they go to %s.
void fail(int line, const char *what, const char *got, const char *want) {
    printf("FAIL line %d: %s: got \"%s\", want \"%s\"\n", line, what, got, want);
    failures++;
}

// ---- Formatted output -------------------------------------------------------

using Formatter = std::function<int(char *, size_t)>;

// Runs both formatters at three buffer sizes and compares the returned length and the bytes. For
// "plain text" with room 5, both must store "plai" and a terminator and still return 10, the
// length without the cut.
void check_format(int line, const char *what, const Formatter &ours, const Formatter &host) {
    for (size_t room : {size_t(64), size_t(5), size_t(1)}) { // whole, cut short, only the terminator
        char a[64], b[64];
        // The filler makes the bytes after the terminator comparable too: a formatter that
        // scribbles there, within the room, differs from the host.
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

// The arguments are evaluated again for each call, six times in a passing case (two libraries,
// three sizes), so they must have no side effects. __LINE__ is that of the FMT use, and the
// argument text itself becomes the case's name.
#define FMT(...)                                                                                             \
    check_format(                                                                                            \
        __LINE__, #__VA_ARGS__, [&](char *buf, size_t n) { return crt_snprintf(buf, n, __VA_ARGS__); },      \
        [&](char *buf, size_t n) { return snprintf(buf, n, __VA_ARGS__); })

// Some cases combine flags that C defines as ignored (0 with - or with a
// precision); the host compiler warns about them, but they must match too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void test_format() {
    // Its address is what %p prints below; both libraries get the same pointer, so the value
    // itself doesn't matter.
    int x = 0;
    FMT("plain text");
    FMT("%d|%i|%u", 0, -42, 42u);
    FMT("%d %d", INT_MIN, INT_MAX);
    FMT("%ld %lu %ld", LONG_MIN, ULONG_MAX, 123456789L);
    FMT("%lld %llu", -5LL, 7ULL);
    // The argument arrives as an int and has to be narrowed by the modifier: 70000 becomes 4464
    // (70000 - 65536) for h, and 300 becomes 44 (300 - 256) for hh.
    FMT("%hd %hu %hhd %hhu", 70000, 70000, 300, 300);
    FMT("%x %X %o %lx", 0xbeefu, 0xbeefu, 8u, 0xdeadbeefUL);
    // The same bits are read as unsigned, so -1 prints as ffffffff.
    FMT("%x", -1);
    // Zero is the special case of the # flag: %#x of 0 prints "0" without 0x, and %#.0o of 0 still
    // prints "0", although a precision of 0 alone would print nothing.
    FMT("%#x %#X %#o %#x %#o %#.0o", 255u, 255u, 8u, 0u, 0u, 0u);
    FMT("[%5d] [%-5d] [%05d] [%-05d] [%+d] [% d] [%+d]", 42, 42, 42, 42, 42, 42, -42);
    // A precision switches the 0 flag off, so %08.3d of 7 is padded with spaces: five of them,
    // then 007. Zero with a precision of 0 has no digits at all, and %5.0d is then five spaces.
    FMT("[%.3d] [%8.3d] [%08.3d] [%.0d] [%5.0d] [%-8.3x]", 7, 7, 7, 0, 0, 0xau);
    // Sign and prefix go before the padding zeros and count in the width: -0042, +0042, a space
    // and 0042, then 0x002a.
    FMT("[%05d] [%+05d] [% 05d] [%#06x]", -42, 42, 42, 0x2au);
    FMT("[%3ld]: [%3ld]: [%3ld]", 5L, 123L, 12345L);
    // A negative width from * means left alignment with its absolute value: -6 and 3 print 3
    // followed by five spaces. For %.*d the star is the precision, so 4 and 5 print 0005.
    FMT("[%*d] [%-*d] [%*d] [%.*d]", 6, 1, 6, 2, -6, 3, 4, 5);
    // A precision limits how much of the string is taken before the width pads it: %5.1s gives
    // four spaces and "a".
    FMT("[%s] [%5s] [%-5s] [%.2s] [%5.1s] [%.*s]", "abc", "abc", "abc", "abc", "abc", 2, "abc");
    FMT("[%c] [%3c] [%-3c] [%%]", 'a', 'b', 'c');
    FMT("%s", "");
    FMT("%p", static_cast<void *>(&x));
    FMT("!!! Error:  %s page %d of bank %d, file %s.", "Can't read", 12, 1, "zzzswp1.zzz");
    FMT("Handle: %5lu, ID %2d, Ad %5u:%5u, Lg %5u, Lk %1d, VL %1d", 7UL, 1, 2u, 300u, 40u, 1, 0);
}
#pragma GCC diagnostic pop

// The size modifiers' table, shared with the DOS test: C's answers hold for
// the host's C library and for the runtime.
void report_case(const char *what, const char *got, const char *want) {
    // __LINE__ here is the same for every case of the table, so the text in what has to identify
    // the case.
    fail(__LINE__, what, got, want);
}

void test_size_cases() {
    // Both libraries are reduced to the same pair of function pointers, so one table drives either
    // of them.
    const runtime_cases::Lib host = {snprintf, sscanf}, ours = {crt_snprintf, crt_sscanf};
    // The host goes first as a check of the table itself. Its mismatches go through the same
    // callback and therefore count as failures too.
    if (runtime_cases::run(host, report_case))
        printf("(the host's C library fails the table above: the table is wrong)\n");
    runtime_cases::run(ours, report_case);
}

// The compiler's 64-bit helpers against the host's own 64-bit arithmetic:
// values at the edges of each half and of the sign, and random ones.
void test_int64_helpers() {
    std::vector<uint64_t> values = {0,
                                    1,
                                    2,
                                    3,
                                    7,
                                    10,
                                    0xffffffff,
                                    0x100000000,
                                    0x100000001,
                                    0x7fffffffffffffff,
                                    0x8000000000000000,
                                    0x8000000000000001,
                                    0xffffffffffffffff,
                                    0xfffffffffffffffe,
                                    0x123456789abcdef0,
                                    0xffffffff00000000,
                                    1000000000000000000};
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937_64 rng(29);
    // Shifting by a random 0 to 63 bits spreads the values over all lengths; unshifted ones would
    // nearly all use the high half. With the 17 above this makes 57 values, each divided by each.
    for (int i = 0; i < 40; i++)
        values.push_back(rng() >> (rng() % 64));
    char got[64], want[64];
    for (uint64_t n : values)
        for (uint64_t d : values) {
            // Division by zero is undefined on the host too, so there is nothing to compare with.
            // A random value may also be 0, hence the test inside the loop.
            if (d == 0)
                continue;
            int64_t sn = static_cast<int64_t>(n), sd = static_cast<int64_t>(d);
            // INT64_MIN / -1 would be 2 to the 63rd, one more than INT64_MAX. The flag stands left
            // of && below so that the host's own division is not evaluated for this pair; the
            // unsigned results are still compared.
            bool signed_ok = !(sn == INT64_MIN && sd == -1); // the one quotient out of range
            if (crt___udivdi3(n, d) != n / d || crt___umoddi3(n, d) != n % d ||
                (signed_ok && (crt___divdi3(sn, sd) != sn / sd || crt___moddi3(sn, sd) != sn % sd))) {
                // The message shows the unsigned quotient and remainder, also when it was the
                // signed pair that differed.
                snprintf(got, sizeof got, "%" PRIu64 " %" PRIu64, uint64_t(crt___udivdi3(n, d)),
                         uint64_t(crt___umoddi3(n, d)));
                snprintf(want, sizeof want, "%" PRIu64 " %" PRIu64, n / d, n % d);
                char what[80];
                snprintf(what, sizeof what, "64-bit division %#" PRIx64 " by %#" PRIx64, n, d);
                fail(__LINE__, what, got, want);
            }
        }
    for (uint64_t v : values)
        for (int b = 0; b < 64; b++) {
            int64_t s = static_cast<int64_t>(v);
            // The left shift is done on the unsigned value, so bits leaving at the top are no
            // signed overflow. For 0x8000000000000000 and 63, the left shift gives 0, the logical
            // right shift 1 and the arithmetic one -1, as it copies the sign.
            if (crt___ashldi3(s, b) != static_cast<int64_t>(v << b) || crt___lshrdi3(v, b) != v >> b ||
                crt___ashrdi3(s, b) != s >> b) {
                snprintf(got, sizeof got, "%#" PRIx64 " by %d", v, b);
                fail(__LINE__, "64-bit shift", got, "as the host shifts");
            }
        }
}

// ---- Formatted input --------------------------------------------------------

// Two int conversions: count, values, and what is left untouched.
void test_scan_ints() {
    // Each format takes at most two int pointers, since the loop below passes exactly two; a
    // conversion of another size needs its own call, as in test_scan_mixed.
    struct Case {
        const char *input, *fmt;
    } cases[] = {
        {"12 34", "%d %d"},
        {"  -5", "%d %d"},
        {"", "%d %d"},
        {"   ", "%d %d"},
        {"abc", "%d %d"},
        {"7 x", "%d %d"},
        {"+3 -0", "%d %d"},
        {"1\t\n2", "%d %d"},
        {"12,34", "%d,%d"},
        {"12;34", "%d,%d"},
        {"0x1f 017", "%i %i"},
        {"1f FF", "%x %x"},
        {"0x1f 9", "%x %d"},
        {"12345 6", "%3d %d"},
        {"4294967295 1", "%u %d"},
        {"5 6", "%*d %d"},
        {"a=4 b=5", "a=%d b=%d"},
        {"a=4 c=5", "a=%d b=%d"},
        {"-12abc", "%d%d"},
        {"99 100", "%2d%d"},
        {"  42  ", " %d %d"},
        {"%7", "%%%d %d"},
        {"99999999999999999999 1", "%d %d"},
        {"-99999999999999999999 2", "%i %d"},
        {"4294967296 1", "%u %d"},
        {"000000000000000000000000000000000000000000012 5", "%d %d"},
        {"0x 5", "%x %d"},
        {"- 5", "%d %d"},
    };
    for (const Case &c : cases) {
        // The value -99 shows what was not stored: "7 x" must return 1 with a = 7 and b still -99.
        // "12345 6" with %3d stores 123 and then 45, and %*d stores nothing, so "5 6" puts 6 into
        // the first variable and returns 1.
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
    // The string goes into 16 bytes, so a word read by a plain %s or a set must have at most 15
    // characters.
    struct Case {
        const char *input, *fmt;
    } cases[] = {
        {"word 12", "%s %d"}, {"abc123def 4", "%[a-z]%d"}, {"xyz 5", "%[^ ] %d"},
        {"ab 3", "%c%c %d"},  {"  q 9", " %c %d"},         {"toolongword 1", "%4s%d"},
    };
    for (const Case &c : cases) {
        // The initializer also zeroes the rest of the array. That matters for %c, which stores no
        // terminator: the strcmp below would otherwise run past the characters.
        char s1[16] = "-", s2[16] = "-";
        int n1 = -99, n2 = -99;
        int r1, r2;
        // The format decides the argument list, and the longer pattern has to be tested first,
        // because "%c%c" also contains "%c" and would get one pointer too few.
        if (strstr(c.fmt, "%c%c")) {
            r1 = crt_sscanf(c.input, c.fmt, &s1[0], &s1[1], &n1);
            r2 = sscanf(c.input, c.fmt, &s2[0], &s2[1], &n2);
        } else if (strstr(c.fmt, "%c")) {
            r1 = crt_sscanf(c.input, c.fmt, &s1[0], &n1);
            r2 = sscanf(c.input, c.fmt, &s2[0], &n2);
        } else {
            // The case "toolongword 1" stops in the middle of a word: %4s takes "tool", %d then
            // meets "o", so the result is 1 and the number stays -99.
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
    // Short and long need variables of their own size, so this pair stands outside the table of
    // int cases.
    short h1 = 0, h2 = 0;
    long l1 = 0, l2 = 0;
    int r1 = crt_sscanf("-7 123456789", "%hd %ld", &h1, &l1),
        r2 = sscanf("-7 123456789", "%hd %ld", &h2, &l2);
    if (r1 != r2 || h1 != h2 || l1 != l2)
        fail(__LINE__, "sscanf %hd %ld", "differs", "same");
}

// ---- Strings and conversions ------------------------------------------------

void test_strings() {
    // Base 0 takes the base from the prefix, and 16 allows 0x. The prefix counts only with a digit
    // after it: "0x" and "0xg" give 0 and end behind the "0".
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
    for (const Num &n : nums) {
        char *e1, *e2;
        long v1 = crt_strtol(n.s, &e1, n.base), v2 = strtol(n.s, &e2, n.base);
        unsigned long u1 = crt_strtoul(n.s, &e1, n.base), u2 = strtoul(n.s, &e2, n.base);
        if (v1 != v2 || u1 != u2 || e1 != e2) {
            char got[64], want[64];
            // The ends are shown as offsets into the input. "  -123xyz" in base 10 gives -123 and
            // an end of +6: two spaces, the sign and three digits.
            snprintf(got, sizeof got, "%ld %lu +%td", v1, u1, e1 - n.s);
            snprintf(want, sizeof want, "%ld %lu +%td", v2, u2, e2 - n.s);
            fail(__LINE__, n.s, got, want);
        }
    }

    // The last word checks that bytes compare as unsigned char: \xff must sort after "b", while a
    // signed char would put it before "a".
    const char *words[] = {"", "a", "ab", "abc", "abd", "b", "\xff"};
    for (const char *a : words)
        for (const char *b : words) {
            // C fixes just the sign of a comparison's result, not its size, so both sides are
            // reduced to -1, 0 or 1. With the limit of 2, "abc" and "abd" must count as equal.
            auto sign = [](int v) { return (v > 0) - (v < 0); };
            if (sign(crt_strcmp(a, b)) != sign(strcmp(a, b)) ||
                sign(crt_strncmp(a, b, 2)) != sign(strncmp(a, b, 2)))
                fail(__LINE__, "strcmp/strncmp", a, b);
        }

    const char *s = "path/to/file.ext";
    if (crt_strlen(s) != strlen(s))
        fail(__LINE__, "strlen", "", s);
    // The terminator can be searched for as well: s has 16 characters, so the answer is s + 16.
    // Both libraries search the same array, and so their pointers can be compared directly.
    if (crt_strchr(s, '/') != strchr(s, '/') || crt_strchr(s, 'q') != nullptr ||
        crt_strchr(s, '\0') != s + 16)
        fail(__LINE__, "strchr", "", s);
    if (crt_strrchr(s, '/') != strrchr(s, '/') || crt_strrchr(s, 'q') != nullptr)
        fail(__LINE__, "strrchr", "", s);
    // An empty needle matches at the start of the string.
    if (crt_strstr(s, "file") != strstr(s, "file") || crt_strstr(s, "") != s || crt_strstr(s, "xx"))
        fail(__LINE__, "strstr", "", s);
    char buf[32];
    crt_strcpy(buf, "abc");
    crt_strcat(buf, "def");
    if (strcmp(buf, "abcdef") != 0)
        fail(__LINE__, "strcpy/strcat", buf, "abcdef");

    // Overlapping moves both ways.
    char m1[] = "0123456789", m2[] = "0123456789";
    // Source and target overlap by four bytes. The right result is "0101234589"; a plain copy from
    // the front would read bytes it had just written and give "0101010189".
    crt_memmove(m1 + 2, m1, 6);
    memmove(m2 + 2, m2, 6);
    if (strcmp(m1, m2))
        fail(__LINE__, "memmove forward", m1, m2);
    // Works on the result of the first move, in the other direction: here a copy from the back
    // would destroy its source. Both arrays go through the same steps and stay comparable.
    crt_memmove(m1, m1 + 3, 6);
    memmove(m2, m2 + 3, 6);
    if (strcmp(m1, m2))
        fail(__LINE__, "memmove back", m1, m2);
    crt_memset(m1 + 1, 'x', 3);
    memset(m2 + 1, 'x', 3);
    if (strcmp(m1, m2) || crt_memcmp("ab", "ac", 2) >= 0 || crt_memcmp("ab", "ab", 2) != 0)
        fail(__LINE__, "memset/memcmp", m1, m2);
}

// ---- More of string.h, errno --------------------------------------------------

void test_string_more() {
    // Covers empty strings and empty sets, and a byte above 127, which as a signed char would be a
    // negative index into a table. For "aabbc d" and "ab" the span is 4 and the complementary span
    // 0.
    struct Set {
        const char *s, *set;
    } sets[] = {{"", ""},
                {"abc", ""},
                {"", "abc"},
                {"aabbc d", "ab"},
                {"  x y", " "},
                {"xyz", "zyx"},
                {"hello, world", ", "},
                {"\xff\x01", "\xff"}};
    for (const Set &c : sets) {
        if (crt_strspn(c.s, c.set) != strspn(c.s, c.set) || crt_strcspn(c.s, c.set) != strcspn(c.s, c.set) ||
            crt_strpbrk(c.s, c.set) != strpbrk(c.s, c.set))
            fail(__LINE__, "strspn/strcspn/strpbrk", c.s, c.set);
    }

    struct Cat {
        const char *dst, *src;
        size_t n;
    } cats[] = {{"", "abc", 2}, {"ab", "cd", 0}, {"ab", "cd", 5}, {"x", "", 3}, {"", "", 0}};
    // All 16 bytes are compared, not just the string. strncat adds its terminator but no padding,
    // so after "ab" and "cd" with a limit of 5 the filler must begin right behind "abcd" and its
    // terminator.
    for (const Cat &c : cats) {
        char a[16], b[16];
        memset(a, '#', sizeof a);
        memset(b, '#', sizeof b);
        strcpy(a, c.dst);
        strcpy(b, c.dst);
        // The runtime's call has to return its destination. The host's call runs inside the memcmp
        // argument, so b is complete before the bytes are compared.
        if (crt_strncat(a, c.src, c.n) != a || memcmp(a, strncat(b, c.src, c.n), sizeof a) != 0)
            fail(__LINE__, "strncat", a, b);
    }

    struct Copy {
        const char *src;
        size_t n;
    } copies[] = {{"abc", 2}, {"abc", 3}, {"abc", 6}, {"", 4}, {"xy", 0}};
    // strncpy fills exactly n bytes: "abc" with 2 leaves no terminator, and with 6 it adds three
    // null bytes. The message names the source because a may be unterminated.
    for (const Copy &c : copies) {
        char a[8], b[8];
        memset(a, '#', sizeof a);
        memset(b, '#', sizeof b);
        if (crt_strncpy(a, c.src, c.n) != a || memcmp(a, strncpy(b, c.src, c.n), sizeof a))
            fail(__LINE__, "strncpy", c.src, "");
        memset(a, '#', sizeof a);
        // At most 4 bytes are copied, the digits of the source. That keeps a[k] inside the 8
        // bytes, where it must still be the filler, so a copy of one byte too many shows.
        size_t k = c.n < 4 ? c.n : 4;
        if (crt_memcpy(a, "0123", k) != a || memcmp(a, "0123", k) || a[k] != '#')
            fail(__LINE__, "memcpy", c.src, "");
    }
    // Seven bytes with the final null. memchr must not stop at the null inside: 'c' is at index 3.
    // It compares as unsigned char, so -1 finds the same byte as 0xff, at index 5.
    const char bytes[] = "ab\0cd\xff";
    for (int c : {int('a'), int('c'), 0, 0xff, -1, int('z')})
        for (size_t n : {size_t(0), size_t(2), sizeof bytes})
            if (crt_memchr(bytes, c, n) != memchr(bytes, c, n))
                fail(__LINE__, "memchr", "another place", "the host's");

    // The numbers stay within int, as C leaves atoi undefined beyond it.
    for (const char *n : {"0", " -42x", "+7", "2147483647", "-2147483648", "abc", "", "  12 34"})
        if (crt_atoi(n) != atoi(n) || crt_atol(n) != atol(n))
            fail(__LINE__, "atoi/atol", n, "");
    // INT_MIN itself is left out, since its absolute value doesn't fit an int.
    for (int v : {0, 1, -1, INT_MAX, INT_MIN + 1})
        if (crt_abs(v) != abs(v) || crt_labs(v) != labs(v))
            fail(__LINE__, "abs/labs", "differs", "");

    // Every token of each line, then the null after the last.
    struct Tok {
        const char *line, *delims;
    } toks[] = {{"a b  c", " "}, {"  lead and trail  ", " "}, {"", " "},
                {"   ", " "},    {"k=v;x=y", "=;"},           {"one", ""},
                {"a,b,,c,", ","}};
    for (const Tok &t : toks) {
        // strtok writes terminators into the line it cuts, so each library gets its own copy.
        char a[32], b[32];
        strcpy(a, t.line);
        strcpy(b, t.line);
        std::string got, want;
        // Later calls pass null and go on from a position that each library keeps for itself. The
        // bar marks where a token ends: "a,b,,c," must give "a|b|c|", with no empty token between
        // the two commas.
        for (char *p = crt_strtok(a, t.delims); p; p = crt_strtok(nullptr, t.delims))
            got += std::string(p) + "|";
        for (char *p = strtok(b, t.delims); p; p = strtok(nullptr, t.delims))
            want += std::string(p) + "|";
        if (got != want)
            fail(__LINE__, t.line, got.c_str(), want.c_str());
    }

    char x1[8] = "#######", x2[8] = "#######";
    // The order counts: x1 and x2 are compared before the second pair of calls reuses them. When
    // the room is too small, C leaves the buffer's contents open, so just the returned length is
    // compared, 11 for "longer text".
    if (crt_strxfrm(x1, "abc", sizeof x1) != strxfrm(x2, "abc", sizeof x2) || strcmp(x1, x2) ||
        crt_strxfrm(x1, "longer text", 4) != strxfrm(x2, "longer text", 4) ||
        (crt_strcoll("ab", "b") < 0) != (strcoll("ab", "b") < 0))
        fail(__LINE__, "strxfrm/strcoll", x1, x2);

    // The texts must equal the host's to the letter, also for numbers that name no error, such as
    // 12345 and -7.
    for (int code : {0, EDOM, ERANGE, EILSEQ, 12345, -7})
        if (strcmp(crt_strerror(code), strerror(code)))
            fail(__LINE__, "strerror", crt_strerror(code), strerror(code));

    // strtol and strtoul report a number out of range in errno.
    for (const char *n : {"99999999999999999999999", "-99999999999999999999999", "12"}) {
        // The conversions set errno when they fail and leave it alone otherwise, so it has to be
        // cleared before each pair.
        crt_errno = 0;
        errno = 0;
        crt_strtol(n, nullptr, 10);
        strtol(n, nullptr, 10);
        // Kept aside because both variables are cleared again for the unsigned pair.
        int ours = crt_errno, host = errno;
        crt_errno = 0;
        errno = 0;
        crt_strtoul(n, nullptr, 10);
        strtoul(n, nullptr, 10);
        if (ours != host || crt_errno != errno)
            fail(__LINE__, "errno of strtol/strtoul", n, "");
    }
}

// ---- stdlib.h's 64-bit conversions and the quotients ----------------------------

void test_stdlib_more() {
    // The long numbers lie on either side of the limits: 9223372036854775808 is one too many for
    // strtoll, which clamps it and sets ERANGE, but is an ordinary value for strtoull.
    const char *nums[] = {"0",
                          "  -123xyz",
                          "+77",
                          "0x1A",
                          "017",
                          "",
                          "-",
                          "0x",
                          "9223372036854775807",
                          "9223372036854775808",
                          "-9223372036854775808",
                          "-9223372036854775809",
                          "18446744073709551615",
                          "18446744073709551616",
                          "-1",
                          "99999999999999999999999",
                          "0x7fffffffffffffff",
                          "0xFFFFFFFFFFFFFFFF",
                          "01777777777777777777777",
                          "zzzzzzzzzzzzz"};
    for (const char *n : nums)
        for (int base : {0, 10, 16, 36}) {
            char *e1, *e2, *e3, *e4;
            crt_errno = 0;
            errno = 0;
            long long v1 = crt_strtoll(n, &e1, base), v2 = strtoll(n, &e2, base);
            // Recorded before errno is cleared for the unsigned pair; the next steps can then only
            // turn it to false.
            bool same = v1 == v2 && e1 == e2 && crt_errno == errno;
            crt_errno = 0;
            errno = 0;
            unsigned long long u1 = crt_strtoull(n, &e3, base), u2 = strtoull(n, &e4, base);
            same = same && u1 == u2 && e3 == e4 && crt_errno == errno;
            // atoll has no base argument and reads decimal, so it is compared once per number.
            if (base == 10)
                same = same && crt_atoll(n) == atoll(n);
            if (!same) {
                char got[80], want[80];
                snprintf(got, sizeof got, "%lld %llu +%td +%td", v1, u1, e1 - n, e3 - n);
                snprintf(want, sizeof want, "%lld %llu +%td +%td", v2, u2, e2 - n, e4 - n);
                fail(__LINE__, n, got, want);
            }
        }
    for (long long v : {0LL, 1LL, -1LL, LLONG_MAX, LLONG_MIN + 1, -4294967296LL})
        if (crt_llabs(v) != llabs(v))
            fail(__LINE__, "llabs", "differs", "");
    for (int n : {7, -7, 0, INT_MAX, INT_MIN + 1})
        for (int d : {2, -2, 3, -5, 1}) {
            crt_div_t a = crt_div(n, d);
            div_t b = div(n, d);
            crt_ldiv_t la = crt_ldiv(n, d);
            ldiv_t lb = ldiv(n, d);
            // The factor lifts the numerator above 32 bits. The largest product, INT_MAX *
            // 3000000000, is about 6.4e18 and still fits a long long.
            crt_lldiv_t lla = crt_lldiv(n * 3000000000LL, d);
            lldiv_t llb = lldiv(n * 3000000000LL, d);
            if (a.quot != b.quot || a.rem != b.rem || la.quot != lb.quot || la.rem != lb.rem ||
                lla.quot != llb.quot || lla.rem != llb.rem)
                fail(__LINE__, "div/ldiv/lldiv", "differs", "");
        }
}

// ---- time.h: broken-down times, mktime and strftime ------------------------------

void test_time() {
    // Times on both sides of the epoch, leap days and the ends of years.
    const long long times[] = {0,           -1,         86399,      86400,      951782400,  951868800,
                               978307199,   1709164800, 1735689599, 2147483647, 2147483648, 4102444800,
                               -2208988800, 315532800,  4354819199, 1234567890, -86401,     253402300799};
    for (long long t : times) {
        time_t ht = static_cast<time_t>(t);
        struct tm *h = gmtime(&ht);
        struct crt_tm *o = crt_gmtime(&t);
        char got[96], want[96];
        snprintf(want, sizeof want, "%d-%d-%d %d:%d:%d wday %d yday %d", h->tm_year, h->tm_mon, h->tm_mday,
                 h->tm_hour, h->tm_min, h->tm_sec, h->tm_wday, h->tm_yday);
        if (!o) {
            fail(__LINE__, "gmtime", "null", want);
            // The null was reported, and everything below reads through o.
            continue;
        }
        snprintf(got, sizeof got, "%d-%d-%d %d:%d:%d wday %d yday %d", o->tm_year, o->tm_mon, o->tm_mday,
                 o->tm_hour, o->tm_min, o->tm_sec, o->tm_wday, o->tm_yday);
        if (strcmp(got, want))
            fail(__LINE__, "gmtime", got, want);
        // The runtime's local time has to be UTC without daylight saving time, so it is held
        // against the host's gmtime, whatever zone the host has.
        struct crt_tm *l = crt_localtime(&t);
        if (!l || l->tm_hour != h->tm_hour || l->tm_mday != h->tm_mday || l->tm_isdst != 0)
            fail(__LINE__, "localtime", "not gmtime's", want);
        // mktime may rewrite the fields it is given, so it works on a copy, and strftime below
        // still gets the fields from gmtime.
        struct crt_tm back = *o;
        if (crt_mktime(&back) != t)
            fail(__LINE__, "mktime of gmtime", got, "the time again");
        // Every conversion of strftime (but the zone's), in the C locale.
        static const char formats[] = "%a %A %b %B %c|%C %d %D %e %F %g %G %h %H %I %j %m %M %n%p %r %R %S "
                                      "%t%T %u %U %V %w %W %x %X %y "
                                      "%Y %% %Ec %EY %Od %OH";
        // A copy, as gmtime's result lives in storage that the library uses again.
        struct tm ht2 = *h;
        char a[256], b[256];
        // The buffers must have room for the whole expansion: strftime returns 0 when it doesn't
        // fit, and the contents are then unspecified.
        size_t na = crt_strftime(a, sizeof a, formats, o), nb = strftime(b, sizeof b, formats, &ht2);
        if (na != nb || strcmp(a, b))
            fail(__LINE__, "strftime", a, b);
    }

    // mktime brings fields out of their ranges back, as the host's does
    // with the zone at UTC, and fills in the day of the week and year.
    struct Fields {
        // The year counts from 1900 and the month from 0. Thus {124, 1, 29, 24, 0, 0} is hour 24
        // of 29 February 2024 and must become 1 March, month 12 becomes January 2025, and day 0 of
        // March becomes 29 February.
        int year, mon, mday, hour, min, sec;
    } fields[] = {{124, 0, 31, 23, 59, 60}, {124, 1, 29, 24, 0, 0},    {124, 12, 1, 0, 0, 0},
                  {124, -1, 1, 0, 0, 0},    {124, 2, 0, 0, 0, 0},      {70, 0, 1, 0, 0, -1},
                  {100, 1, 29, 12, 0, 0},   {99, 14, -40, -5, 100, 7}, {200, 0, 1, 0, 0, 0},
                  {-100, 6, 15, 3, 4, 5}};
    for (const Fields &f : fields) {
        // The last three values, weekday 9, day of the year 999 and daylight saving 1, are
        // deliberately impossible or unwanted: mktime has to ignore the first two and replace them
        // all. The initializer depends on the member order of crt_tm.
        struct crt_tm o = {f.sec, f.min, f.hour, f.mday, f.mon, f.year, 9, 999, 1};
        struct tm h = {};
        h.tm_sec = f.sec;
        h.tm_min = f.min;
        h.tm_hour = f.hour;
        h.tm_mday = f.mday;
        h.tm_mon = f.mon;
        h.tm_year = f.year;
        long long to = crt_mktime(&o);
        // timegm reads the fields as UTC, so the host's time zone setting doesn't affect the
        // comparison.
        long long th = timegm(&h);
        if (to != th || o.tm_year != h.tm_year || o.tm_mon != h.tm_mon || o.tm_mday != h.tm_mday ||
            o.tm_hour != h.tm_hour || o.tm_min != h.tm_min || o.tm_sec != h.tm_sec ||
            o.tm_wday != h.tm_wday || o.tm_yday != h.tm_yday || o.tm_isdst != 0) {
            char got[32], want[32];
            snprintf(got, sizeof got, "%lld", to);
            snprintf(want, sizeof want, "%lld", th);
            fail(__LINE__, "mktime", got, want);
        }
    }

    // strftime with too little room gives 0; difftime is the difference.
    struct crt_tm *o = crt_gmtime(&times[5]);
    char small[8];
    if (!o || crt_strftime(small, sizeof small, "%Y-%m-%d", o) != 0 ||
        crt_strftime(small, 11, "%Y", o) != 4 || crt_strftime(small, sizeof small, "", o) != 0)
        fail(__LINE__, "strftime without room", small, "0");
    if (crt_difftime(1709164800, 951782400) != 1709164800 - 951782400 || crt_difftime(0, 5) != -5)
        fail(__LINE__, "difftime", "another difference", "the difference");
}

// ---- Character classes --------------------------------------------------------

void test_ctype() {
    // One row pairs a runtime function with the host's of the same name. is_class says how to
    // compare: classes by zero or not, conversions by value.
    struct Class {
        const char *name;
        int (*ours)(int), (*host)(int);
        bool is_class;
    } classes[] = {
        {"isalnum", crt_isalnum, isalnum, true},  {"isalpha", crt_isalpha, isalpha, true},
        {"isblank", crt_isblank, isblank, true},  {"iscntrl", crt_iscntrl, iscntrl, true},
        {"isdigit", crt_isdigit, isdigit, true},  {"isgraph", crt_isgraph, isgraph, true},
        {"islower", crt_islower, islower, true},  {"isprint", crt_isprint, isprint, true},
        {"ispunct", crt_ispunct, ispunct, true},  {"isspace", crt_isspace, isspace, true},
        {"isupper", crt_isupper, isupper, true},  {"isxdigit", crt_isxdigit, isxdigit, true},
        {"tolower", crt_tolower, tolower, false}, {"toupper", crt_toupper, toupper, false},
    };
    for (const Class &k : classes)
        for (int c = EOF; c < 256; c++) {
            int a = k.ours(c), b = k.host(c);
            // A class function may return any nonzero number for yes, so just the truth of the two
            // answers is compared.
            if (k.is_class ? (a != 0) != (b != 0) : a != b) {
                char what[32], got[16], want[16];
                snprintf(what, sizeof what, "%s(%d)", k.name, c);
                snprintf(got, sizeof got, "%d", a);
                snprintf(want, sizeof want, "%d", b);
                fail(__LINE__, what, got, want);
            }
        }
}

// ---- Sorting, searching, pseudo-random numbers ---------------------------------

int cmp_int(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // Subtracting x - y could overflow for distant values; the difference of two comparisons gives
    // -1, 0 or 1 for any pair.
    return (x > y) - (x < y);
}

// Records of an odd size, ordered by their first two bytes.
struct Rec {
    // Three bytes and no padding, so a sort that moves whole words would damage a neighbour. The
    // tail takes no part in the order, but it shows whether a record was moved as a whole.
    unsigned char key[2], tail;
};
int cmp_rec(const void *a, const void *b) {
    // memcmp compares the high byte first, which is how test_sort stores the key, so the order is
    // that of the number.
    return memcmp(a, b, 2);
}

void test_sort() {
    std::mt19937 rng(3);
    for (size_t n : {0, 1, 2, 3, 7, 64, 1000}) {
        for (unsigned range : {3u, 1000000u}) { // many equal keys, then few
            std::vector<int> a(n), b;
            a.reserve(1); // a pointer also to no elements, as C requires
            for (int &v : a)
                v = static_cast<int>(rng() % range) - static_cast<int>(range / 2);
            b = a;
            // Assignment copies the elements but need not copy reserved room, so b needs its own
            // reserve when n is 0.
            b.reserve(1);
            crt_qsort(a.data(), n, sizeof(int), cmp_int);
            qsort(b.data(), n, sizeof(int), cmp_int);
            // qsort may put equal elements in any order, but equal ints can't be told apart, so
            // the sorted arrays must match all the same.
            if (a != b)
                fail(__LINE__, "qsort of ints", "differs", "the host's order");
        }
        std::vector<Rec> r(n), q;
        r.reserve(1);
        // The index is split over the two key bytes, for example 999 into 3 and 231. With distinct
        // keys there is just one right order, which makes the byte comparison below valid for an
        // unstable sort too.
        for (size_t i = 0; i < n; i++) // distinct keys, shuffled
            r[i] = {{static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)},
                    static_cast<unsigned char>(rng())};
        std::shuffle(r.begin(), r.end(), rng);
        q = r;
        q.reserve(1);
        crt_qsort(r.data(), n, sizeof(Rec), cmp_rec);
        qsort(q.data(), n, sizeof(Rec), cmp_rec);
        if (n && memcmp(r.data(), q.data(), n * sizeof(Rec)))
            fail(__LINE__, "qsort of 3-byte records", "differs", "the host's order");
    }

    // Every key present is found where it is, and every gap is not.
    for (int n : {0, 1, 2, 7, 8, 100}) {
        std::vector<int> a;
        a.reserve(1);
        for (int i = 0; i < n; i++)
            a.push_back(2 * i);
        // The array holds the even numbers from 0, so odd keys, -1 and 2 * n must not be found.
        // For n = 2 it is {0, 2}: of the keys -1 to 4, 0 and 2 are found. No value occurs twice,
        // so the pointers must agree.
        for (int key = -1; key <= 2 * n; key++) {
            void *got = crt_bsearch(&key, a.data(), a.size(), sizeof(int), cmp_int);
            void *want = bsearch(&key, a.data(), a.size(), sizeof(int), cmp_int);
            if (got != want) {
                char what[32];
                snprintf(what, sizeof what, "bsearch %d of %d", key, n);
                fail(__LINE__, what, got ? "found" : "null", want ? "found" : "null");
            }
        }
    }
}

void test_rand() {
    // The C standard's sample generator started at 1, which is also where it
    // starts before any srand.
    const int from_1[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    // The first round needs a generator nobody has used, so no test that runs before this one may
    // call crt_rand or crt_srand. The second round repeats the sequence after an explicit seed.
    for (int round = 0; round < 2; round++) {
        if (round)
            crt_srand(1);
        for (int want : from_1) {
            int got = crt_rand();
            if (got != want) {
                char g[16], w[16];
                snprintf(g, sizeof g, "%d", got);
                snprintf(w, sizeof w, "%d", want);
                fail(__LINE__, round ? "rand after srand(1)" : "rand unseeded", g, w);
                // After one wrong number the rest of the sequence would be wrong as well, so one
                // report is enough.
                break;
            }
        }
    }
    // A seed above INT_MAX, as the parameter is unsigned. The 100000 numbers that follow are about
    // three for each of the 32768 possible values, so both ends should occur, and with a fixed
    // seed the outcome is the same in each run.
    crt_srand(4000000000u);
    int low = 32767, high = 0;
    for (int i = 0; i < 100000; i++) {
        int v = crt_rand();
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    if (low != 0 || high != 32767)
        fail(__LINE__, "rand's range", "not 0 to 32767", "0 to 32767");
}

// ---- Streams ----------------------------------------------------------------

// One stream interface over both runtimes, for the same scripts.
template <class F> struct Api {
    F *(*open)(const char *, const char *);
    int (*close)(F *);
    int (*flush)(F *);
    int (*getc)(F *);
    int (*ungetc)(int, F *);
    char *(*gets)(char *, int, F *);
    int (*puts)(const char *, F *);
    int (*printf)(F *, const char *, ...);
    size_t (*read)(void *, size_t, size_t, F *);
    size_t (*write)(const void *, size_t, size_t, F *);
    int (*eof)(F *);
    int (*error)(F *);
    long (*tell)(F *);
    int (*seek)(F *, long, int);
    void (*rewind)(F *);
};
// The initializers follow the member order of Api. close, flush, getc, eof and error have the same
// type, so swapping two of them would compile and only show as odd results.
const Api<CFILE> ours = {crt_fopen, crt_fclose, crt_fflush,  crt_fgetc, crt_ungetc,
                         crt_fgets, crt_fputs,  crt_fprintf, crt_fread, crt_fwrite,
                         crt_feof,  crt_ferror, crt_ftell,   crt_fseek, crt_rewind};
const Api<FILE> host = {fopen, fclose, fflush, fgetc,  ungetc, fgets, fputs, fprintf,
                        fread, fwrite, feof,   ferror, ftell,  fseek, rewind};

// Reads through the host's stdio in binary mode, so CR LF arrives unchanged and a stream still
// open in the runtime shows just what it has written out. A missing file and an empty one both
// give an empty string.
std::string slurp(const char *name) {
    std::string s;
    if (FILE *f = fopen(name, "rb")) {
        // An int, because a char could not tell the byte 0xff from EOF.
        int c;
        while ((c = fgetc(f)) != EOF)
            s += static_cast<char>(c);
        fclose(f);
    }
    return s;
}

// Writes the bytes exactly as given and replaces any earlier file. The current folder must be
// writable, as the opening isn't checked; main sees to that before the stream tests.
void spill(const char *name, const std::string &data) {
    FILE *f = fopen(name, "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Runs a script on a file: words separated by spaces, each logging its
// result. wTEXT fputs, pTEXT fprintf, WTEXT fwrite, rN fread N bytes, g fgetc, uC ungetc, lN fgets of
// N bytes, t ftell, sW,OFF fseek, R rewind, e feof and ferror, f fflush.
template <class F>
std::string run_script(const Api<F> &api, const char *name, const char *mode, const char *script) {
    F *f = api.open(name, mode);
    // A refused open is a result like any other, so both libraries have to refuse the same modes
    // and files.
    if (!f)
        return "no stream";
    std::string log;
    char buf[64];
    for (const char *p = script; *p;) {
        // Words end at a space, so a script's texts can't contain one. The last word has no space
        // after it and ends with the string; an empty script just opens and closes the file.
        const char *end = strchr(p, ' ');
        std::string word(p, end ? end : p + strlen(p));
        p = end ? end + 1 : p + strlen(p);
        const char *arg = word.c_str() + 1;
        switch (word[0]) {
        case 'w':
            // C promises only a nonnegative number for success, which may differ between
            // libraries, so the log records success as 1.
            snprintf(buf, sizeof buf, "%d", api.puts(arg, f) >= 0);
            break;
        case 'p':
            // The text is wrapped and a number added so that formatting takes part: "pone" writes
            // [one|42] and logs 8.
            snprintf(buf, sizeof buf, "%d", api.printf(f, "[%s|%d]", arg, 42));
            break;
        case 'W':
            snprintf(buf, sizeof buf, "%zu", api.write(arg, 1, strlen(arg), f));
            break;
        case 'r': {
            // N may be at most 64, the size of the array. The text is printed with an explicit
            // length, since fread adds no terminator.
            char data[64] = {0};
            size_t n = api.read(data, 1, static_cast<size_t>(atoi(arg)), f);
            snprintf(buf, sizeof buf, "%zu:%.*s", n, static_cast<int>(n), data);
            break;
        }
        case 'g':
            snprintf(buf, sizeof buf, "%d", api.getc(f));
            break;
        case 'u':
            snprintf(buf, sizeof buf, "%d", api.ungetc(*arg, f));
            break;
        case 'l': {
            char line[64];
            char *got = api.gets(line, atoi(arg), f);
            snprintf(buf, sizeof buf, "%s", got ? line : "(null)");
            break;
        }
        case 't':
            snprintf(buf, sizeof buf, "@%ld", api.tell(f));
            break;
        case 's':
            // The argument is one digit for the origin, a comma and the offset: in s2,-3 the digit
            // gives 2, the end of the file, and arg + 2 points at -3.
            snprintf(buf, sizeof buf, "%d", api.seek(f, atol(arg + 2), *arg - '0'));
            break;
        case 'R':
            api.rewind(f);
            snprintf(buf, sizeof buf, "R");
            break;
        case 'e':
            snprintf(buf, sizeof buf, "eof %d err %d", api.eof(f) != 0, api.error(f) != 0);
            break;
        case 'f':
            snprintf(buf, sizeof buf, "%d", api.flush(f));
            break;
        }
        log += buf;
        log += ' ';
    }
    // The caller compares the files next, so the buffered bytes have to be written out by now.
    api.close(f);
    return log;
}

// Binary streams: results and the file left behind equal the host's, in
// every mode.
void test_stream_binary() {
    struct Case {
        const char *mode, *start, *script; // start: the file's bytes before, null for no file
    } cases[] = {
        {"rb", "0123456789", "r4 t g u9 g t s0,2 r3 s1,-1 g s2,-3 r9 e t s2,5 t r2 e"},
        {"rb", "0123456789", "r2 s0,-1 t s1,-5 t s2,-11 t g s0,20 t g e R e t"},
        {"rb", "0123456789", "u7 g g wx e R e g"},
        {"rb", "ab\ncd\nef", "l10 l3 l2 l1 l10 l10 l10 e"},
        {"rb", nullptr, ""},
        {"r+b", "0123456789", "r3 wab t r2 s0,0 r20 e"},
        {"r+b", "0123456789", "r3 f t g"},
        {"rb+", "0123456789", "s2,-2 wXY f s0,1 r3 wQ s1,0 r9"},
        {"wb", "old contents", "wabc g e t"},
        {"wb", nullptr, "pone t Wtwo t f t"},
        {"rb", "abc", "pone Wtwo e"},
        {"w+b", nullptr, "whello t s0,0 r3 wXY s0,0 r10 e"},
        {"wb+", "old", "r5 e wnew R r5"},
        {"ab", "start", "t wxyz t s0,0 wQ t"},
        {"ab", nullptr, "wfirst t"},
        {"a+b", "start", "t r3 wZ t s0,0 r20 e"},
        {"ab+", "start", "s0,1 wZ r3 s0,1 r3"},
        {"wxb", "there", ""},
        {"wbx", nullptr, "wnew t"},
        {"z", "abc", ""},
        {"", "abc", ""},
    };
    for (const Case &c : cases) {
        const char *a = "crt_stream_a.bin", *b = "crt_stream_b.bin";
        // Files left by the case before would change the result of the modes that need an existing
        // or a new file.
        remove(a);
        remove(b);
        if (c.start) {
            spill(a, c.start);
            spill(b, c.start);
        }
        // Each library works on its own file with the same first bytes. For the first case the log
        // begins "4:0123 @4 52 57 57 @5 0 3:234": four bytes, the position, "4", the pushed-back
        // "9" twice (the result of ungetc and the read), and three bytes from offset 2.
        std::string got = run_script(ours, a, c.mode, c.script), want = run_script(host, b, c.mode, c.script);
        std::string fa = slurp(a), fb = slurp(b);
        char what[96];
        snprintf(what, sizeof what, "fopen \"%s\" on %s: %s", c.mode, c.start ? c.start : "(none)", c.script);
        if (got != want)
            fail(__LINE__, what, got.c_str(), want.c_str());
        if (fa != fb)
            fail(__LINE__, what, ("file " + fa).c_str(), ("file " + fb).c_str());
        remove(a);
        remove(b);
    }
}

// Text streams: LF is CR LF in the file, CR LF reads as LF, a lone CR stays;
// every ftell value taken while reading leads fseek back to the same place,
// also across the buffer's edge.
void test_stream_text() {
    const char *name = "crt_stream_t.txt";
    CFILE *f = crt_fopen(name, "w");
    crt_fputs("one\ntwo\n\nend", f);
    crt_fclose(f);
    if (slurp(name) != "one\r\ntwo\r\n\r\nend")
        fail(__LINE__, "text written", slurp(name).c_str(), "one\\r\\ntwo\\r\\n\\r\\nend");
    f = crt_fopen(name, "a");
    crt_fputs("\n", f);
    crt_fclose(f);
    if (slurp(name) != "one\r\ntwo\r\n\r\nend\r\n")
        fail(__LINE__, "text appended", slurp(name).c_str(), "...end\\r\\n");

    // A CR LF across the 256-byte buffer's edge, lone CRs, a CR at the end.
    std::string raw = std::string(255, 'x') + "\r\nab\rc\r\r\n" + std::string(300, 'y') + "\r\n\r";
    // The expected text is made independently of the runtime: a CR is dropped when an LF follows
    // directly. "c\r\r\n" therefore becomes "c\r\n", keeping the first CR.
    std::string text;
    for (size_t i = 0; i < raw.size(); i++)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            text += raw[i];
    spill(name, raw);
    f = crt_fopen(name, "r");
    std::string read;
    std::vector<long> at;
    for (;;) {
        // The position is taken before the character is read, so at[i] belongs to character i of
        // the text, and the last entry to the end of the file.
        at.push_back(crt_ftell(f));
        int c = crt_fgetc(f);
        if (c == EOF)
            break;
        read += static_cast<char>(c);
        if (crt_feof(f)) // only a read that finds nothing sets it
            fail(__LINE__, "feof after a character", "set", "clear");
    }
    if (read != text)
        fail(__LINE__, "text read", "differs", "CR LF as LF, other CRs kept");
    if (!crt_feof(f) || crt_ferror(f))
        fail(__LINE__, "text read to the end", "no end of file", "end of file");
    // Every seventh place is enough, as each one reads the whole rest of the file again.
    for (size_t i = 0; i < at.size(); i += 7) {
        std::string rest;
        // The loop before ended at the end of the file, so fseek must also clear that state, or
        // the next read would find nothing.
        crt_fseek(f, at[i], SEEK_SET);
        for (int c; (c = crt_fgetc(f)) != EOF;)
            rest += static_cast<char>(c);
        if (rest != text.substr(i)) {
            char what[96];
            snprintf(what, sizeof what, "fseek to ftell %ld (character %zu)", at[i], i);
            fail(__LINE__, what, "another place", "the same place");
            break;
        }
    }
    crt_rewind(f);
    // Longer than the 257 bytes the line needs, 255 x, the LF and the terminator, so that fgets
    // has to go on past the edge of the stream's buffer and isn't stopped by its own limit.
    char line[300];
    if (!crt_fgets(line, sizeof line, f) || strcmp(line, (std::string(255, 'x') + "\n").c_str()))
        fail(__LINE__, "fgets of a text line", line, "255 x and LF");
    crt_fclose(f);
    remove(name);
}

// fscanf reads what sscanf reads from the same text, and leaves the
// character after the input for the next read.
void test_stream_scan() {
    struct Case {
        const char *input, *fmt;
    } cases[] = {{"12 34 rest", "%d %d"}, {"  -5x", "%d %d"}, {"", "%d %d"},         {"7,8;", "%d,%d"},
                 {"0x1f 017.", "%i %i"},  {"ff zz", "%x %x"}, {"12345 6", "%3d %d"}, {"abc 4", "%d %d"}};
    const char *a = "crt_scan_a.txt", *b = "crt_scan_b.txt";
    for (const Case &c : cases) {
        spill(a, c.input);
        spill(b, c.input);
        CFILE *fa = crt_fopen(a, "rb");
        FILE *fb = fopen(b, "rb");
        int a1 = -99, b1 = -99, a2 = -99, b2 = -99;
        int r1 = crt_fscanf(fa, c.fmt, &a1, &b1), r2 = fscanf(fb, c.fmt, &a2, &b2);
        // The next character tells how much input was used up. For "  -5x" the second %d fails on
        // the x, which must be put back, so both reads give 120.
        int n1 = crt_fgetc(fa), n2 = fgetc(fb);
        if (r1 != r2 || a1 != a2 || b1 != b2 || n1 != n2) {
            char got[96], want[96], what[128];
            snprintf(got, sizeof got, "%d: %d %d, then %d", r1, a1, b1, n1);
            snprintf(want, sizeof want, "%d: %d %d, then %d", r2, a2, b2, n2);
            snprintf(what, sizeof what, "fscanf(\"%s\", \"%s\")", c.input, c.fmt);
            fail(__LINE__, what, got, want);
        }
        crt_fclose(fa);
        fclose(fb);
    }
    remove(a);
    remove(b);
}

// A full disk: DOS writes fewer bytes without an error; the stream reports
// it as the host's does for /dev/full, and a later fprintf still counts.
void test_stream_full() {
    CFILE *f = crt_fopen("crt_full", "wb");
    FILE *g = fopen("/dev/full", "wb");
    if (!f || !g) {
        fail(__LINE__, "full disk", "no stream", "streams");
        return;
    }
    char got[64], want[64];
    // One byte stays in the buffer, so nothing goes wrong until the flush. The fprintf after it
    // also just fills the buffer and must return 2 despite the error already set.
    crt_fputc('a', f);
    fputc('a', g);
    int r1 = crt_fflush(f), r2 = fflush(g);
    int e1 = crt_ferror(f) != 0, e2 = ferror(g) != 0;
    int n1 = crt_fprintf(f, "xy"), n2 = fprintf(g, "xy");
    snprintf(got, sizeof got, "fflush %d, ferror %d, fprintf %d", r1, e1, n1);
    snprintf(want, sizeof want, "fflush %d, ferror %d, fprintf %d", r2, e2, n2);
    if (strcmp(got, want))
        fail(__LINE__, "writing to a full disk", got, want);
    crt_fclose(f);
    fclose(g);
    // The descriptor is closed, and its number may go to the next file opened.
    full_handle = -1;
    remove("crt_full");
}

// setvbuf: unbuffered writes each byte at once, line buffering at each line
// end, full buffering when the buffer is full or flushed; a mode C doesn't
// name is refused. perror writes what the host's does, with CR LF (standard
// error is a text stream).
void test_stream_buffering() {
    enum { kFull = 0, kLine = 1, kNone = 2 }; // the runtime's _IOFBF, _IOLBF, _IONBF
    struct Case {
        int mode;
        const char *write;
        // For {kLine, "ab\ncd", 3} the LF sends out the three bytes up to it, while "cd" waits in
        // the buffer.
        size_t on_disk; // bytes in the file before any flush
    } cases[] = {{kNone, "ab", 2}, {kLine, "ab", 0}, {kLine, "ab\ncd", 3}, {kFull, "ab\ncd", 0}};
    for (const Case &c : cases) {
        CFILE *f = crt_fopen("crt_vb", "wb");
        // setvbuf has to come before any other operation on the stream.
        if (!f || crt_setvbuf(f, nullptr, c.mode, 0) != 0) {
            fail(__LINE__, "setvbuf", "refused", "taken");
            continue;
        }
        crt_fputs(c.write, f);
        // Measured through a second, independent opening while the stream is still open. After the
        // close the whole text must be there in any mode.
        size_t at = slurp("crt_vb").size();
        crt_fclose(f);
        if (at != c.on_disk || slurp("crt_vb") != c.write) {
            char got[32], want[32];
            snprintf(got, sizeof got, "%zu bytes on disk", at);
            snprintf(want, sizeof want, "%zu", c.on_disk);
            fail(__LINE__, c.write, got, want);
        }
    }
    CFILE *f = crt_fopen("crt_vb", "wb");
    if (!f || crt_setvbuf(f, nullptr, 7, 0) == 0)
        fail(__LINE__, "setvbuf of mode 7", "taken", "refused");
    if (f)
        crt_fclose(f);
    remove("crt_vb");

    // perror: standard error caught in a file, the runtime's then the host's.
    fflush(stderr);
    crt___crt_streams_start();
    // The duplicate keeps the real standard error reachable, so that it can be restored
    // afterwards.
    int saved = dup(2), caught = open("crt_err", O_RDWR | O_CREAT | O_TRUNC, 0644);
    dup2(caught, 2);
    off_t ours_end = 0;
    // Descriptors made by dup2 share one file position, so asking caught tells how far the writes
    // to 2 have come. It is asked after the first pass and then kept, which marks where the
    // runtime's output ends and the host's begins.
    for (int pass = 0; pass < 2; pass++, ours_end = ours_end ? ours_end : lseek(caught, 0, SEEK_CUR))
        for (const char *prefix : {"prefix", "", static_cast<const char *>(nullptr)}) {
            // Each library reads its own errno, and a call may change it, so both are set before
            // every message.
            crt_errno = errno = ERANGE;
            if (pass == 0)
                crt_perror(prefix);
            else
                perror(prefix);
            crt_errno = errno = 12345;
            if (pass == 0)
                crt_perror("x");
            else
                perror("x");
        }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(caught);
    std::string both = slurp("crt_err");
    // These two local names hide the stream tables of the same names.
    std::string ours = both.substr(0, static_cast<size_t>(ours_end)),
                host = both.substr(static_cast<size_t>(ours_end));
    ours.erase(std::remove(ours.begin(), ours.end(), '\r'), ours.end()); // a text stream's CR LF
    if (ours != host)
        fail(__LINE__, "perror", ours.c_str(), host.c_str());
    remove("crt_err");
}

// Names: remove and rename as the host's, but that a rename never replaces
// a file (DOS refuses it); the table of streams has room for three files.
void test_stream_names() {
    spill("crt_n1", "1");
    spill("crt_n2", "2");
    if (crt_rename("crt_n1", "crt_n2") != -1 || slurp("crt_n2") != "2")
        fail(__LINE__, "rename over a file", "replaced", "refused");
    if (crt_rename("crt_n1", "crt_n3") != 0 || slurp("crt_n3") != "1" || access("crt_n1", F_OK) == 0)
        fail(__LINE__, "rename", "not moved", "moved");
    if (crt_rename("crt_none", "crt_n4") != -1 || crt_remove("crt_none") != -1)
        fail(__LINE__, "rename/remove of no file", "0", "-1");
    if (crt_remove("crt_n2") != 0 || access("crt_n2", F_OK) == 0)
        fail(__LINE__, "remove", "kept", "removed");
    CFILE *open[4];
    for (int i = 0; i < 4; i++)
        open[i] = crt_fopen("crt_n3", "r");
    // The first three must open and the fourth must be refused with null. Closing one stream then
    // has to free its place in the table for another file.
    if (!open[0] || !open[1] || !open[2] || open[3])
        fail(__LINE__, "fopen of a fourth file", open[3] ? "a stream" : "some failed", "three streams");
    crt_fclose(open[1]);
    open[1] = crt_fopen("crt_n3", "r");
    if (!open[1])
        fail(__LINE__, "fopen after an fclose", "null", "a stream");
    for (int i = 0; i < 3; i++)
        if (open[i])
            crt_fclose(open[i]);
    remove("crt_n3");
}

} // namespace

// ---- The heap ---------------------------------------------------------------

// The heap grows into this arena, as into the DOS memory block.
alignas(16) static unsigned char arena[1 << 20];
// Offset of the first byte not yet handed out. It only grows: memory the heap has taken is reused
// by the heap itself and never returned here.
static size_t arena_used, arena_limit = sizeof arena;

// Successive calls return adjacent pieces, which lets the heap join a new piece to its end. The
// test subtracts because arena_used + n could wrap around for a huge n and seem to fit; arena_used
// never exceeds the limit, so the difference can't go below zero.
extern "C" void *crt___crt_sbrk(size_t n) {
    if (n > arena_limit - arena_used)
        return nullptr;
    void *old = arena + arena_used;
    arena_used += n;
    return old;
}

// Defined by the runtime's heap; test_heap reads it before and after a series of calls to measure
// their work.
extern "C" unsigned long crt_heap_looks;

namespace {

// A live allocation of the random test: each of its n bytes holds fill, so a foreign write shows
// unless it happens to store the same value.
struct Block {
    unsigned char *p;
    size_t n;
    unsigned char fill;
};

// Finds damage by looking for a byte that isn't fill; a block of size 0 is intact by definition.
bool intact(const Block &b) {
    for (size_t i = 0; i < b.n; i++)
        if (b.p[i] != b.fill)
            return false;
    return true;
}

void test_heap() {
    // A table grown step by step at the heap's end, with a small block
    // allocated and freed after each step (the heap's free end, too), grows
    // in place: the heap ends up little larger than the table. (First, while
    // the heap is new.)
    {
        size_t start = arena_used;
        void *table = crt_malloc(760);
        for (size_t n = 1520; n <= 40 * 760; n += 760) {
            table = crt_realloc(table, n);
            void *q = crt_malloc(16);
            crt_free(q);
            if (!table)
                break;
        }
        // The limit is 30400 + 1024 = 31424 bytes. Copying in the last step alone would need the
        // old and the new table at once, 39 * 760 + 40 * 760 = 60040 bytes.
        if (!table || arena_used - start > 40 * 760 + 1024)
            fail(__LINE__, "table grown at the heap's end", table ? "copied along" : "null",
                 "grown in place");
        crt_free(table);
    }

    // The cost of malloc and free does not grow with the blocks in use, nor
    // with free blocks of other sizes: the blocks each call looks at stay
    // few with 100 blocks in use and with 10000.
    {
        std::vector<void *> held;
        for (size_t in_use : {size_t(100), size_t(10000)}) {
            // The second round keeps the entries of the first and fills the list up to 10000.
            while (held.size() < in_use)
                held.push_back(crt_malloc(24));
            for (size_t i = held.size() / 2; i < held.size(); i += 2) { // holes too small for what follows
                crt_free(held[i]);
                held[i] = crt_malloc(24);
            }
            // Frees every fourth entry of the upper half. The neighbours stay in use, so the holes
            // can't merge and remain too small for the requests of 40 bytes.
            for (size_t i = held.size() / 2 + 1; i < held.size(); i += 4) {
                crt_free(held[i]);
                held[i] = nullptr;
            }
            unsigned long before = crt_heap_looks;
            for (int k = 0; k < 100; k++) {
                void *a = crt_malloc(40), *b = crt_malloc(24);
                crt_free(a);
                crt_free(b);
            }
            // 400 is 100 rounds of two mallocs and two frees. The division rounds down, so the
            // test fails from 17 * 400 = 6800 looks on.
            unsigned long per_call = (crt_heap_looks - before) / 400;
            if (per_call > 16) {
                char got[48];
                snprintf(got, sizeof got, "%lu blocks looked at per call", per_call);
                fail(__LINE__, in_use == 100 ? "malloc, 100 blocks in use" : "malloc, 10000 blocks in use",
                     got, "at most 16");
            }
        }
        // Some entries are null by now, which free must accept.
        for (void *p : held)
            crt_free(p);
    }

    // When the heap is full, a free block that fits is found however far
    // down its class's list it is: here behind 20 of the class too small
    // (sizes of one class, 128 to 255 bytes, on the host).
    {
        void *fits = crt_malloc(230), *small[20], *walls[21];
        walls[0] = crt_malloc(8);
        for (int i = 0; i < 20; i++) {
            small[i] = crt_malloc(150);
            walls[i + 1] = crt_malloc(8); // keeps the free blocks apart
        }
        std::vector<void *> rest; // the rest of the arena, taken
        // Takes blocks of each size until there are none, then halves the size down to 8 bytes.
        // Afterwards nothing is left but the blocks freed next.
        for (size_t n = sizeof arena; n >= 8; n /= 2)
            while (void *q = crt_malloc(n))
                rest.push_back(q);
        // Freed before the small ones, so that those come in front of it when the list starts with
        // the block freed last. Merged neighbours would satisfy the 200 bytes as well, which is
        // why the walls must still be in use.
        crt_free(fits);
        for (void *q : small)
            crt_free(q);
        void *p = crt_malloc(200);
        if (p != fits)
            fail(__LINE__, "malloc with the heap full", p ? "another block" : "null",
                 "the free block that fits");
        crt_free(p);
        for (void *q : walls)
            crt_free(q);
        for (void *q : rest)
            crt_free(q);
    }

    // Random allocations, reallocations and frees: contents survive, blocks
    // never overlap, payloads are 8-byte aligned.
    std::mt19937 rng(7);
    std::vector<Block> live;
    for (int step = 0; step < 20000; step++) {
        // Out of ten values, 0 is calloc, 1 to 4 malloc, 5 and 6 realloc, and 7 to 9 free. With no
        // live block it is an allocation in any case, since the other branches pick a block by
        // rng() % live.size().
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            // Two out of three requests are below 200 bytes, the others below 9000, so small and
            // large blocks mix. The size 0 occurs as well.
            size_t n = rng() % 3 ? rng() % 200 : rng() % 9000;
            auto *p = static_cast<unsigned char *>(op == 0 ? crt_calloc(n, 1) : crt_malloc(n));
            if (!p)
                continue; // the arena is full for now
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
                // A realloc that fails must leave the old block as it was, and it stays in the
                // list. This reads the old block after any null, so a size of 0 must not free the
                // block and return null.
                if (!intact(live[i]))
                    fail(__LINE__, "failed realloc", "changed", "kept");
                continue;
            }
            // Only the bytes that both sizes share have to survive; the part added by growing is
            // undefined until it is filled below.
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
            // The last block takes the freed one's place, as the order of the list doesn't matter.
            // This also works when the freed block is the last one itself.
            live[i] = live.back();
            live.pop_back();
        }
        // A damaged heap would report in nearly every step. The count includes failures of earlier
        // tests, and the return skips the remaining heap checks.
        if (failures > 5)
            return;
    }
    for (const Block &b : live) {
        if (!intact(b))
            fail(__LINE__, "block at the end", "overwritten", "intact");
        crt_free(b.p);
    }

    // Everything freed merges again: one block of almost the whole arena fits.
    size_t big = arena_limit - 4096;
    void *p = crt_malloc(big);
    if (!p)
        fail(__LINE__, "malloc after freeing all", "null", "a block");
    crt_free(p);

    // Exhaustion gives null, never a block past the end.
    if (crt_malloc(arena_limit) != nullptr)
        fail(__LINE__, "malloc beyond the heap", "a block", "null");
    // The product wraps around in size_t, so calloc must check the multiplication itself.
    if (crt_calloc(SIZE_MAX / 2, 4) != nullptr)
        fail(__LINE__, "calloc overflowing", "a block", "null");
    // Adding a header or rounding up would wrap this size around to a small number, which would
    // then seem to fit.
    if (crt_malloc(SIZE_MAX - 4) != nullptr)
        fail(__LINE__, "malloc near SIZE_MAX", "a block", "null");
    crt_free(nullptr);
}

} // namespace

// Two places in the order matter: test_rand must be the first to use the runtime's generator, and
// the stream tests need the scratch folder as the current one. A failed check doesn't stop the
// run, but a missing folder ends it at once with status 1.
int main() {
    test_format();
    test_size_cases();
    test_int64_helpers();
    test_scan_ints();
    test_scan_mixed();
    test_strings();
    test_string_more();
    test_stdlib_more();
    test_time();
    test_ctype();
    test_sort();
    test_rand();
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // six X.
    char dir[] = "/tmp/crt_runtime_XXXXXX"; // the stream tests' files
    // The stream tests use plain relative names, so the folder has to be the current one before
    // they start.
    if (!mkdtemp(dir) || chdir(dir)) {
        printf("FAIL: no scratch folder\n");
        return 1;
    }
    test_stream_binary();
    test_stream_text();
    test_stream_scan();
    test_stream_full();
    test_stream_names();
    test_stream_buffering();
    // rmdir removes only an empty folder, so each stream test has to delete its own files.
    rmdir(dir);
    test_heap();
    if (failures) {
        printf("%d failures\n", failures);
        return 1;
    }
    printf("runtime: all checks passed\n");
    return 0;
}
