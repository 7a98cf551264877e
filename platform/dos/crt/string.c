/* string.c - string, memory and conversion functions of the DOS C runtime
   (the C locale only).
   The block moves use the string instructions with 32-bit offsets (ES = DS
   in flat real mode). */
#include "names.h"

#include <limits.h>
#include <stdint.h>

#include "../include/errno.h"
#include "../include/stdlib.h"

/* Implements the memory, string and text-to-number functions of the C runtime on plain byte loops,
   with string instructions for block copy and fill. The copying and searching functions build on
   one another, so memmove relies on the order in which memcpy moves bytes, and strtok on strspn
   and strcspn. The number conversions share scan_number, which reports sign and overflow apart
   from the value; each wrapper then applies its own range and sets errno, which is not cleared on
   success. strtok and strerror keep static state between calls and so are not reentrant. */
int errno;

void *memcpy(void *dst, const void *src, size_t n) {
#ifdef CRT_HOST_TEST
    char *d = (char *)dst;
    const char *s = (const char *)src;
    while (n--)
        *d++ = *s++;
#else
    /* Whole double words first, then the bytes left: a page moves in a
       quarter of the steps. */
    void *d = dst;
    /* For n = 7 this is one double word and three bytes. A count of zero makes rep do nothing, so
       short and empty copies need no test. */
    size_t words = n >> 2, rest = n & 3;
    __asm__ volatile("cld; rep movsl (%%esi), %%es:(%%edi)"
                     : "+D"(d), "+S"(src), "+c"(words)
                     :
                     : "memory", "cc");
    /* d and src were advanced by the first block through its in-out operands, so the bytes
       continue where the double words ended; the direction flag is still clear from the cld above. */
    __asm__ volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(src), "+c"(rest) : : "memory", "cc");
#endif
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    char *d = (char *)dst;
    const char *s = (const char *)src;
    /* Copying upwards is right when the target starts below the source or past its end, which
       makes memcpy's ascending order a requirement here. Otherwise the start of the target
       overlaps source bytes not yet read, and the loop below copies from the last byte down. */
    if (d <= s || d >= s + n)
        return memcpy(dst, src, n);
    while (n--)
        d[n] = s[n];
    return dst;
}

void *memset(void *dst, int c, size_t n) {
#ifdef CRT_HOST_TEST
    char *d = (char *)dst;
    while (n--)
        *d++ = (char)c;
#else
    void *d = dst;
    size_t words = n >> 2, rest = n & 3;
    /* The cast drops everything above the low byte before the multiplication repeats it four
       times: c = 0x1AB gives 0xABABABAB. */
    uint32_t v = (uint8_t)c * 0x01010101u;
    __asm__ volatile("cld; rep stosl %%eax, %%es:(%%edi)" : "+D"(d), "+c"(words) : "a"(v) : "memory", "cc");
    __asm__ volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(rest) : "a"(v) : "memory", "cc");
#endif
    return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    /* Bytes compare as unsigned, so 0x80 ranks above 0x7F. */
    for (; n; n--, p++, q++)
        if (*p != *q)
            return *p - *q;
    return 0;
}

void *memchr(const void *s, int c, size_t n) {
    const unsigned char *p = (const unsigned char *)s;
    for (; n; n--, p++)
        if (*p == (unsigned char)c)
            return (void *)p;
    return 0;
}

size_t strlen(const char *s) {
    const char *p = s;
    while (*p)
        p++;
    return (size_t)(p - s);
}

char *strcpy(char *dst, const char *src) {
    char *d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

/* When src has n or more characters, dst gets no terminator; when it is shorter, the rest of the n
   bytes are all zeroed. */
char *strncpy(char *dst, const char *src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i < n; i++)
        dst[i] = '\0';
    return dst;
}

char *strcat(char *dst, const char *src) {
    strcpy(dst + strlen(dst), src);
    return dst;
}

int strcmp(const char *a, const char *b) {
    for (; *a && *a == *b; a++, b++) {
    }
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char *a, const char *b, size_t n) {
    /* n is tested first, so no byte beyond the first n is read, and running out of n counts as
       equal. */
    for (; n && *a && *a == *b; n--, a++, b++) {
    }
    return n ? (unsigned char)*a - (unsigned char)*b : 0;
}

