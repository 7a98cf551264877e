/* string.h - the DOS C runtime's string and memory functions (the C locale
   only: strcoll and strxfrm are byte order). */
#pragma once

#include <stddef.h>

#include "_crtdefs.h"

/* Declares the byte and string functions with C linkage for C and C++ callers alike. The functions
   taking a count work within it, while the others rely on a terminator and on the caller's room in
   dst. */
__CRT_BEGIN

void *memcpy(void *dst, const void *src, size_t n);
/* The one to use when the two ranges may overlap. */
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
char *strcpy(char *dst, const char *src);
/* Leaves dst without a terminator when src has n or more characters. */
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *s, const char *sub);
size_t strspn(const char *s, const char *set);
size_t strcspn(const char *s, const char *set);
char *strpbrk(const char *s, const char *set);
char *strtok(char *s, const char *delims);
int strcoll(const char *a, const char *b);
size_t strxfrm(char *dst, const char *src, size_t n);
char *strerror(int code);

__CRT_END
