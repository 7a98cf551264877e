/* scan.c - formatted input from a string for the DOS C runtime: white space,
   literal characters, and the conversions d i u x o c s [ n %, with * and a
   width, and the sizes hh h l ll z. */
#include "names.h"

static int is_space(int c) {
    return c == ' ' || (unsigned)(c - '\t') < 5u;
}

static int digit_of(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 32;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return 99;
}

/* Stores v through the next pointer argument at the given size. */
static void store(va_list *ap, int size, unsigned long v) {
    if (size <= -2)
        *va_arg(*ap, unsigned char *) = (unsigned char)v;
    else if (size == -1)
        *va_arg(*ap, unsigned short *) = (unsigned short)v;
    else if (size == 0)
        *va_arg(*ap, unsigned *) = (unsigned)v;
    else if (size == 1)
        *va_arg(*ap, unsigned long *) = v;
    else
        *va_arg(*ap, unsigned long long *) = v;
}

int vsscanf(const char *s, const char *fmt, va_list args) {
    va_list ap;
    va_copy(ap, args);
    const char *start = s;
    int assigned = 0, any = 0;
    while (*fmt) {
        if (is_space((unsigned char)*fmt)) {
            while (is_space((unsigned char)*fmt))
                fmt++;
            while (is_space((unsigned char)*s))
                s++;
            continue;
        }
        if (*fmt != '%' || fmt[1] == '%') {
            if (*fmt == '%') {
                fmt++;
                while (is_space((unsigned char)*s))
                    s++;
            }
            if (*s != *fmt)
                break;
            s++;
            fmt++;
            continue;
        }
        fmt++;
        int skip = 0, width = 0, size = 0;
        if (*fmt == '*') {
            skip = 1;
            fmt++;
        }
        while (*fmt >= '0' && *fmt <= '9')
            width = width * 10 + (*fmt++ - '0');
        for (;; fmt++) {
            if (*fmt == 'h')
                size--;
            else if (*fmt == 'l')
                size++;
            else if (*fmt == 'z' || *fmt == 'j' || *fmt == 't')
                size = 1;
            else
                break;
        }
        char conv = *fmt++;
        if (conv == 'n') {
            if (!skip)
                store(&ap, size, (unsigned long)(s - start));
            continue;
        }
        if (conv != 'c' && conv != '[')
            while (is_space((unsigned char)*s))
                s++;
        if (!*s) {
            if (!any)
                assigned = -1;
            break;
        }
        any = 1;
        if (conv == 'c') {
            if (!width)
                width = 1;
            char *d = skip ? 0 : va_arg(ap, char *);
            for (; width > 0 && *s; width--, s++)
                if (d)
                    *d++ = *s;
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
            const char *from = s;
            while (*s && (!width || s - from < width)) {
                unsigned char c = (unsigned char)*s;
                int in = conv == 's' ? !is_space(c) : ((set[c / 8] >> (c % 8)) & 1) != invert;
                if (!in)
                    break;
                if (d)
                    *d++ = (char)c;
                s++;
            }
            if (s == from)
                break;
            if (d) {
                *d = '\0';
                assigned++;
            }
            continue;
        }
        int base = conv == 'x' || conv == 'X' || conv == 'p' ? 16 : conv == 'o' ? 8 : conv == 'i' ? 0 : 10;
        if (base == 99 || (conv != 'd' && conv != 'i' && conv != 'u' && base == 10))
            break;
        /* A number within the width: sign, base prefix, digits. */
        char tmp[40];
        int limit = width && width < 39 ? width : 39, n = 0;
        while (n < limit && *s && (n == 0 ? (*s == '-' || *s == '+' || digit_of(*s) < 16) : 1)) {
            int c = (unsigned char)*s;
            int ok = digit_of(c) < 16 || (n == 0 && (c == '-' || c == '+')) ||
                     ((c | 32) == 'x' && n > 0 && tmp[n - 1] == '0' && (base == 16 || base == 0));
            if (!ok)
                break;
            tmp[n++] = (char)c;
            s++;
        }
        tmp[n] = '\0';
        char *end;
        unsigned long v =
            (conv == 'd' || conv == 'i') ? (unsigned long)strtol(tmp, &end, base) : strtoul(tmp, &end, base);
        if (end == tmp)
            break;
        s -= n - (end - tmp); /* give back what the number did not use */
        if (!skip) {
            store(&ap, size, v);
            assigned++;
        }
    }
    va_end(ap);
    return assigned;
}

int sscanf(const char *s, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsscanf(s, fmt, ap);
    va_end(ap);
    return r;
}
