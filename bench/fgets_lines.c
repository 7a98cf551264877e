/* fgets_lines.c - the plain C baseline of linestore as a whole process: reads
 * a text file with fgets into memory, one line per piece of at most 79
 * characters, then answers the same requests from standard input with the
 * same bytes on standard output ("Line nos: " and the numbered lines).
 * It keeps linestore's reading rules where fgets allows (a carriage return
 * before the line feed dropped, the newline right after a full piece
 * consumed); the comparison checks that both outputs are byte-identical and
 * refuses a figure otherwise.
 *
 * Usage: fgets_lines textfile <requests */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A build for a small machine may ask for fewer lines and a smaller first
 * piece of memory (bench/dos/plainrd.c). */
#ifndef MAX_LINES
#define MAX_LINES 65536u
#endif
#ifndef FIRST_CAPACITY
#define FIRST_CAPACITY (1ul << 20)
#endif

static char *text; /* the lines, each ended by a zero byte */
static size_t text_len, text_cap;
static size_t offsets[MAX_LINES];

static void keep(const char *line, size_t len) {
    if (text_len + len + 1 > text_cap) {
        text_cap = text_cap ? text_cap * 2 : FIRST_CAPACITY;
        text = realloc(text, text_cap);
        if (!text) {
            printf("fgets_lines: out of memory\n");
            exit(1);
        }
    }
    memcpy(text + text_len, line, len);
    text[text_len + len] = '\0';
    text_len += len + 1;
}

static int pending_cr; /* the next piece starts with a carriage return */

/* Consumes the next character when it is a newline (a line feed, or a
 * carriage return and a line feed); else leaves it to be read. */
static int next_is_newline(FILE *f) {
    int c = getc(f);
    if (c == '\n')
        return 1;
    if (c == '\r') {
        int d = getc(f);
        if (d == '\n')
            return 1;
        if (d != EOF)
            ungetc(d, f);
        pending_cr = 1;
        return 0;
    }
    if (c != EOF)
        ungetc(c, f);
    return 0;
}

int main(int argc, char **argv) {
    char buffer[81];
    unsigned long count = 0, index, start = 0, end = 0;
    FILE *f;
    if (argc < 2) {
        printf("usage: fgets_lines textfile <requests\n");
        return 1;
    }
    f = fopen(argv[1], "r");
    if (!f) {
        printf(" can't open file.\n");
        return 1;
    }
    for (;;) {
        size_t len;
        if (pending_cr) { /* a carriage return that no line feed followed */
            buffer[0] = '\r';
            if (!fgets(buffer + 1, 79, f))
                buffer[1] = '\0';
            pending_cr = 0;
        } else if (!fgets(buffer, 80, f)) {
            break;
        }
        len = strlen(buffer);
        if (count == MAX_LINES) {
            printf("fgets_lines: %s has more than %u lines\n", argv[1], MAX_LINES);
            return 1;
        }
        if (len && buffer[len - 1] == '\n') {
            len--;
            if (len && buffer[len - 1] == '\r')
                len--;
        } else if (len == 79) {
            int c;
            if (buffer[78] == '\r') { /* CR LF across the end of the piece */
                c = getc(f);
                if (c == '\n')
                    len = 78;
                else if (c != EOF)
                    ungetc(c, f);
            }
            if (len == 79) /* a full piece: its newline ends this line */
                next_is_newline(f);
        }
        offsets[count++] = text_len;
        keep(buffer, len);
    }
    fclose(f);
    for (;;) {
        int s, e, n;
        printf("\nLine nos: ");
        fflush(stdout);
        if (!fgets(buffer, 80, stdin))
            return 0;
        n = sscanf(buffer, "%d %d", &s, &e);
        if (n >= 1)
            start = (unsigned short)s;
        if (n >= 2)
            end = (unsigned short)e;
        for (index = start; index < end && index < count; index++)
            printf("%3ld: %s\n", (long)index, text + offsets[index]);
    }
}
