// console.cc - the console and text-mode input services on DOS: the one-key
// read with echo is INT 21h function 01h (it follows redirection), line
// input comes from a runtime stream, which already reads CR LF as LF, and
// files have neither permissions nor identities beyond their names.
#include "console.h"

#include <stdlib.h>

#include "crt/dossys.h"

int dos_getche(void) {
    fflush(stdout);
    // Bytes the stream has read ahead come first; they were typed earlier.
    if (dos_stream_held(stdin)) {
        int c = getc(stdin);
        if (c != EOF) {
            putchar(c);
            fflush(stdout);
        }
        return c;
    }
    if (dos_device_at_end(0))
        return EOF;
    // Input status (IOCTL 4406h): AL = 0 at the end of a redirected file.
    dos_regs st = {0x4406, 0, 0, 0, 0, 0, 0, 0};
    if ((dos_int21_regs(&st) & DOS_CARRY) == 0 && (st.ax & 0xff) == 0)
        return EOF;
    dos_regs r = {0x0100, 0, 0, 0, 0, 0, 0, 0};
    dos_int21_regs(&r);
    return r.ax & 0xff;
}

void dos_text_open(DosTextFile *f, FILE *stream) {
    f->stream = stream;
    f->held = -1;
    f->error = 0;
}

int dos_text_error(const DosTextFile *f) {
    return f->error;
}

namespace {

// One character of the stream: CR LF reads as LF (the stream does this in
// text mode already; this keeps a binary stream the same).
int TextGetc(DosTextFile *f) {
    if (f->held >= 0) {
        int c = f->held;
        f->held = -1;
        return c;
    }
    int c = getc(f->stream);
    if (c == '\r') {
        int next = getc(f->stream);
        if (next == '\n')
            return '\n';
        if (next != EOF)
            ungetc(next, f->stream);
    }
    if (c == EOF && ferror(f->stream))
        f->error = 1;
    return c;
}

} // namespace

char *dos_fgets(char *buf, int n, DosTextFile *f) {
    int len = 0;
    while (len < n - 1) {
        int c = TextGetc(f);
        if (c == EOF)
            break;
        buf[len++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (len == 0)
        return nullptr;
    if (len == n - 1 && buf[len - 1] != '\n') {
        // A full piece: the newline right after it ends this line, not the next.
        int c = TextGetc(f);
        if (c != '\n' && c != EOF)
            f->held = c;
    }
    buf[len] = '\0';
    return buf;
}

void dos_standard_handles(void) {
    // DOS gives every program its standard handles.
}

void dos_refuse_short_memory(const char *program, unsigned long heap_bytes) {
    const uint32_t given = dos_memory_given(), room = dos_heap_room();
    if (room >= heap_bytes)
        return;
    const unsigned long need = (given - room + heap_bytes + 1023) / 1024;
    printf("%s: not enough memory: it needs %lu KB of free conventional memory, %lu KB are free.\n", program,
           need, static_cast<unsigned long>(given / 1024));
    exit(1);
}

unsigned int dos_stream_mode(FILE *) {
    return 0666;
}

int dos_same_file(FILE *, const char *stream_name, const char *name) {
    // By name, ignoring case and the kind of slash.
    for (;; stream_name++, name++) {
        char a = *stream_name, b = *name;
        if (a == '/')
            a = '\\';
        if (b == '/')
            b = '\\';
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = static_cast<char>(b - 'a' + 'A');
        if (a != b)
            return 0;
        if (!a)
            return 1;
    }
}
