/* stdlib.h - the DOS C runtime's heap, program exit, conversions (64-bit
   ones too), quotients, sorting and pseudo-random numbers. */
#pragma once

#include <stddef.h>

#include "_crtdefs.h"

/* Memory from malloc, calloc and realloc goes back through free, and the div family returns
   quotient and remainder together in a struct. */
__CRT_BEGIN

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 32767

typedef struct {
    /* Division truncates toward zero, so quot * d + rem == n holds: -7 divided by 2 gives quot -3
       and rem -1. */
    int quot, rem;
} div_t;
typedef struct {
    long quot, rem;
} ldiv_t;
typedef struct {
    long long quot, rem;
} lldiv_t;

void *malloc(size_t n);
void *calloc(size_t n, size_t size);
/* On failure the result is null and the old block stays valid, so keep p until the result is
   checked. */
void *realloc(void *p, size_t n);
void free(void *p);
void exit(int status) __attribute__((noreturn));
void abort(void) __attribute__((noreturn));
int atexit(void (*fn)(void));
char *getenv(const char *name);
int abs(int v);
long labs(long v);
long long llabs(long long v);
div_t div(int n, int d);
ldiv_t ldiv(long n, long d);
lldiv_t lldiv(long long n, long long d);
int atoi(const char *s);
long atol(const char *s);
long long atoll(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
long long strtoll(const char *s, char **end, int base);
unsigned long long strtoull(const char *s, char **end, int base);
void qsort(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *));
/* The array must already be sorted in the order cmp defines. */
void *bsearch(const void *key, const void *base, size_t n, size_t size,
              int (*cmp)(const void *, const void *));
int rand(void);
void srand(unsigned start);

__CRT_END
