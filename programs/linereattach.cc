// linereattach.cc - demonstration program: attaches the bank that linestore
// left detached on disk, finds its line array (the bank's first chunk) and
// prints ranges of lines on request, without reading any text file. The
// bank is attached read-only unless the command line has an argument.
//
// Usage: linereattach [rw]
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "console.h"
#include "pelk.h"

// The program's variables live in a namespace of their own so that `index`
// does not meet the C library's function of that name.
namespace linereattach {

uint8_t status; // access for the attach: 2 read-only, 1 read and write
uint32_t htext; // handle of the line array
VLArray *text;  // the locked array header
uint32_t *hloc; // record of the line in hand
uint32_t index; // loop counter of the printing loop
uint32_t top;   // the array's max: number of the last stored line
uint32_t start; // range asked for (only the low 16 bits are written)
uint32_t end;
char buffer[81]; // input line buffer; at most 80 bytes are used
int16_t jmp_ret; // value returned by the recovery point
DosTextFile requests;

// The heap a run takes at most, measured on DOS on a bank of 20000 lines of
// 79 characters, and a little more: three page buffers (the fewest), the
// room kept for growing tables and the tables of the bank (and of the
// system bank).
#ifdef PELK_DEBUG
const unsigned long kHeapNeed = 26 * 1024;
#else
const unsigned long kHeapNeed = 24 * 1024;
#endif

// Bytes of each record of the line array: a line's handle.
const int16_t kRecordSize = 4;

void SetRange() {
    int s, e;
    int n = sscanf(buffer, "%d %d", &s, &e);
    if (n >= 1)
        start = static_cast<uint16_t>(s);
    if (n >= 2)
        end = static_cast<uint16_t>(e);
}

void PrintRange() {
    for (index = start; index < end && index < top + 1; index++) {
        hloc = static_cast<uint32_t *>(IndexPelk(text, static_cast<uint16_t>(index), 1));
        if (!hloc)
            break;
        printf("%3ld: %s\n", static_cast<long>(index), static_cast<char *>(LockPelkAddrs(*hloc, 0)));
        IndexPelkUnlock(text, static_cast<uint16_t>(index));
    }
}

void CannotAttach() {
    printf("Can't attach bank!\n");
    exit(1);
}

// Nonzero when what was printed could not all be written (a full disk, a
// closed pipe).
int OutputFailed() {
    return fflush(stdout) != 0 || ferror(stdout);
}

// Lets go of the banks as at a normal end.
void DetachBanks() {
    DetachPelk();
#ifdef PELK_DEBUG
    DetachSystem();
#endif
}

int Main(int argc, char **) {
    dos_standard_handles();
    dos_refuse_short_memory("linereattach", kHeapNeed);
    status = 2;
    if (argc > 1)
        status = 1;
    jmp_ret = static_cast<int16_t>(setjmp(alloc_fail));
    if (jmp_ret) {
        printf("FATAL ERROR: PELK memory allocation failure!!!\n");
        exit(1);
    }
#ifdef PELK_DEBUG
    // The system bank is attached read-only first and made writable only
    // once the user bank is attached too: a read-only look, or an attach
    // that is refused, changes no file and leaves no state file behind.
    cp = 0;
    uint8_t system_failed = AttachPelk(nullptr, 2);
    cp = 1;
    if (system_failed)
        CannotAttach();
    if (AttachPelk(nullptr, status)) {
        DetachSystem(); // leave the system bank as it was found
        CannotAttach();
    }
    if (status == 1) {
        cp = 0;
        ChangeBankAccess(1);
        cp = 1;
    }
#else
    if (AttachPelk(nullptr, status))
        CannotAttach();
#endif
    // A bank without pages (its writer died before it stored the text)
    // holds no line array.
    if (pelk[1]->size == 0) {
        DetachBanks();
        printf("linereattach: the bank holds no line array.\n");
        return 1;
    }
    htext = GetPelkFirst(1);
    text = static_cast<VLArray *>(LockPelkAddrs(htext, 1));
    // Each record is read as a line's 32-bit handle: a bank whose array says
    // otherwise is not one that linestore left.
    if (text->size != kRecordSize) {
        const int size = text->size;
        UnlockPelkAddrs(htext);
        DetachBanks();
        printf("linereattach: the bank's line array has records of %d bytes, not %d.\n", size, kRecordSize);
        return 1;
    }
    top = text->max;

    dos_text_open(&requests, stdin);
    for (;;) {
        printf("\nLine nos: ");
        if (OutputFailed() || !dos_fgets(buffer, 80, &requests))
            break;
        SetRange();
        PrintRange();
    }
    UnlockPelkAddrs(htext);
    DetachBanks();
    if (dos_text_error(&requests)) {
        printf("linereattach: can't read the requests.\n");
        return 1;
    }
    if (OutputFailed()) {
        fprintf(stderr, "linereattach: can't write the output.\n");
        return 1;
    }
    return 0;
}

} // namespace linereattach

int main(int argc, char **argv) {
    return linereattach::Main(argc, argv);
}
