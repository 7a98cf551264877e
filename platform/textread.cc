// textread.cc - the text-reading rules of the programs, one source for every
// platform, over the platform's byte source (dos_text_byte): bytes become
// characters (CR LF reads as LF), characters become pieces of lines.
#include "textread.h"

namespace {

// The next byte: the one held after a lone CR first.
int NextByte(DosTextFile *f) {
    if (f->held_byte >= 0) {
        int c = f->held_byte;
        f->held_byte = -1;
        return c;
    }
    return dos_text_byte(f->stream);
}

// The next character of text: CR LF reads as LF, any other CR stays a CR.
// EOF at the end; DOS_TEXT_READ_ERROR, with `error` set, when a read failed.
int NextChar(DosTextFile *f) {
    int c = NextByte(f);
    if (c == '\r') {
        int next = NextByte(f);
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
    while (len < piece && (len == 0 || buf[len - 1] != '\n')) {
        int c = NextChar(f);
        if (c < 0)
            break;
        buf[len++] = static_cast<char>(c);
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
