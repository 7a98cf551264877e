// runtime_cases.h - cases of the C runtime whose answers C fixes, so that
// they hold for the host's C library and for the DOS runtime alike: the
// integer size modifiers (hh h l ll j z t) with every conversion they apply
// to, in formatted output and input, %n at every size included. The host
// test runs them against the host's C library and the runtime built on the
// host; the seam test runs them in DOSBox. Each value is one that every
// platform's types hold.
#pragma once

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace runtime_cases {

// The functions under test.
struct Lib {
    int (*snprintf)(char *buf, size_t n, const char *fmt, ...);
    int (*sscanf)(const char *s, const char *fmt, ...);
};

// The type an argument is passed as (hh and h values travel as int).
enum Arg { A_INT, A_UINT, A_LONG, A_ULONG, A_LLONG, A_ULLONG, A_INTMAX, A_UINTMAX, A_SIZE, A_PTRDIFF };

// The object a size modifier stores into (%n and input): its bytes.
enum Size { Z_HH, Z_H, Z_NONE, Z_L, Z_LL, Z_J, Z_Z, Z_T };

inline size_t size_bytes(Size z) {
    switch (z) {
    case Z_HH:
        return sizeof(signed char);
    case Z_H:
        return sizeof(short);
    case Z_NONE:
        return sizeof(int);
    case Z_L:
        return sizeof(long);
    case Z_LL:
        return sizeof(long long);
    case Z_J:
        return sizeof(intmax_t);
    case Z_Z:
        return sizeof(size_t);
    case Z_T:
        return sizeof(ptrdiff_t);
    }
    return 0;
}

// Output: the format takes the value, then the int 33 (which shows whether
// the value took as many bytes of the arguments as it should).
struct Out {
    const char *fmt;
    Arg arg;
    uint64_t value;
    const char *want;
};

const uint64_t kMin64 = UINT64_C(1) << 63;

const Out kOut[] = {
    {"%hhd %d", A_INT, 300, "44 33"},
    {"%hhd %d", A_INT, 255, "-1 33"},
    {"%hhi %d", A_INT, 128, "-128 33"},
    {"%hhu %d", A_INT, uint64_t(-1), "255 33"},
    {"%hhx %d", A_INT, 0x1ff, "ff 33"},
    {"%hhX %d", A_INT, 0xab, "AB 33"},
    {"%hho %d", A_INT, 0777, "377 33"},
    {"%hd %d", A_INT, 70000, "4464 33"},
    {"%hi %d", A_INT, 32768, "-32768 33"},
    {"%hu %d", A_INT, uint64_t(-1), "65535 33"},
    {"%hx %d", A_INT, 0x12345, "2345 33"},
    {"%hX %d", A_INT, 0xbeef, "BEEF 33"},
    {"%ho %d", A_INT, uint64_t(-1), "177777 33"},
    {"%d %d", A_INT, uint64_t(INT32_MIN), "-2147483648 33"},
    {"%u %d", A_UINT, 4294967295u, "4294967295 33"},
    {"%i %d", A_INT, 2147483647, "2147483647 33"},
    {"%x %d", A_UINT, 0xdeadbeef, "deadbeef 33"},
    {"%X %d", A_UINT, 0xdeadbeef, "DEADBEEF 33"},
    {"%o %d", A_UINT, 4294967295u, "37777777777 33"},
    {"%ld %d", A_LONG, uint64_t(INT32_MIN), "-2147483648 33"},
    {"%li %d", A_LONG, 2147483647, "2147483647 33"},
    {"%lu %d", A_ULONG, 4294967295u, "4294967295 33"},
    {"%lx %d", A_ULONG, 0xdeadbeef, "deadbeef 33"},
    {"%lX %d", A_ULONG, 0xdeadbeef, "DEADBEEF 33"},
    {"%lo %d", A_ULONG, 4294967295u, "37777777777 33"},
    {"%lld %d", A_LLONG, kMin64, "-9223372036854775808 33"},
    {"%lld %d", A_LLONG, INT64_MAX, "9223372036854775807 33"},
    {"%lli %d", A_LLONG, uint64_t(-4294967296), "-4294967296 33"},
    {"%llu %d", A_ULLONG, UINT64_MAX, "18446744073709551615 33"},
    {"%llu %d", A_ULLONG, 4294967296, "4294967296 33"},
    {"%llx %d", A_ULLONG, UINT64_C(0x123456789abcdef0), "123456789abcdef0 33"},
    {"%llX %d", A_ULLONG, UINT64_C(0xfedcba9876543210), "FEDCBA9876543210 33"},
    {"%llo %d", A_ULLONG, UINT64_MAX, "1777777777777777777777 33"},
    {"%jd %d", A_INTMAX, kMin64, "-9223372036854775808 33"},
    {"%ji %d", A_INTMAX, uint64_t(-12345678901), "-12345678901 33"},
    {"%ju %d", A_UINTMAX, 12345671, "12345671 33"},
    {"%ju %d", A_UINTMAX, UINT64_MAX, "18446744073709551615 33"},
    {"%jx %d", A_UINTMAX, UINT64_C(0x100000000), "100000000 33"},
    {"%jX %d", A_UINTMAX, UINT64_C(0xabcdef012), "ABCDEF012 33"},
    {"%jo %d", A_UINTMAX, UINT64_C(01000000000000), "1000000000000 33"},
    {"%zd %d", A_SIZE, uint64_t(-5), "-5 33"},
    {"%zi %d", A_SIZE, 2147483647, "2147483647 33"},
    {"%zu %d", A_SIZE, 4294967295u, "4294967295 33"},
    {"%zx %d", A_SIZE, 0xabcdef, "abcdef 33"},
    {"%zX %d", A_SIZE, 0xabcdef, "ABCDEF 33"},
    {"%zo %d", A_SIZE, 8, "10 33"},
    {"%td %d", A_PTRDIFF, uint64_t(-5), "-5 33"},
    {"%ti %d", A_PTRDIFF, uint64_t(INT32_MIN), "-2147483648 33"},
    {"%tu %d", A_PTRDIFF, 123, "123 33"},
    {"%tx %d", A_PTRDIFF, 255, "ff 33"},
    {"%tX %d", A_PTRDIFF, 255, "FF 33"},
    {"%to %d", A_PTRDIFF, 9, "11 33"},
    // Flags, width and precision with the wide sizes.
    {"[%+.3lld] %d", A_LLONG, 7, "[+007] 33"},
    {"[%-22lld] %d", A_LLONG, kMin64, "[-9223372036854775808  ] 33"},
    {"[%025jd] %d", A_INTMAX, uint64_t(-4294967297), "[-000000000000004294967297] 33"},
    {"[%#llx] %d", A_ULLONG, UINT64_C(0xffffffffff), "[0xffffffffff] 33"},
    {"[%#llo] %d", A_ULLONG, UINT64_C(0x8000000000), "[010000000000000] 33"},
    {"[% jd] %d", A_INTMAX, UINT64_C(5000000000), "[ 5000000000] 33"},
    {"[%.0lld] %d", A_LLONG, 0, "[] 33"},
    {"[%5.0jd] %d", A_INTMAX, 0, "[     ] 33"},
    {"%" PRId64 " %d", A_LLONG, uint64_t(-1), "-1 33"},
    {"%" PRIu64 " %d", A_ULLONG, UINT64_C(10000000000000000000), "10000000000000000000 33"},
    {"%" PRIx64 " %d", A_ULLONG, UINT64_C(0xcafe0000babe), "cafe0000babe 33"},
};

// %n, output and input: the count goes into the object of the size, and
// into none of the bytes beside it.
struct Count {
    const char *out_fmt, *in_fmt;
    Size size;
};

const Count kCount[] = {
    {"abc%hhn%d", "abc%hhn %d", Z_HH}, {"abc%hn%d", "abc%hn %d", Z_H},    {"abc%n%d", "abc%n %d", Z_NONE},
    {"abc%ln%d", "abc%ln %d", Z_L},    {"abc%lln%d", "abc%lln %d", Z_LL}, {"abc%jn%d", "abc%jn %d", Z_J},
    {"abc%zn%d", "abc%zn %d", Z_Z},    {"abc%tn%d", "abc%tn %d", Z_T},
};

// Input: the format reads into an object of the size, then an int (33).
struct In {
    const char *input, *fmt;
    Size size;
    uint64_t want;
};

const In kIn[] = {
    {"-128 33", "%hhd %d", Z_HH, uint64_t(-128)},
    {"127 33", "%hhi %d", Z_HH, 127},
    {"255 33", "%hhu %d", Z_HH, 255},
    {"7f 33", "%hhx %d", Z_HH, 0x7f},
    {"FE 33", "%hhX %d", Z_HH, 0xfe},
    {"377 33", "%hho %d", Z_HH, 0377},
    {"-32768 33", "%hd %d", Z_H, uint64_t(-32768)},
    {"-0x8000 33", "%hi %d", Z_H, uint64_t(-32768)},
    {"65535 33", "%hu %d", Z_H, 65535},
    {"ffff 33", "%hx %d", Z_H, 0xffff},
    {"0XABCD 33", "%hX %d", Z_H, 0xabcd},
    {"177777 33", "%ho %d", Z_H, 0xffff},
    {"-2147483648 33", "%d %d", Z_NONE, uint64_t(INT32_MIN)},
    {"017 33", "%i %d", Z_NONE, 15},
    {"4294967295 33", "%u %d", Z_NONE, 4294967295u},
    {"deadbeef 33", "%x %d", Z_NONE, 0xdeadbeef},
    {"DEADBEEF 33", "%X %d", Z_NONE, 0xdeadbeef},
    {"37777777777 33", "%o %d", Z_NONE, 4294967295u},
    {"-2147483648 33", "%ld %d", Z_L, uint64_t(INT32_MIN)},
    {"0x7fffffff 33", "%li %d", Z_L, 0x7fffffff},
    {"4294967295 33", "%lu %d", Z_L, 4294967295u},
    {"DEADBEEF 33", "%lx %d", Z_L, 0xdeadbeef},
    {"0xdeadbeef 33", "%lX %d", Z_L, 0xdeadbeef},
    {"37777777777 33", "%lo %d", Z_L, 4294967295u},
    {"-9223372036854775808 33", "%lld %d", Z_LL, kMin64},
    {"9223372036854775807 33", "%lld %d", Z_LL, INT64_MAX},
    {"-0x8000000000000000 33", "%lli %d", Z_LL, kMin64},
    {"18446744073709551615 33", "%llu %d", Z_LL, UINT64_MAX},
    {"4294967296 33", "%llu %d", Z_LL, UINT64_C(4294967296)},
    {"123456789abcdef0 33", "%llx %d", Z_LL, UINT64_C(0x123456789abcdef0)},
    {"0X123456789ABCDEF0 33", "%llX %d", Z_LL, UINT64_C(0x123456789abcdef0)},
    {"1777777777777777777777 33", "%llo %d", Z_LL, UINT64_MAX},
    {"-9223372036854775807 33", "%jd %d", Z_J, uint64_t(-INT64_MAX)},
    {"010000000000 33", "%ji %d", Z_J, UINT64_C(010000000000)},
    {"12345671 33", "%ju %d", Z_J, 12345671},
    {"ffffffffffffffff 33", "%jx %d", Z_J, UINT64_MAX},
    {"FEDCBA9876543210 33", "%jX %d", Z_J, UINT64_C(0xfedcba9876543210)},
    {"1000000000000 33", "%jo %d", Z_J, UINT64_C(01000000000000)},
    {"-5 33", "%zd %d", Z_Z, uint64_t(-5)},
    {"0x10 33", "%zi %d", Z_Z, 16},
    {"4294967295 33", "%zu %d", Z_Z, 4294967295u},
    {"abcdef 33", "%zx %d", Z_Z, 0xabcdef},
    {"ABCDEF 33", "%zX %d", Z_Z, 0xabcdef},
    {"17 33", "%zo %d", Z_Z, 15},
    {"-5 33", "%td %d", Z_T, uint64_t(-5)},
    {"-0x10 33", "%ti %d", Z_T, uint64_t(-16)},
    {"123 33", "%tu %d", Z_T, 123},
    {"ff 33", "%tx %d", Z_T, 255},
    {"FF 33", "%tX %d", Z_T, 255},
    {"17 33", "%to %d", Z_T, 15},
    // A width with a wide size, and a value over 32 bits in pieces.
    {"1234533", "%5lld%d", Z_LL, 12345},
    {"+4294967297 33", "%jd %d", Z_J, UINT64_C(4294967297)},
};

// Reports a failure: what was tried, what came and what C says.
using Report = void (*)(const char *what, const char *got, const char *want);

inline int format_one(const Lib &lib, char *buf, size_t n, const Out &c) {
    switch (c.arg) {
    case A_INT:
        return lib.snprintf(buf, n, c.fmt, int(c.value), 33);
    case A_UINT:
        return lib.snprintf(buf, n, c.fmt, unsigned(c.value), 33);
    case A_LONG:
        return lib.snprintf(buf, n, c.fmt, long(c.value), 33);
    case A_ULONG:
        return lib.snprintf(buf, n, c.fmt, static_cast<unsigned long>(c.value), 33);
    case A_LLONG:
        return lib.snprintf(buf, n, c.fmt, static_cast<long long>(c.value), 33);
    case A_ULLONG:
        return lib.snprintf(buf, n, c.fmt, static_cast<unsigned long long>(c.value), 33);
    case A_INTMAX:
        return lib.snprintf(buf, n, c.fmt, static_cast<intmax_t>(c.value), 33);
    case A_UINTMAX:
        return lib.snprintf(buf, n, c.fmt, static_cast<uintmax_t>(c.value), 33);
    case A_SIZE:
        return lib.snprintf(buf, n, c.fmt, static_cast<size_t>(c.value), 33);
    case A_PTRDIFF:
        return lib.snprintf(buf, n, c.fmt, static_cast<ptrdiff_t>(c.value), 33);
    }
    return -1;
}

// Guarded room for one object: 8 bytes either side, all 0xAA before.
struct Guarded {
    alignas(8) unsigned char bytes[32];
    void *object() { return bytes + 8; }
    // The bytes as they should be when value went into an object of size z.
    static Guarded holding(Size z, uint64_t value) {
        Guarded g;
        memset(g.bytes, 0xaa, sizeof g.bytes);
        for (size_t i = 0; i < size_bytes(z); i++)
            g.bytes[8 + i] = static_cast<unsigned char>(value >> (8 * i));
        return g;
    }
};

inline void show_bytes(char *out, size_t room, const Guarded &g, Size z) {
    size_t used = 0;
    out[0] = '\0';
    for (size_t i = 6; i < 8 + size_bytes(z) + 2 && used + 3 < room; i++)
        used += static_cast<size_t>(snprintf(out + used, room - used, "%02x", g.bytes[i]));
}

// Runs every case through lib; returns the number that failed.
inline int run(const Lib &lib, Report report) {
    int failed = 0;
    char what[96], got[80], want[80];
    for (const Out &c : kOut) {
        char buf[64];
        memset(buf, '#', sizeof buf);
        int r = format_one(lib, buf, sizeof buf, c);
        if (r != static_cast<int>(strlen(c.want)) || strcmp(buf, c.want) != 0) {
            snprintf(what, sizeof what, "snprintf \"%s\" (returned %d)", c.fmt, r);
            report(what, buf, c.want);
            failed++;
        }
    }
    for (const Count &c : kCount) {
        Guarded want_bytes = Guarded::holding(c.size, 3);
        for (int input = 0; input < 2; input++) {
            Guarded g = Guarded::holding(c.size, UINT64_C(0xaaaaaaaaaaaaaaaa));
            char buf[16] = "";
            int v = 0, r;
            if (input) {
                r = lib.sscanf("abc 33", c.in_fmt, g.object(), &v);
            } else {
                r = lib.snprintf(buf, sizeof buf, c.out_fmt, g.object(), 33);
                v = strcmp(buf, "abc33") ? -1 : 33;
            }
            if (r != (input ? 1 : 5) || v != 33 || memcmp(g.bytes, want_bytes.bytes, sizeof g.bytes) != 0) {
                snprintf(what, sizeof what, "%s \"%s\" (returned %d, then %d)", input ? "sscanf" : "snprintf",
                         input ? c.in_fmt : c.out_fmt, r, v);
                show_bytes(got, sizeof got, g, c.size);
                show_bytes(want, sizeof want, want_bytes, c.size);
                report(what, got, want);
                failed++;
            }
        }
    }
    for (const In &c : kIn) {
        Guarded g = Guarded::holding(c.size, UINT64_C(0xaaaaaaaaaaaaaaaa));
        Guarded want_bytes = Guarded::holding(c.size, c.want);
        int v = 0;
        int r = lib.sscanf(c.input, c.fmt, g.object(), &v);
        if (r != 2 || v != 33 || memcmp(g.bytes, want_bytes.bytes, sizeof g.bytes) != 0) {
            snprintf(what, sizeof what, "sscanf(\"%s\", \"%s\") (returned %d, then %d)", c.input, c.fmt, r,
                     v);
            show_bytes(got, sizeof got, g, c.size);
            show_bytes(want, sizeof want, want_bytes, c.size);
            report(what, got, want);
            failed++;
        }
    }
    return failed;
}

} // namespace runtime_cases
