/* errno.h - the error number of the DOS C runtime: set to ERANGE by strtol
   and strtoul when a number does not fit; nothing else sets it. */
#pragma once

#include "_crtdefs.h"

__CRT_BEGIN

extern int errno;

#define EDOM 33
#define ERANGE 34
#define EILSEQ 84

__CRT_END
