// textbytes.h - this host's byte source under the text-reading rules
// (textread.h): the C library's stream, read without its lock (one thread),
// inline, since it is called for every byte of the text. Read by
// platform/common/textread.cc alone.
#pragma once

#include <stdio.h>

#include "textread.h"

static inline int dos_text_byte(FILE *stream) {
    int c = getc_unlocked(stream);
    return c == EOF && ferror(stream) ? DOS_TEXT_READ_ERROR : c;
}

#ifdef __GLIBC__
// The read-ahead of a GNU C library stream is the range its getc_unlocked
// takes from.
static inline size_t dos_text_buffered(FILE *stream, const char **bytes) {
    *bytes = stream->_IO_read_ptr;
    return (size_t)(stream->_IO_read_end - stream->_IO_read_ptr);
}
static inline void dos_text_consume(FILE *stream, size_t n) {
    stream->_IO_read_ptr += n;
}
#else
// Another C library keeps its read-ahead to itself: bytes pass one by one.
static inline size_t dos_text_buffered(FILE *stream, const char **bytes) {
    (void)stream;
    (void)bytes;
    return 0;
}
static inline void dos_text_consume(FILE *stream, size_t n) {
    (void)stream;
    (void)n;
}
#endif
