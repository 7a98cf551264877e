/* stream.h - the record of a stream of the DOS C runtime, shared by the
   stream functions and the start-up.

   One buffer serves reading and writing in turn. Reading: buf[pos, len) are
   bytes read ahead from the handle, whose position is just past them.
   Writing (S_DIRTY): buf[0, len) are bytes not yet written, to go at the
   handle's position (at the end of the file when S_APPEND). A text stream
   holds the bytes as they are in the file (CR LF), so that a position is
   always a byte offset of the file. */
#pragma once

#include <stdint.h>

#include "../include/stdio.h"

enum {
    S_READ = 1,
    S_WRITE = 2,
    S_EOF = 4,
    S_ERR = 8,
    S_TEXT = 16,
    S_DEVICE = 32,
    S_DIRTY = 64,  /* the buffer holds bytes to write */
    S_APPEND = 128 /* every write goes to the end of the file */
};
/* A stream is open while it may read or write (zero: a free slot). */
#define S_OPEN (S_READ | S_WRITE)

struct __crt_file {
    int16_t handle;
    uint8_t flags;
    uint8_t buffering; /* _IOFBF, _IOLBF or _IONBF */
    uint16_t pos, len;
    char buf[BUFSIZ];
};

/* Sets up stdin, stdout and stderr on handles 0, 1 and 2. */
void __crt_streams_start(void);
