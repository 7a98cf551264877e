/* names.h - lets the portable parts of the DOS C runtime be built on the
   host beside its C library, for testing: with CRT_HOST_TEST every public
   name gains the prefix crt_. */
#pragma once

#ifdef CRT_HOST_TEST
#define memcpy crt_memcpy
#define memmove crt_memmove
#define memset crt_memset
#define memcmp crt_memcmp
#define memchr crt_memchr
#define strlen crt_strlen
#define strcpy crt_strcpy
#define strncpy crt_strncpy
#define strcat crt_strcat
#define strcmp crt_strcmp
#define strncmp crt_strncmp
#define strchr crt_strchr
#define strrchr crt_strrchr
#define strstr crt_strstr
#define abs crt_abs
#define labs crt_labs
#define atoi crt_atoi
#define atol crt_atol
#define strtol crt_strtol
#define strtoul crt_strtoul
#define malloc crt_malloc
#define calloc crt_calloc
#define realloc crt_realloc
#define free crt_free
#define vsnprintf crt_vsnprintf
#define snprintf crt_snprintf
#define sprintf crt_sprintf
#define vsprintf crt_vsprintf
#define sscanf crt_sscanf
#define vsscanf crt_vsscanf
#define __crt_vformat crt___crt_vformat
#define __crt_sbrk crt___crt_sbrk
#endif

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formats into put(c, ctx) for each character; returns the count. */
int __crt_vformat(void (*put)(int c, void *ctx), void *ctx, const char *fmt, va_list ap);
/* Grows the heap by n bytes; the old end, or null when memory is out. */
void *__crt_sbrk(size_t n);

void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
size_t strlen(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);

#ifdef __cplusplus
}
#endif
