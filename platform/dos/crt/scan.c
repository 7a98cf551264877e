/* scan.c - formatted input of the DOS C runtime, from a string or a stream:
   white space, literal characters, and the conversions d i u x X o p c s [
   n %, with * and a width, and the sizes hh h l ll z j t. Input is read one
   character ahead; a stream gets the character back that ended the input. */
#include "names.h"

#include <limits.h>
#include <stdint.h>

#include "../include/stdio.h"

/* Matches a format against characters pulled through a next() callback and stores what converts.
   The string entry points supply next_char, the stream ones next_stream, and both kinds end in
   vscan, which walks the format and hands numbers to scan_number. Input goes through peek and
   take, which work on the one static pointer vscan sets at its start. The character that ends a
   field stays in ahead for the next directive, and vfscanf returns a leftover one to its stream. */
static int is_space(int c) {
    /* The cast turns anything below tab, EOF included, into a huge value, so one comparison covers
       the five codes from tab (9) to carriage return (13). */
    return c == ' ' || (unsigned)(c - '\t') < 5u;
}

static int digit_of(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    /* Setting bit 5 folds upper case to lower: 'F' is 70, 70 | 32 is 102 ('f'), giving 15. The
       final 99 is above every base, so a non-digit ends the caller's digit loop. */
    c |= 32;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return 99;
}

/* The input: next() gives its characters, EOF at the end. */
struct in {
    int (*next)(void *ctx);
    void *ctx;
    int ahead; /* the character looked at, or NONE when not yet read */
    int taken; /* characters used */
};

/* Must differ from whatever next() can return, EOF too: a remembered EOF then stays in ahead and
   the source is not asked again. */
enum { NONE = -2 };

/* The input being scanned: scanning never nests (reading calls no scanner). */
static struct in *in;

static __attribute__((noinline)) int peek(void) {
    if (in->ahead == NONE)
        in->ahead = in->next(in->ctx);
    return in->ahead;
}

static __attribute__((noinline)) int take(void) {
    int c = peek();
    in->ahead = NONE;
    in->taken++;
    return c;
}

static __attribute__((noinline)) void skip_space(void) {
    while (is_space(peek()))
        take();
}

/* Reads a number of at most limit characters: a sign, the base's prefix
   and its digits, converted as strtoll (signed) or strtoull convert them.
   Returns 0 when no digit came. */
static int scan_number(int limit, int base, int is_signed, unsigned long long *out) {
    int n = 0, neg = 0, digits = 0, overflow = 0;
    unsigned long long v = 0;
    /* The sign counts toward the limit: %1d on "-5" uses up the minus, has no room for a digit and
       fails. */
    if (n < limit && (peek() == '-' || peek() == '+')) {
        neg = take() == '-';
        n++;
    }
    /* The leading zero is itself a digit, so a lone "0" converts. With base 0 it selects octal
       unless x follows: "017" gives 15, "0x1F" gives 31. */
    if (n < limit && (base == 0 || base == 16) && peek() == '0') {
        take();
        n++;
        digits = 1;
        if (n < limit && (peek() | 32) == 'x') {
            take();
            n++;
            base = 16;
        } else if (base == 0)
            base = 8;
    }
    if (base == 0)
        base = 10;
    /* The largest value a digit may still follow (bases 8, 10 and 16). */
    unsigned long long most = base == 10 ? ULLONG_MAX / 10 : ULLONG_MAX >> (base == 8 ? 3 : 4);
    int last = base == 10 ? 5 : base - 1;
    for (; n < limit; n++) {
        int d = digit_of(peek());
        if (d >= base)
            break;
        take();
        digits = 1;
        /* Tested before the multiplication, which would wrap. In base 10, most is
           1844674407370955161; after it a 5 still fits, while a 6 would make 2^64. Later digits
           are still taken from the input. */
        if (v > most || (v == most && d > last))
            overflow = 1;
        v = v * (unsigned)base + (unsigned)d;
    }
    if (!digits)
        return 0;
    /* Overflow clamps at 64 bits. A minus in an unsigned conversion negates modulo 2^64, so "-1"
       gives ULLONG_MAX. The signed minimum's magnitude is one above LLONG_MAX, hence the added
       neg. */
    if (!is_signed)
        *out = overflow ? ULLONG_MAX : neg ? 0ull - v : v;
    else if (overflow || v > (unsigned long long)LLONG_MAX + (unsigned)neg)
        *out = neg ? (unsigned long long)LLONG_MIN : (unsigned long long)LLONG_MAX;
    else
        *out = neg ? 0ull - v : v;
    return 1;
}

