// texttest.cc - the text-reading rules on DOS: every case of the host tests'
// table written to a file and read back through dos_fgets as the programs
// read their text (a stream opened in text mode), then standard input read
// the same way, and a stream that can't be read told from the end.
//
// Usage: texttest <IN.TXT, with IN.TXT holding the bytes of the case named
// by kStdinCase. Prints "PASS name" or "FAIL name: got ..." per check, then
// "N passed, M failed"; exits 0 only when every check passed.
#include <stdio.h>
#include <string.h>

#include "../support/textread_cases.h"
#include "console.h"

namespace {

const char kStdinCase[] = "CR CR CR LF keeps two";

int passed, failed;

// The pieces of a stream in the table's form, into out (room bytes).
void ReadPieces(FILE *stream, char *out, unsigned room, int *error) {
    DosTextFile t;
    dos_text_open(&t, stream);
    char buf[81];
    unsigned used = 0;
    out[0] = '\0';
    while (dos_fgets(buf, 80, &t)) {
        unsigned n = static_cast<unsigned>(strlen(buf));
        if (used + n + 2 > room)
            break;
        memcpy(out + used, buf, n);
        used += n;
        out[used++] = '|';
        out[used] = '\0';
    }
    *error = dos_text_error(&t);
}

// Prints the pieces with CR, LF and the rest of the controls made visible.
void PrintEscaped(const char *s) {
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\r')
            printf("\\r");
        else if (c == '\n')
            printf("\\n");
        else if (c < 32 || c > 126)
            printf("\\x%02x", c);
        else
            putchar(c);
    }
}

void Check(const char *name, const char *got, const char *want, int error) {
    if (strcmp(got, want) == 0 && !error) {
        printf("PASS %s\n", name);
        passed++;
        return;
    }
    printf("FAIL %s: got \"", name);
    PrintEscaped(got);
    printf("\"%s, want \"", error ? " and a read error" : "");
    PrintEscaped(want);
    printf("\"\n");
    failed++;
}

char got[1024];

} // namespace

int main() {
    const unsigned n_cases = sizeof kTextReadCases / sizeof kTextReadCases[0];
    const char *stdin_want = nullptr;
    for (unsigned i = 0; i < n_cases; i++) {
        const TextReadCase &c = kTextReadCases[i];
        if (strcmp(c.name, kStdinCase) == 0)
            stdin_want = c.pieces;
        FILE *w = fopen("CASE.TXT", "wb");
        if (!w || fwrite(c.input, 1, c.input_len, w) != c.input_len || fclose(w) != 0) {
            Check(c.name, "(CASE.TXT not written)", c.pieces, 0);
            continue;
        }
        FILE *r = fopen("CASE.TXT", "r");
        if (!r) {
            Check(c.name, "(CASE.TXT not opened)", c.pieces, 0);
            continue;
        }
        int error;
        ReadPieces(r, got, sizeof got, &error);
        fclose(r);
        Check(c.name, got, c.pieces, error);
    }
    remove("CASE.TXT");

    int error;
    ReadPieces(stdin, got, sizeof got, &error);
    Check("standard input", got, stdin_want ? stdin_want : "(no such case)", error);

    // A stream open only for writing can't be read: an error, not an end.
    FILE *w = fopen("WRITE.TXT", "w");
    if (w) {
        ReadPieces(w, got, sizeof got, &error);
        fclose(w);
        remove("WRITE.TXT");
    }
    if (w && error && !got[0]) {
        printf("PASS a stream that can't be read reports an error\n");
        passed++;
    } else {
        printf("FAIL a stream that can't be read reports an error\n");
        failed++;
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
