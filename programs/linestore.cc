// linestore.cc - demonstration program: reads a text file into bank 1, one
// literal per line with the line handles in a variable-length array, and
// prints ranges of lines on request. With a second argument it detaches the
// bank at the end of input and offers to attach it again.
//
// Usage: linestore textfile [detach]
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console.h"
#include "pelk.h"

// The program's variables live in a namespace of their own so that `index`
// does not meet the C library's function of that name.
namespace linestore {

FILE *afile;    // the text file being read
uint32_t htext; // handle of the line array
VLArray *text;  // the locked array header
uint32_t *hloc; // record of the line in hand
uint32_t index; // line counter, and loop counter of the printing loop
uint32_t top;   // number of the last stored line
uint32_t start; // range asked for (only the low 16 bits are written)
uint32_t end;
char buffer[81]; // input line buffer; at most 80 bytes are used
char *loc;       // position of the newline in buffer
int16_t jmp_ret; // value returned by the recovery point
DosTextFile text_in, requests;

// The heap a run takes at most, measured on DOS with a text of 20000 lines
// of 79 characters, and a little more: three page buffers (the fewest), the
// room kept for growing tables, the tables of the bank (and of the system
// bank) and the text's stream.
#ifdef PELK_DEBUG
const unsigned long kHeapNeed = 32 * 1024;
#else
const unsigned long kHeapNeed = 24 * 1024;
#endif

// Line numbers reach the array operations, and the ends of requests, as 16
// bits only; an end is exclusive, so the last line a request reaches is
// 65534 (end -1, that is 65535): a text may have 65535 lines, every one of
// them printable.
const uint32_t kMaxLines = 65535;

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

// Discards the bank and its files, for a text that can't be stored whole.
void DiscardBank() {
    fclose(afile);
    UnlockPelkAddrs(htext);
    FreePelk();
#ifdef PELK_DEBUG
    ClosePelk();
#endif
}

// Ends the program for a file with too many lines.
void RefuseLongFile(const char *name) {
    printf("linestore: %s has more than %lu lines; line numbers reach only 0 to %lu.\n", name,
           static_cast<unsigned long>(kMaxLines), static_cast<unsigned long>(kMaxLines - 1));
    DiscardBank();
    exit(1);
}

// Ends the program for a text that could not be read to its end (a
// directory, a device that fails): what was read is not the text.
void RefuseUnreadableFile(const char *name) {
    printf("linestore: can't read %s.\n", name);
    DiscardBank();
    exit(1);
}

// Nonzero when what was printed could not all be written (a full disk, a
// closed pipe).
int OutputFailed() {
    return fflush(stdout) != 0 || ferror(stdout);
}

// Ends the program, touching nothing, when the text is one of the files the
// bank's set-up truncates, replaces or removes (the text would be lost): the library
// names them, spelled as it takes them.
void RefuseBankFileAsText(const char *text_name) {
#ifdef PELK_DEBUG
    const int first_bank = 0; // the system bank's files too
#else
    const int first_bank = 1;
#endif
    const size_t room = strlen(swap_path) + 32;
    char *name = static_cast<char *>(malloc(room));
    for (int bank = first_bank; name && bank <= 1; bank++)
        for (int which = 0; which <= 2; which++) { // swap file, state file, temporary
            if (PelkBankFileName(bank, nullptr, which, name, room) && dos_same_file(afile, text_name, name)) {
                printf("linestore: can't store %s: it is the bank's file %s.\n", text_name, name);
                exit(1);
            }
        }
    free(name);
}

// Attaches the detached bank again, system bank first: 1 when both are
// back, else 0 (the library has said why) with every bank detached as it was.
int Reattach() {
#ifdef PELK_DEBUG
    if (AttachSystem(nullptr))
        return 0;
#endif
    if (AttachPelk(nullptr, 1)) {
#ifdef PELK_DEBUG
        DetachSystem();
#endif
        return 0;
    }
    return 1;
}

int Main(int argc, char **argv) {
    dos_standard_handles();
    dos_refuse_short_memory("linestore", kHeapNeed);
    if (argc < 2) {
        printf("usage: linestore textfile [detach]  (see linestore(1))\n");
        return 1;
    }
    afile = fopen(argv[1], "r");
    if (!afile) {
        printf(" can't open file.\n");
        return 1;
    }
    RefuseBankFileAsText(argv[1]);
    // The bank holds a copy of the text: its files are no more readable.
    swap_file_mode = dos_stream_mode(afile) & 0666;
    jmp_ret = static_cast<int16_t>(setjmp(alloc_fail));
    if (jmp_ret) {
        printf("FATAL ERROR: PELK memory allocation failure!!!\n");
        exit(1);
    }
    // Every bank's files are judged before the first set-up touches any.
#ifdef PELK_DEBUG
    if (CheckPelkFiles(0, nullptr) || CheckPelkFiles(1, nullptr))
        exit(1);
    InitPelk(nullptr);
#else
    if (CheckPelkFiles(1, nullptr))
        exit(1);
#endif
    pelk[cp] = static_cast<memory_pelk *>(Qalloc(sizeof(memory_pelk)));
    pelk[cp]->block_size = 4096;
    pelk[cp]->n_mem_pages = 4;
#ifdef PELK_DEBUG
    pelk[cp]->compress_flag = 1;
#endif
    AllocPelk();
    htext = GetVlarray(100, kRecordSize);
    text = static_cast<VLArray *>(LockPelkAddrs(htext, 1));

    dos_text_open(&text_in, afile);
    for (index = 0; dos_fgets(buffer, 80, &text_in); index++) {
        if (index == kMaxLines)
            RefuseLongFile(argv[1]);
        loc = strchr(buffer, '\n');
        if (loc)
            *loc = '\0';
        hloc = static_cast<uint32_t *>(IndexPelk(text, static_cast<uint16_t>(index), 1));
        *hloc = AddPelkLiteral(buffer);
        IndexPelkUnlock(text, static_cast<uint16_t>(index));
    }
    if (dos_text_error(&text_in))
        RefuseUnreadableFile(argv[1]);
    fclose(afile);
    top = index - 1;

    // Checkpoint: write the loaded bank and its state file now, so that a
    // crash in the query loop leaves a bank that recovery can rebuild whole.
    UnlockPelkAddrs(htext);
    FlushPelk();
#ifdef PELK_DEBUG
    cp = 0;
    FlushPelk();
    cp = 1;
#endif
    SavePelkState(1);
    text = static_cast<VLArray *>(LockPelkAddrs(htext, 1));

    dos_text_open(&requests, stdin);
    for (;;) {
        printf("\nLine nos: ");
        if (!OutputFailed() && dos_fgets(buffer, 80, &requests)) {
            SetRange();
            PrintRange();
            continue;
        }
        // End of input, requests that can't be read or output that can't be
        // written: the bank is freed or kept as at the end, without the offer
        // to attach it again.
        const int unreadable = dos_text_error(&requests);
        const int unwritable = OutputFailed();
        UnlockPelkAddrs(htext);
        if (argc < 3) {
            FreePelk();
#ifdef PELK_DEBUG
            ClosePelk();
#endif
        } else {
            // While it asks "Reattach? " the program keeps its bank: the
            // detach leaves the files locked until the attach or the end.
            detach_keeps_lock = 1;
            DetachPelk();
#ifdef PELK_DEBUG
            DetachSystem();
#endif
        }
        if (unreadable) {
            printf("linestore: can't read the requests.\n");
            return 1;
        }
        if (unwritable) {
            fprintf(stderr, "linestore: can't write the output.\n");
            return 1;
        }
        if (argc < 3)
            return 0;
        printf("Reattach? ");
        fflush(stdout);
        if (dos_getche() != 'y')
            return 0;
        if (!Reattach()) {
            printf("linestore: can't attach the bank again.\n");
            return 1;
        }
        text = static_cast<VLArray *>(LockPelkAddrs(htext, 1));
        if (text->size != kRecordSize) {
            printf("linestore: the bank's line array has records of %d bytes, not %d.\n", text->size,
                   kRecordSize);
            return 1;
        }
        clearerr(stdin);
    }
}

} // namespace linestore

int main(int argc, char **argv) {
    return linestore::Main(argc, argv);
}
