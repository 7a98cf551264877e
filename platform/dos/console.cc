// console.cc - the console services on DOS: the one-key read with echo is
// INT 21h function 01h (it follows redirection), and files have neither
// permissions nor identities beyond their names.
#include "console.h"

#include <stdlib.h>

#include "crt/dossys.h"
#include "crt/stream.h"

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
    // Input status (IOCTL 4406h): AL = 0 at the end of a redirected file or
    // of an empty device. Not asked of the console: there it means "no key
    // typed yet", and a real DOS says so until the key comes.
    const int info = dos_sys_device_info(0);
    const int console = info >= 0 && (info & 0x81) == 0x81;
    dos_regs st = {0x4406, 0, 0, 0, 0, 0, 0, 0};
    if (!console && (dos_int21_regs(&st) & DOS_CARRY) == 0 && (st.ax & 0xff) == 0)
        return EOF;
    dos_regs r = {0x0100, 0, 0, 0, 0, 0, 0, 0};
    dos_int21_regs(&r);
    return r.ax & 0xff;
}

void dos_standard_handles(void) {
    // DOS gives every program its standard handles.
}

void dos_refuse_short_memory(const char *program, unsigned long heap_bytes) {
    const uint32_t given = dos_memory_given(), room = dos_heap_room();
    if (room >= heap_bytes)
        return;
    // What the program needs is what it uses and the heap it asks for,
    // whatever part of the block the heap may reach (a near heap stops at
    // its segment's end).
    const unsigned long need = (dos_memory_used() + heap_bytes + 1023) / 1024;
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
