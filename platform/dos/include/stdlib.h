/* stdlib.h - the DOS C runtime's heap, program exit, conversions, sorting
   and pseudo-random numbers. */
#pragma once

#include <stddef.h>

#include "_crtdefs.h"

/* Declares the general utilities with C linkage, so that C and C++ callers link to the same names.
   The conversions and abs report through their result, and strtol and strtoul also through errno. */
__CRT_BEGIN

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 32767

void *malloc(size_t n);
void *calloc(size_t n, size_t size);
/* A null result leaves the old block valid, so keep p until the call has succeeded. */
void *realloc(void *p, size_t n);
void free(void *p);
void exit(int status) __attribute__((noreturn));
void abort(void) __attribute__((noreturn));
int atexit(void (*fn)(void));
char *getenv(const char *name);
int abs(int v);
long labs(long v);
int atoi(const char *s);
long atol(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
void qsort(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *));
void *bsearch(const void *key, const void *base, size_t n, size_t size,
              int (*cmp)(const void *, const void *));
int rand(void);
void srand(unsigned start);

__CRT_END