char *strchr(const char *s, int c) {
    for (;; s++) {
        /* The match is tested before the end, so searching for '\0' finds the terminator. */
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return 0;
    }
}

char *strrchr(const char *s, int c) {
    const char *found = 0;
    for (;; s++) {
        if (*s == (char)c)
            found = s;
        if (!*s)
            return (char *)found;
    }
}

/* n limits the characters taken from src, not the size of dst, which needs room for its old text,
   n more and the terminator. */
char *strncat(char *dst, const char *src, size_t n) {
    char *d = dst + strlen(dst);
    for (; n && *src; n--)
        *d++ = *src++;
    *d = '\0';
    return dst;
}

/* Whether c is among the characters of set. */
static int in_set(int c, const char *set) {
    for (; *set; set++)
        if (*set == (char)c)
            return 1;
    return 0;
}

size_t strspn(const char *s, const char *set) {
    size_t n = 0;
    while (s[n] && in_set(s[n], set))
        n++;
    return n;
}

size_t strcspn(const char *s, const char *set) {
    size_t n = 0;
    /* The test of s[n] is what stops at the end of the text, since in_set never finds '\0'. */
    while (s[n] && !in_set(s[n], set))
        n++;
    return n;
}

char *strpbrk(const char *s, const char *set) {
    s += strcspn(s, set);
    return *s ? (char *)s : 0;
}

/* With "a,,b" and ",", the first call returns "a" and keeps ",b"; the next, given null, skips the
   comma and returns "b"; the third returns null. The text itself is cut up by the terminators
   written into it. */
char *strtok(char *s, const char *delims) {
    static char *rest;
    if (!s)
        s = rest;
    if (!s)
        return 0;
    s += strspn(s, delims);
    if (!*s) {
        rest = 0;
        return 0;
    }
    char *end = s + strcspn(s, delims);
    rest = *end ? end + 1 : 0;
    *end = '\0';
    return s;
}

/* The C locale only: collation is byte order. */
int strcoll(const char *a, const char *b) {
    return strcmp(a, b);
}

/* As collation is byte order, the transformed text is a plain copy. It is written only if it fits
   with its terminator; a result of n or more means dst was left untouched. */
size_t strxfrm(char *dst, const char *src, size_t n) {
    size_t len = strlen(src);
    if (len < n)
        memcpy(dst, src, len + 1);
    return len;
}

char *strerror(int code) {
    static char unknown[24];
    switch (code) {
    case 0:
        return (char *)"Success";
    case EDOM:
        return (char *)"Numerical argument out of domain";
    case ERANGE:
        return (char *)"Numerical result out of range";
    case EILSEQ:
        return (char *)"Invalid or incomplete multibyte or wide character";
    }
    /* The text is built backwards from the end of the buffer, number first and prefix last, so the
       result usually points inside the buffer. The next unknown code overwrites it. */
    char *p = unknown + sizeof unknown - 1;
    unsigned v = code < 0 ? 0u - (unsigned)code : (unsigned)code;
    *p = '\0';
    do
        *--p = (char)('0' + v % 10);
    while (v /= 10);
    if (code < 0)
        *--p = '-';
    static const char prefix[] = "Unknown error ";
    p -= sizeof prefix - 1;
    memcpy(p, prefix, sizeof prefix - 1);
    return p;
}

char *strstr(const char *s, const char *sub) {
    size_t n = strlen(sub);
    /* A match near the end cannot run past s, because strncmp stops at its terminator. An empty
       sub matches at once. */
    for (; *s; s++)
        if (!strncmp(s, sub, n))
            return (char *)s;
    return n ? 0 : (char *)s;
}

int abs(int v) {
    return v < 0 ? -v : v;
}
long labs(long v) {
    return v < 0 ? -v : v;
}
long long llabs(long long v) {
    return v < 0 ? -v : v;
}

