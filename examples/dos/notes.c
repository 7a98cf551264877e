/* notes.c - a notes store for DOS built on pelk: each run adds the note
   given on its command line and prints every note kept so far.

   The notes live in bank 1, which outlives the program: each note is a
   string literal in the bank, and the bank's first object is an array of
   records that hold the literals' handles in the order the notes came. At
   the end the bank is detached (written to its swap file, ZZZSWP1.ZZZ, with
   its state record) and the next run attaches it again.

   Usage: NOTES [text of a new note]
          NOTES /C        forgets every note (deletes the bank's files) */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelk.h"

typedef struct {
    uint32_t text;   /* handle of the note's literal */
    uint16_t length; /* its length, for the summary */
} Note;

static uint32_t hnotes; /* handle of the array of notes */
static VLArray *notes;  /* its header, locked while the program runs */

/* Takes over the bank the last run left; 0 when there is none. */
static int attach_store(void) {
#ifdef PELK_DEBUG
    if (AttachSystem(NULL)) /* the handle table comes first */
        return 0;
    if (AttachPelk(NULL, 1)) {
        ClosePelk(); /* a handle table without its notes is of no use */
        return 0;
    }
    return 1;
#else
    return AttachPelk(NULL, 1) == 0;
#endif
}

/* Sets up an empty bank 1 of 1 KB pages with four page buffers, and its
   array of notes as the bank's first object. */
static void create_store(void) {
#ifdef PELK_DEBUG
    InitPelk(NULL);
#endif
    cp = 1;
    pelk[cp] = (memory_pelk *)Qalloc(sizeof(memory_pelk));
    pelk[cp]->block_size = 1024;
    pelk[cp]->n_mem_pages = 4;
#ifdef PELK_DEBUG
    pelk[cp]->compress_flag = 1; /* table handles, checked on every use */
#endif
    if (AllocPelk()) {
        printf("notes: can't set up the store.\n");
        exit(1);
    }
    hnotes = GetVlarray(16, sizeof(Note));
}

/* Number of notes: the array's highest index used, plus one. */
static uint32_t count(void) {
    return notes->max == UINT32_MAX ? 0 : notes->max + 1;
}

static void add_note(const char *text) {
    uint32_t n = count();
    Note *note = (Note *)IndexPelk(notes, n, 1);
    if (!note) {
        printf("notes: the store is full.\n");
        return;
    }
    note->text = AddPelkLiteral(text);
    note->length = (uint16_t)strlen(text);
    IndexPelkUnlock(notes, n);
}

static void list_notes(void) {
    uint32_t n = count(), bytes = 0;
    for (uint32_t i = 0; i < n; i++) {
        Note note = *(Note *)IndexPelk(notes, i, 0);
        printf("%3lu: %s\n", (unsigned long)(i + 1), (char *)LockPelkAddrs(note.text, 0));
        bytes += note.length;
    }
    printf("%lu note%s, %lu bytes of text.\n", (unsigned long)n, n == 1 ? "" : "s", (unsigned long)bytes);
}

int main(int argc, char **argv) {
    static char text[128];
    if (setjmp(alloc_fail)) {
        printf("notes: out of memory.\n");
        return 1;
    }
    if (argc == 2 && (!strcmp(argv[1], "/C") || !strcmp(argv[1], "/c"))) {
        if (attach_store()) {
            FreePelk();
#ifdef PELK_DEBUG
            ClosePelk();
#endif
        }
        printf("All notes forgotten.\n");
        return 0;
    }
    if (attach_store())
        hnotes = GetPelkFirst(1);
    else
        create_store();
    notes = (VLArray *)LockPelkAddrs(hnotes, 1);

    /* The note is the whole command line, its words joined by spaces. */
    text[0] = '\0';
    for (int i = 1; i < argc; i++) {
        if (strlen(text) + strlen(argv[i]) + 2 > sizeof text)
            break;
        if (i > 1)
            strcat(text, " ");
        strcat(text, argv[i]);
    }
    if (text[0])
        add_note(text);
    list_notes();

    UnlockPelkAddrs(hnotes);
    DetachPelk();
#ifdef PELK_DEBUG
    DetachSystem();
#endif
    return 0;
}
