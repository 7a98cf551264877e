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
#define strtoll crt_strtoll
#define strtoull crt_strtoull
#define atoll crt_atoll
#define llabs crt_llabs
#define div crt_div
#define ldiv crt_ldiv
#define lldiv crt_lldiv
#define div_t crt_div_t
#define ldiv_t crt_ldiv_t
#define lldiv_t crt_lldiv_t
#define gmtime crt_gmtime
#define localtime crt_localtime
#define mktime crt_mktime
#define difftime crt_difftime
#define strftime crt_strftime
#define time_t crt_time_t
#define clock_t crt_clock_t
#define tm crt_tm
#define setvbuf crt_setvbuf
#define setbuf crt_setbuf
#define perror crt_perror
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
#define strncat crt_strncat
#define strspn crt_strspn
#define strcspn crt_strcspn
#define strpbrk crt_strpbrk
#define strtok crt_strtok
#define strcoll crt_strcoll
#define strxfrm crt_strxfrm
#define strerror crt_strerror
#define errno crt_errno
#define qsort crt_qsort
#define bsearch crt_bsearch
#define rand crt_rand
#define srand crt_srand
#define isalnum crt_isalnum
#define isalpha crt_isalpha
#define isblank crt_isblank
#define iscntrl crt_iscntrl
#define isdigit crt_isdigit
#define isgraph crt_isgraph
#define islower crt_islower
#define isprint crt_isprint
#define ispunct crt_ispunct
#define isspace crt_isspace
#define isupper crt_isupper
#define isxdigit crt_isxdigit
#define tolower crt_tolower
#define toupper crt_toupper
#define stdin crt_stdin
#define stdout crt_stdout
#define stderr crt_stderr
#define fflush crt_fflush
#define fputc crt_fputc
#define putc crt_putc
#define putchar crt_putchar
#define fputs crt_fputs
#define puts crt_puts
#define fgetc crt_fgetc
#define getc crt_getc
#define getchar crt_getchar
#define ungetc crt_ungetc
#define fgets crt_fgets
#define fread crt_fread
#define fwrite crt_fwrite
#define feof crt_feof
#define ferror crt_ferror
#define clearerr crt_clearerr
#define ftell crt_ftell
#define fseek crt_fseek
#define rewind crt_rewind
#define fgetpos crt_fgetpos
#define fsetpos crt_fsetpos
#define fopen crt_fopen
#define fclose crt_fclose
#define remove crt_remove
#define rename crt_rename
#define vfprintf crt_vfprintf
#define vprintf crt_vprintf
#define fprintf crt_fprintf
#define printf crt_printf
#define fscanf crt_fscanf
#define vfscanf crt_vfscanf
#define scanf crt_scanf
#define vscanf crt_vscanf
#define fpos_t crt_fpos_t
#define __crt_streams_start crt___crt_streams_start
#define dos_stream_held crt_dos_stream_held
#define __crt_vformat crt___crt_vformat
#define __crt_sbrk crt___crt_sbrk
#define __crt_int_size crt___crt_int_size
#define __crt_int_arg crt___crt_int_arg
#define __crt_int_store crt___crt_int_store
#define __udivdi3 crt___udivdi3
#define __umoddi3 crt___umoddi3
#define __divdi3 crt___divdi3
#define __moddi3 crt___moddi3
#define __ashldi3 crt___ashldi3
#define __lshrdi3 crt___lshrdi3
#define __ashrdi3 crt___ashrdi3
#endif

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formats into put(c, ctx) for each character; returns the count. */
int __crt_vformat(void (*put)(int c, void *ctx), void *ctx, const char *fmt, va_list ap);
/* The integer size modifiers, for output and input alike (intsize.c). */
enum { CRT_HH, CRT_H, CRT_INT, CRT_L, CRT_LL, CRT_J, CRT_Z, CRT_T };
/* Reads the modifier at fmt, if any, into *size; returns what follows it. */
const char *__crt_int_size(const char *fmt, int *size);
/* The next argument, of the size, sign-extended (is_signed) or zero-extended. */
unsigned long long __crt_int_arg(va_list *ap, int size, int is_signed);
/* Stores v into the object at p of the size, in as many bytes as it has. */
void __crt_int_store(void *p, int size, unsigned long long v);
/* Grows the heap by n bytes; the old end, or null when memory is out. */
void *__crt_sbrk(size_t n);
/* The compiler's 64-bit helpers (int64.c): quotient, remainder, shifts. */
unsigned long long __udivdi3(unsigned long long n, unsigned long long d);
unsigned long long __umoddi3(unsigned long long n, unsigned long long d);
long long __divdi3(long long n, long long d);
long long __moddi3(long long n, long long d);
long long __ashldi3(long long a, int b);
unsigned long long __lshrdi3(unsigned long long a, int b);
long long __ashrdi3(long long a, int b);

/* Under CRT_HOST_TEST the macros above apply to these prototypes too, so the first one then
   declares crt_memcpy. They let malloc.c and stream.c call these functions without a string
   header. */
void *memcpy(void *dst, const void *src, size_t n);
/* Must cope with overlap: ungetc uses it to shift a buffer up by one byte within itself. */
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
size_t strlen(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);

#ifdef __cplusplus
}
#endif