div_t div(int n, int d) {
    div_t r = {n / d, n % d};
    return r;
}
ldiv_t ldiv(long n, long d) {
    ldiv_t r = {n / d, n % d};
    return r;
}
lldiv_t lldiv(long long n, long long d) {
    lldiv_t r = {n / d, n % d};
    return r;
}

/* The digits of s in the given base (0: from the prefix), after white
   space and a sign: their value, or *overflow set when it passes most.
   *neg gets the sign; *end the first character not used (s when no digit
   came). */
static unsigned long long scan_number(const char *s, char **end, int base, int *neg, unsigned long long most,
                                      int *overflow) {
    const char *p = s;
    while (*p == ' ' || (unsigned)(*p - '\t') < 5u)
        p++;
    *neg = 0;
    *overflow = 0;
    if (*p == '-' || *p == '+')
        *neg = *p++ == '-';
    /* The prefix counts only when a hex digit follows: "0xg" is read as the number 0, with *end at
       the x. */
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] | 32) == 'x') {
        int d = p[2];
        if ((d >= '0' && d <= '9') || ((d | 32) >= 'a' && (d | 32) <= 'f')) {
            p += 2;
            base = 16;
        }
    }
    if (base == 0)
        base = *p == '0' ? 8 : 10;
    /* Checking before multiplying keeps v from wrapping. For most = 4294967295 and base 10, limit
       is 429496729 and last is 5, so a final 6 overflows. */
    unsigned long long v = 0, limit = most / (unsigned)base;
    unsigned last = (unsigned)(most - limit * (unsigned)base);
    const char *digits = p;
    for (;; p++) {
        int c = *p, d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if ((c | 32) >= 'a' && (c | 32) <= 'z')
            d = (c | 32) - 'a' + 10;
        else
            break;
        if (d >= base)
            break;
        /* Scanning goes on after an overflow, so *end still lands behind the whole number. */
        if (v > limit || (v == limit && (unsigned)d > last))
            *overflow = 1;
        else
            v = v * (unsigned)base + (unsigned)d;
    }
    if (end)
        *end = (char *)(p == digits ? s : p);
    return v;
}

unsigned long strtoul(const char *s, char **end, int base) {
    int neg, overflow;
    unsigned long v = (unsigned long)scan_number(s, end, base, &neg, ULONG_MAX, &overflow);
    if (overflow) {
        errno = ERANGE;
        return ULONG_MAX;
    }
    /* A minus sign negates modulo the type's range, so "-1" gives ULONG_MAX without an error. */
    return neg ? 0ul - v : v;
}

long strtol(const char *s, char **end, int base) {
    int neg, overflow;
    unsigned long v = (unsigned long)scan_number(s, end, base, &neg, ULONG_MAX, &overflow);
    /* neg is 0 or 1 and widens the limit by one for negatives, so the magnitude of LONG_MIN is
       accepted. */
    if (overflow || v > (unsigned long)LONG_MAX + (unsigned)neg) {
        errno = ERANGE;
        return neg ? LONG_MIN : LONG_MAX;
    }
    return neg ? (long)(0ul - v) : (long)v;
}

unsigned long long strtoull(const char *s, char **end, int base) {
    int neg, overflow;
    unsigned long long v = scan_number(s, end, base, &neg, ULLONG_MAX, &overflow);
    if (overflow) {
        errno = ERANGE;
        return ULLONG_MAX;
    }
    return neg ? 0ull - v : v;
}

long long strtoll(const char *s, char **end, int base) {
    int neg, overflow;
    unsigned long long v = scan_number(s, end, base, &neg, ULLONG_MAX, &overflow);
    if (overflow || v > (unsigned long long)LLONG_MAX + (unsigned)neg) {
        errno = ERANGE;
        return neg ? LLONG_MIN : LLONG_MAX;
    }
    return neg ? (long long)(0ull - v) : (long long)v;
}

/* Text without digits gives 0, the same as "0". */
int atoi(const char *s) {
    return (int)strtol(s, 0, 10);
}
long atol(const char *s) {
    return strtol(s, 0, 10);
}
long long atoll(const char *s) {
    return strtoll(s, 0, 10);
}
