/* int64.c - the compiler's helper routines for 64-bit integers on the
   16-bit target: division and remainder, signed and unsigned, and shifts by
   a count known only at run time (which the smallest code calls rather
   than inlines). Built from 32-bit operations only, so that none of them
   calls another helper or itself. */
#include "names.h"

#include <stdint.h>

typedef union {
    unsigned long long v;
    struct {
        uint32_t lo, hi;
    } w; /* little-endian halves */
} u64;

/* n / d, with the remainder in *rem: shift and subtract, one bit of the
   quotient at a time; a divisor of 32 bits takes the high word at once. */
static unsigned long long udivmod(unsigned long long num, unsigned long long den, unsigned long long *rem) {
    u64 n = {num}, d = {den}, q = {0}, r = {0};
    if (!n.w.hi && !d.w.hi) {
        r.w.lo = n.w.lo % d.w.lo;
        q.w.lo = n.w.lo / d.w.lo;
        *rem = r.v;
        return q.v;
    }
    int bit = 63;
    uint32_t high = 0;
    if (!d.w.hi) { /* the high word's quotient in one division */
        high = n.w.hi / d.w.lo;
        r.w.lo = n.w.hi % d.w.lo;
        bit = 31;
    }
    for (; bit >= 0; bit--) {
        uint32_t carry = r.w.hi >> 31;
        r.w.hi = r.w.hi << 1 | r.w.lo >> 31;
        r.w.lo = r.w.lo << 1 | ((bit >= 32 ? n.w.hi >> (bit - 32) : n.w.lo >> bit) & 1);
        q.w.hi = q.w.hi << 1 | q.w.lo >> 31;
        q.w.lo <<= 1;
        if (carry || r.w.hi > d.w.hi || (r.w.hi == d.w.hi && r.w.lo >= d.w.lo)) {
            r.w.hi = r.w.hi - d.w.hi - (r.w.lo < d.w.lo);
            r.w.lo -= d.w.lo;
            q.w.lo |= 1;
        }
    }
    q.w.hi |= high;
    *rem = r.v;
    return q.v;
}

unsigned long long __udivdi3(unsigned long long n, unsigned long long d) {
    unsigned long long r;
    return udivmod(n, d, &r);
}

unsigned long long __umoddi3(unsigned long long n, unsigned long long d) {
    unsigned long long r;
    udivmod(n, d, &r);
    return r;
}

/* Magnitudes as unsigned values (the most negative one included). */
static unsigned long long magnitude(long long v) {
    return v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
}

long long __divdi3(long long n, long long d) {
    unsigned long long r, q = udivmod(magnitude(n), magnitude(d), &r);
    return (long long)((n < 0) != (d < 0) ? 0ull - q : q);
}

long long __moddi3(long long n, long long d) {
    unsigned long long r;
    udivmod(magnitude(n), magnitude(d), &r);
    return (long long)(n < 0 ? 0ull - r : r);
}

long long __ashldi3(long long a, int b) {
    u64 x = {(unsigned long long)a};
    if (b & 32) {
        x.w.hi = x.w.lo << (b & 31);
        x.w.lo = 0;
    } else if (b) {
        x.w.hi = x.w.hi << b | x.w.lo >> (32 - b);
        x.w.lo <<= b;
    }
    return (long long)x.v;
}

unsigned long long __lshrdi3(unsigned long long a, int b) {
    u64 x = {a};
    if (b & 32) {
        x.w.lo = x.w.hi >> (b & 31);
        x.w.hi = 0;
    } else if (b) {
        x.w.lo = x.w.lo >> b | x.w.hi << (32 - b);
        x.w.hi >>= b;
    }
    return x.v;
}

long long __ashrdi3(long long a, int b) {
    u64 x = {(unsigned long long)a};
    uint32_t sign = (uint32_t)(0 - (x.w.hi >> 31)); /* all ones when negative */
    if (b & 32) {
        x.w.lo = (uint32_t)((int32_t)x.w.hi >> (b & 31));
        x.w.hi = sign;
    } else if (b) {
        x.w.lo = x.w.lo >> b | x.w.hi << (32 - b);
        x.w.hi = (uint32_t)((int32_t)x.w.hi >> b);
    }
    return (long long)x.v;
}
