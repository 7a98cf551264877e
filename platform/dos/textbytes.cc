// textbytes.cc - the DOS byte source under the text-reading rules
// (textbytes.h): the bytes of a runtime stream, raw.
#include "textbytes.h"

#include "crt/dossys.h"
#include "crt/stream.h"

// The stream's bytes as the file holds them, so that the text-reading rules
// see every CR; the stream's buffer stays the one read-ahead, shared with
// dos_getche, and typed input still ends at Ctrl-Z.
int dos_text_byte(FILE *stream) {
    int c = dos_stream_getc_raw(stream);
    return c == EOF && ferror(stream) ? DOS_TEXT_READ_ERROR : c;
}

// A file's read-ahead, in bulk; typed input passes byte by byte, so that
// Ctrl-Z still ends it.
size_t dos_text_buffered(FILE *stream, const char **bytes) {
    if ((stream->flags & (S_READ | S_DIRTY | S_DEVICE)) != S_READ)
        return 0;
    *bytes = stream->buf + stream->pos;
    return static_cast<size_t>(stream->len - stream->pos);
}

void dos_text_consume(FILE *stream, size_t n) {
    stream->pos = static_cast<uint16_t>(stream->pos + n);
}