static int vscan(struct in *input, const char *fmt, va_list args) {
    in = input;
    va_list ap;
    va_copy(ap, args);
    int assigned = 0, any = 0;
    while (*fmt) {
        if (is_space((unsigned char)*fmt)) {
            while (is_space((unsigned char)*fmt))
                fmt++;
            skip_space();
            continue;
        }
        if (*fmt != '%' || fmt[1] == '%') {
            if (*fmt == '%') {
                fmt++;
                skip_space();
            }
            if (peek() != (unsigned char)*fmt) {
                if (peek() == EOF && !any)
                    assigned = EOF;
                break;
            }
            take();
            fmt++;
            continue;
        }
        fmt++;
        int skip = 0, width = 0, size;
        if (*fmt == '*') {
            skip = 1;
            fmt++;
        }
        while (*fmt >= '0' && *fmt <= '9')
            width = width * 10 + (*fmt++ - '0');
        fmt = __crt_int_size(fmt, &size);
        char conv = *fmt++;
        /* Handled before the end-of-input test, so %n still stores its count after the last
           character; it doesn't add to the result. */
        if (conv == 'n') {
            if (!skip)
                __crt_int_store(va_arg(ap, void *), size, (unsigned long long)in->taken);
            continue;
        }
        if (conv != 'c' && conv != '[')
            skip_space();
        if (peek() == EOF) {
            if (!any)
                assigned = EOF;
            break;
        }
        any = 1;
        if (conv == 'c') {
            if (!width)
                width = 1;
            char *d = skip ? 0 : va_arg(ap, char *);
            for (; width > 0 && peek() != EOF; width--) {
                int c = take();
                if (d)
                    *d++ = (char)c;
            }
            if (width)
                break;
            if (d)
                assigned++;
            continue;
        }
        if (conv == 's' || conv == '[') {
            unsigned char set[32] = {0};
            int invert = 0;
            if (conv == '[') {
                if (*fmt == '^') {
                    invert = 1;
                    fmt++;
                }
                if (*fmt == ']') {
                    set[']' / 8] |= 1 << (']' % 8);
                    fmt++;
                }
                for (; *fmt && *fmt != ']'; fmt++) {
                    unsigned char a = (unsigned char)*fmt;
                    if (fmt[1] == '-' && fmt[2] && fmt[2] != ']') {
                        /* c is wider than a byte, so a range ending at 255 still terminates. The
                           member 'a' (97) is bit 1 of set[12]. */
                        for (unsigned c = a; c <= (unsigned char)fmt[2]; c++)
                            set[c / 8] |= 1 << (c % 8);
                        fmt += 2;
                    } else
                        set[a / 8] |= 1 << (a % 8);
                }
                if (*fmt)
                    fmt++;
            }
            char *d = skip ? 0 : va_arg(ap, char *);
            int n = 0;
            for (; !width || n < width; n++) {
                int c = peek();
                /* A set bit equal to invert ends the field: for [^,] the comma's bit and invert
                   are both 1, so the comma stops it and other characters pass. */
                if (c == EOF || (conv == 's' ? is_space(c) : ((set[c / 8] >> (c % 8)) & 1) == invert))
                    break;
                take();
                if (d)
                    *d++ = (char)c;
            }
            if (n == 0)
                break;
            if (d) {
                *d = '\0';
                assigned++;
            }
            continue;
        }
        int base = conv == 'x' || conv == 'X' || conv == 'p' ? 16 : conv == 'o' ? 8 : conv == 'i' ? 0 : 10;
        /* A format ending in % also gets no further than this (conv is 0), so fmt, by then past
           the terminator, isn't read again. */
        if (base == 10 && conv != 'd' && conv != 'u')
            break; /* not a conversion this runtime knows */
        unsigned long long v;
        if (!scan_number(width ? width : INT_MAX, base, conv == 'd' || conv == 'i', &v))
            break;
        if (!skip) {
            if (conv == 'p')
                *va_arg(ap, void **) = (void *)(uintptr_t)v;
            else
                __crt_int_store(va_arg(ap, void *), size, v);
            assigned++;
        }
    }
    va_end(ap);
    return assigned;
}

static int next_char(void *ctx) {
    const char **s = (const char **)ctx;
    return **s ? (unsigned char)*(*s)++ : EOF;
}

int vsscanf(const char *s, const char *fmt, va_list ap) {
    struct in in = {next_char, &s, NONE, 0};
    return vscan(&in, fmt, ap);
}

int sscanf(const char *s, const char *fmt, ...) {
    struct in in = {next_char, &s, NONE, 0};
    va_list ap;
    va_start(ap, fmt);
    int r = vscan(&in, fmt, ap);
    va_end(ap);
    return r;
}

static int next_stream(void *ctx) {
    return fgetc((FILE *)ctx);
}

int vfscanf(FILE *f, const char *fmt, va_list ap) {
    struct in in = {next_stream, f, NONE, 0};
    int r = vscan(&in, fmt, ap);
    /* The scan may have looked one character too far: after %d on "12a" the a goes back, and the
       next read gets it. */
    if (in.ahead != NONE && in.ahead != EOF)
        ungetc(in.ahead, f);
    return r;
}

int fscanf(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vfscanf(f, fmt, ap);
    va_end(ap);
    return r;
}

int vscanf(const char *fmt, va_list ap) {
    return vfscanf(stdin, fmt, ap);
}

int scanf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vfscanf(stdin, fmt, ap);
    va_end(ap);
    return r;
}
