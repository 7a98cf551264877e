// runtime_names.h - the DOS C runtime's own declarations, each name with
// the prefix crt_ (crt/names.h, as the runtime's host build uses it), beside
// the host's C library: the runtime's FILE is CFILE, the host's macros keep
// their meaning, and a changed signature in the runtime fails to compile
// here. Include it after the host's headers.
#pragma once

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Host macros that the runtime's names and headers define again, put aside
// while those are read. A missing one here is a redefinition (an error).
#pragma push_macro("stdin")
#pragma push_macro("stdout")
#pragma push_macro("stderr")
#pragma push_macro("errno")
#pragma push_macro("BUFSIZ")
#pragma push_macro("FOPEN_MAX")
#pragma push_macro("FILENAME_MAX")
#pragma push_macro("RAND_MAX")
#pragma push_macro("CLOCKS_PER_SEC")
#undef stdin
#undef stdout
#undef stderr
#undef errno
#undef BUFSIZ
#undef FOPEN_MAX
#undef FILENAME_MAX
#undef RAND_MAX
#undef CLOCKS_PER_SEC

#define FILE CFILE
// The calls only DOS has (the runtime's system layer, not built here) take
// the prefix as well, so that they don't meet the host's own.
#define time crt_time
#define clock crt_clock
#define exit crt_exit
#define abort crt_abort
#define atexit crt_atexit
#define getenv crt_getenv
// The prefix, first: the headers below are read under it.
#include "names.h"

#include "include/ctype.h"
#include "include/errno.h"
#include "include/stdio.h"
#include "include/stdlib.h"
#include "include/string.h"
#include "include/time.h"
extern "C" {
#include "stream.h" // a C header without C++ linkage of its own
}
#include "dossys.h"
// Every name crt/names.h renames, back to its host meaning (made by the
// build from crt/names.h).
#include "runtime_unnames.h"
#undef FILE
#undef time
#undef clock
#undef exit
#undef abort
#undef atexit
#undef getenv

#undef BUFSIZ
#undef FOPEN_MAX
#undef FILENAME_MAX
#undef RAND_MAX
#undef CLOCKS_PER_SEC
#pragma pop_macro("stdin")
#pragma pop_macro("stdout")
#pragma pop_macro("stderr")
#pragma pop_macro("errno")
#pragma pop_macro("BUFSIZ")
#pragma pop_macro("FOPEN_MAX")
#pragma pop_macro("FILENAME_MAX")
#pragma pop_macro("RAND_MAX")
#pragma pop_macro("CLOCKS_PER_SEC")
