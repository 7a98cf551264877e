// dosname.h - how DOS keeps a file's name, one rule for both sides of the
// platform seam: the DOS side names its files by it, and this host finds
// the files of a bank written on DOS by it (ZZZSWP1.ZZZ for zzzswp1.zzz).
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

// This host only (dosfile.cc): the spelling under which the file services
// find `name`: the name itself when anything is at it; else DOS's spelling
// of it when anything is there (a bank copied from DOS); else the name
// itself, so that a new file takes the spelling the library asked for.
struct DosSpelling {
    char text[4096];
};
const char *dos_spelling(const char *name, DosSpelling *buf);
