// dosname.h - how DOS keeps a file's name, one rule for both sides of the
// platform seam: the DOS side names its files by it, and this host finds
// the files of a bank written on DOS by it (ZZZSWP1.ZZZ for zzzswp1.zzz).
// Written once above the seam (platform/common/dosname.cc): a platform has
// nothing to provide here.
#pragma once

#include <stddef.h>

// `name` with its last part as DOS keeps it: 8.3, where a longer base keeps
// its first seven characters and its last and a longer extension its first
// two and its last (so the library's temporary "zzzswp1.zrc~" beside a
// state file stays distinct, as "zzzswp1.zr~"); with `capitals`, its
// letters a to z in capitals, as DOS writes them. Written to out (room
// bytes) and returned; `name` itself is returned when it needs no change,
// or when the result would not fit (DOS refuses such a name anyway).
const char *dos_short_name(const char *name, char *out, size_t room, int capitals);

// Where a name's capitals and small letters are told apart
// (PELK_NAMES_HAVE_CASE, this host), a bank copied from DOS, whose files DOS
// named in capitals, is also looked for under DOS's spelling. On DOS itself
// every name is DOS's already.
