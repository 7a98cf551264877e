// textread.cc - the text-reading rules of the programs, one source for every
// platform, over the platform's byte source (textbytes.h): bytes become
// characters (CR LF reads as LF), characters become pieces of lines.
#include "textread.h"
#include "textbytes.h" // the platform's byte source

#include <string.h>

namespace {

// The next character of text: CR LF reads as LF, any other CR stays a CR
// (the byte after it is held for the next call). EOF at the end;
// DOS_TEXT_READ_ERROR, with `error` set, when a read failed. Inline: it runs
// for every byte of the text.
inline __attribute__((always_inline)) int NextChar(DosTextFile *f) {
    int c;
    if (f->held_byte >= 0) {
        c = f->held_byte;
        f->held_byte = -1;
    } else {
        c = dos_text_byte(f->stream);
    }
    if (c == '\r') {
        int next = dos_text_byte(f->stream);
        if (next == '\n')
            return '\n';
        if (next == DOS_TEXT_READ_ERROR)
            c = next;
        else if (next != EOF)
            f->held_byte = next;
    }
    if (c == DOS_TEXT_READ_ERROR)
        f->error = 1;
    return c;
}

} // namespace

void dos_text_open(DosTextFile *f, FILE *stream) {
    f->stream = stream;
    f->held = -1;
    f->held_byte = -1;
    f->error = 0;
}

int dos_text_error(const DosTextFile *f) {
    return f->error;
}

char *dos_fgets(char *buf, int n, DosTextFile *f) {
    if (f->error)
        return nullptr;
    const int piece = n - 1;
    int len = 0;
    if (f->held >= 0) {
        buf[len++] = static_cast<char>(f->held);
        f->held = -1;
    }
    if (len == 0 || buf[0] != '\n') {
        while (len < piece) {
            // Bulk: the read-ahead up to the first CR or LF, when no byte is
            // held; a CR and the byte after it take the path below.
            const char *bytes;
            size_t avail = f->held_byte < 0 ? dos_text_buffered(f->stream, &bytes) : 0;
            if (avail != 0) {
                const size_t room = static_cast<size_t>(piece - len);
                if (avail > room)
                    avail = room;
                const char *lf = static_cast<const char *>(memchr(bytes, '\n', avail));
                size_t n = lf ? static_cast<size_t>(lf - bytes) : avail;
                const char *cr = static_cast<const char *>(memchr(bytes, '\r', n));
                const bool newline = lf && !cr;
                if (cr)
                    n = static_cast<size_t>(cr - bytes);
                n += newline;
                memcpy(buf + len, bytes, n);
                len += static_cast<int>(n);
                dos_text_consume(f->stream, n);
                if (newline)
                    break;
                if (n != 0)
                    continue;
            }
            int c = NextChar(f);
            if (c < 0)
                break;
            buf[len++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
    }
    if (f->error || len == 0)
        return nullptr;
    if (len == piece && buf[len - 1] != '\n') {
        // A full piece: the newline right after it ends this line, not the next.
        int c = NextChar(f);
        if (f->error)
            return nullptr;
        if (c != '\n' && c != EOF)
            f->held = c;
    }
    buf[len] = '\0';
    return buf;
}
