/* format.c - formatted output of the DOS C runtime: flags - + space # 0,
   width and precision (also *), the sizes hh h l ll z j t, and the
   conversions d i u o x X c s p n %. Values are formatted in 64 bits, in
   32-bit steps once they fit. */
#include "names.h"

#include <stdint.h>

/* Turns a printf format and its arguments into characters handed one at a time to a callback, so
   the same engine can serve any destination. The main loop parses one directive, reduces an
   integer to a magnitude and digits, and passes prefix, zeros and digits to a common routine that
   pads them to the width. The string functions at the end supply a callback that stores into a
   bounded buffer and drops what doesn't fit, while the count goes on. */
enum { F_LEFT = 1, F_PLUS = 2, F_SPACE = 4, F_ALT = 8, F_ZERO = 16 };

struct out {
    void (*put)(int c, void *ctx);
    void *ctx;
    /* Counts each character handed to put, including those put discards; it becomes the return
       value and what %n stores. */
    int count;
};

static void emit(struct out *o, int c, int n) {
    for (; n > 0; n--) {
        o->put(c, o->ctx);
        o->count++;
    }
}

static void emit_str(struct out *o, const char *s, int n) {
    for (; n > 0; n--) {
        o->put((unsigned char)*s++, o->ctx);
        o->count++;
    }
}

/* One converted field: prefix (sign or 0x), zeros, digits, padded to width. */
static void field(struct out *o, int flags, int width, const char *prefix, int plen, int zeros,
                  const char *body, int blen) {
    int len = plen + zeros + blen;
    /* Spaces go before the prefix but padding zeros after it: -42 in "%05d" gives "-0042". F_LEFT
       overrides F_ZERO. A field longer than its width makes the count negative, which emits
       nothing. */
    if (!(flags & F_LEFT) && !(flags & F_ZERO))
        emit(o, ' ', width - len);
    emit_str(o, prefix, plen);
    if (!(flags & F_LEFT) && (flags & F_ZERO))
        emit(o, '0', width - len);
    emit(o, '0', zeros);
    emit_str(o, body, blen);
    if (flags & F_LEFT)
        emit(o, ' ', width - len);
}

