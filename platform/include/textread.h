// textread.h - how the programs read text, alike on every platform: a line
// arrives in pieces of at most n - 1 characters, CR LF reads as LF (any
// other CR is kept), the newline right after a full piece belongs to it,
// and a failed read is told from the end of the input. The rules are
// written once above the seam (platform/common/textread.cc) over the raw
// bytes of a stream, which each platform supplies (below).
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// A stream read as text. `held` keeps a character read after a full piece,
// for the next piece, and `held_byte` a byte read after a lone CR (-1:
// none; the character comes before the byte). `error` is set once a read
// failed (as against the end of the input).
typedef struct DosTextFile {
    FILE *stream;
    int held;
    int held_byte;
    int error;
} DosTextFile;

void dos_text_open(DosTextFile *f, FILE *stream);

// Like fgets(buf, n, ...): reads one piece of a line of at most n - 1
// characters into buf, with its newline when there is room, and a
// terminating zero. A carriage return right before a line feed is dropped;
// any other is kept. A newline that directly follows a full piece belongs
// to it and is consumed (without being stored), so a line of exactly n - 1
// characters is one piece; longer lines arrive in pieces of n - 1
// characters. Returns buf, or null when the input ended before any
// character or a read failed (whatever the piece held then; every later
// call returns null too). REQUIRES: n >= 2.
char *dos_fgets(char *buf, int n, DosTextFile *f);
// Nonzero when dos_fgets stopped because reading failed, not at the end.
int dos_text_error(const DosTextFile *f);

// What each platform provides: the byte source under these rules, in a
// header of its own named textbytes.h, which only textread.cc reads (so that
// a platform may define the calls inline, as they run for every byte):
//   int dos_text_byte(FILE *stream)
//       required: the next byte of the stream as the file holds it (no CR LF
//       translation), 0 to 255; EOF at the end of the input,
//       DOS_TEXT_READ_ERROR when reading failed.
//   size_t dos_text_buffered(FILE *stream, const char **bytes)
//   void dos_text_consume(FILE *stream, size_t n)
//       required, and may do nothing: the bytes the stream has already read
//       ahead, as the file holds them, for the text reader to take in bulk.
//       dos_text_buffered sets *bytes to them and returns how many there are
//       (0 when the platform can't show them, or where bytes must pass one
//       by one, as typed input on DOS); dos_text_consume takes the first n
//       of them (n no more than that count) off the stream.
enum { DOS_TEXT_READ_ERROR = -2 };

#ifdef __cplusplus
}
#endif
