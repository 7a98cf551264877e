/* assert.h - assertions of the DOS C runtime: a false one prints
   "Assertion failed: EXPR, file FILE, line N" on stderr and ends the program
   with errorlevel 3 (abort). With NDEBUG defined, nothing is checked. Like
   any assert.h, this one may be included again with NDEBUG changed. */
#include "_crtdefs.h"

#undef assert
#ifdef NDEBUG
#define assert(e) ((void)0)
#else
__CRT_BEGIN
void __crt_assert_failed(const char *expr, const char *file, int line) __attribute__((noreturn));
__CRT_END
#define assert(e) ((e) ? (void)0 : __crt_assert_failed(#e, __FILE__, __LINE__))
#endif