int __crt_vformat(void (*put)(int c, void *ctx), void *ctx, const char *fmt, va_list args) {
    struct out o = {put, ctx, 0};
    va_list ap;
    /* Arguments are drawn from a local copy, whose address the integer helper needs to advance it. */
    va_copy(ap, args);
    /* The longest number, 64 bits in octal, takes 22 digits. Precision zeros are emitted
       separately and never stored here. */
    char buf[24];
    while (*fmt) {
        if (*fmt != '%') {
            emit(&o, (unsigned char)*fmt++, 1);
            continue;
        }
        const char *directive = fmt++;
        int flags = 0, width = 0, prec = -1;
        for (;; fmt++) {
            if (*fmt == '-')
                flags |= F_LEFT;
            else if (*fmt == '+')
                flags |= F_PLUS;
            else if (*fmt == ' ')
                flags |= F_SPACE;
            else if (*fmt == '#')
                flags |= F_ALT;
            else if (*fmt == '0')
                flags |= F_ZERO;
            else
                break;
        }
        if (*fmt == '*') {
            width = va_arg(ap, int);
            /* A width of -6 from * means left-aligned in 6 columns. */
            if (width < 0) {
                flags |= F_LEFT;
                width = -width;
            }
            fmt++;
        } else
            while (*fmt >= '0' && *fmt <= '9')
                width = width * 10 + (*fmt++ - '0');
        if (*fmt == '.') {
            fmt++;
            prec = 0;
            if (*fmt == '*') {
                /* A negative precision from * acts as if none was given, since later tests look
                   for prec >= 0. */
                prec = va_arg(ap, int);
                fmt++;
            } else
                while (*fmt >= '0' && *fmt <= '9')
                    prec = prec * 10 + (*fmt++ - '0');
        }
        int size;
        fmt = __crt_int_size(fmt, &size);
        char conv = *fmt;
        /* Staying on the terminator ends the outer loop; a cut-off "%5" is then printed literally. */
        if (conv)
            fmt++;
        unsigned long long v = 0;
        int negative = 0, base = 10;
        switch (conv) {
        case 'd':
        case 'i': {
            long long s = (long long)__crt_int_arg(&ap, size, 1);
            negative = s < 0;
            /* Unsigned subtraction also yields the magnitude of the most negative value, which has
               no positive signed counterpart. */
            v = negative ? 0ull - (unsigned long long)s : (unsigned long long)s;
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            v = __crt_int_arg(&ap, size, 0);
            base = conv == 'o' ? 8 : conv == 'u' ? 10 : 16;
            break;
        case 'p':
            v = (unsigned long)(uintptr_t)va_arg(ap, void *);
            base = 16;
            flags |= F_ALT;
            break;
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            field(&o, flags & ~F_ZERO, width, "", 0, 0, buf, 1);
            continue;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            int n = 0;
            /* The precision is tested before the byte is read, so an unterminated array is fine
               when the precision covers no more than its length. */
            while ((prec < 0 || n < prec) && s[n])
                n++;
            field(&o, flags & ~F_ZERO, width, "", 0, 0, s, n);
            continue;
        }
        case 'n':
            __crt_int_store(va_arg(ap, void *), size, (unsigned long long)o.count);
            continue;
        case '%':
            emit(&o, '%', 1);
            continue;
        default: /* unknown: print it as it stands */
            emit_str(&o, directive, (int)(fmt - directive));
            continue;
        }
        /* An integer: digits from the right. */
        const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        int n = 0;
        char *end = buf + sizeof buf;
        /* Digits fill buf backwards from its end, and n counts them. Zero produces none; the zeros
           logic below supplies its "0". */
        for (; v >> 32; n++) { /* 64-bit steps while the value needs them */
            unsigned long long q = v / (unsigned)base;
            end[-n - 1] = digits[(unsigned)(v - q * (unsigned)base)];
            v = q;
        }
        for (unsigned long t = (unsigned long)v; t; t /= (unsigned)base)
            end[-++n] = digits[t % (unsigned)base];
        char prefix[2];
        int plen = 0;
        if (conv == 'd' || conv == 'i') {
            if (negative)
                prefix[plen++] = '-';
            else if (flags & F_PLUS)
                prefix[plen++] = '+';
            else if (flags & F_SPACE)
                prefix[plen++] = ' ';
        } else if ((flags & F_ALT) && base == 16 && (n || conv == 'p')) {
            prefix[plen++] = '0';
            prefix[plen++] = conv == 'X' ? 'X' : 'x';
        }
        int zeros = 0;
        /* An explicit precision cancels zero padding: 5 in "%08.3d" gives five spaces and "005".
           Zero with precision 0 prints no digits. */
        if (prec >= 0) {
            flags &= ~F_ZERO;
            if (prec > n)
                zeros = prec - n;
        } else if (n == 0)
            zeros = 1; /* the value 0 */
        /* Octal # guarantees a leading 0: 8 gives "010", and zero with precision 0 still gives
           "0". */
        if ((flags & F_ALT) && base == 8 && zeros == 0 && (n == 0 || end[-n] != '0'))
            zeros = 1;
        field(&o, flags, width, prefix, plen, zeros, end - n, n);
    }
    va_end(ap);
    return o.count;
}

struct bounded {
    char *p;
    size_t room;
};

static void put_bounded(int c, void *ctx) {
    struct bounded *b = (struct bounded *)ctx;
    /* The last byte stays reserved for the terminator. */
    if (b->room > 1) {
        *b->p++ = (char)c;
        b->room--;
    }
}

/* Returns the full length even when cut: "12345" with n = 4 stores "123" and returns 5. With n = 0
   nothing is written, so buf may be null. */
int vsnprintf(char *buf, size_t n, const char *fmt, va_list ap) {
    struct bounded b = {buf, n};
    int count = __crt_vformat(put_bounded, &b, fmt, ap);
    if (n)
        *b.p = '\0';
    return count;
}

/* The limit is only a large number, so the caller must provide room for the whole result and its
   terminator. */
int vsprintf(char *buf, const char *fmt, va_list ap) {
    return vsnprintf(buf, (size_t)-1 / 2, fmt, ap);
}

int snprintf(char *buf, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, n, fmt, ap);
    va_end(ap);
    return r;
}

int sprintf(char *buf, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsprintf(buf, fmt, ap);
    va_end(ap);
    return r;
}
