/* filetest.c - the DOS C runtime's file functions on real DOS file services:
 * text and binary mode, every fopen mode, positions, formatted input and
 * output through files, the standard streams redirected, names.
 *
 * Usage: filetest <IN.TXT >OUT.TXT, with IN.TXT holding "5 7 rest" and a
 * line end. Prints one "PASS name" or "FAIL name" line per check, then
 * "N passed, M failed", then "bye 2" and "bye 1" from its atexit functions
 * (printed after main returns, written by exit); exits 0 only when every
 * check passed. Leaves KEEP.TXT (text written in text mode) and KEEP.BIN
 * (every byte value) for the test's driver to compare byte for byte.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int passed, failed;

static void check(const char *name, int ok) {
    if (ok) {
        printf("PASS %s\n", name);
        passed++;
    } else {
        printf("FAIL %s\n", name);
        failed++;
    }
}

/* The whole of a file in binary mode, with its length. */
static long slurp(const char *name, char *buf, long room) {
    FILE *f = fopen(name, "rb");
    if (!f)
        return -1;
    long n = (long)fread(buf, 1, (size_t)room, f);
    fclose(f);
    return n;
}

static int has(const char *name, const char *bytes, long n) {
    static char buf[1024];
    return slurp(name, buf, sizeof buf) == n && memcmp(buf, bytes, (size_t)n) == 0;
}

static void text_mode(void) {
    FILE *f = fopen("KEEP.TXT", "w");
    fputs("one\ntwo\n", f);
    fprintf(f, "%d|%s|%c\n", 42, "x", 'y');
    fclose(f);
    check("text written as CR LF", has("KEEP.TXT", "one\r\ntwo\r\n42|x|y\r\n", 18));

    f = fopen("KEEP.TXT", "a");
    fputs("end\n", f);
    fclose(f);
    check("text appended", has("KEEP.TXT", "one\r\ntwo\r\n42|x|y\r\nend\r\n", 23));

    /* A lone CR, Ctrl-Z (a character in a file), a CR at the end. */
    f = fopen("MIXED.TXT", "wb");
    fwrite("a\r\nb\rc\x1a"
           "d\r",
           1, 9, f);
    fclose(f);
    f = fopen("MIXED.TXT", "r");
    char got[16];
    size_t n = fread(got, 1, sizeof got, f);
    check("text read: CR LF as LF, others kept", n == 8 && memcmp(got,
                                                                  "a\nb\rc\x1a"
                                                                  "d\r",
                                                                  8) == 0);
    check("text read to the end", feof(f) && !ferror(f));
    fclose(f);
    remove("MIXED.TXT");
}

static void positions(void) {
    FILE *f = fopen("POS.TXT", "w");
    for (int i = 0; i < 40; i++) /* lines across the 256-byte buffer's edges */
        fprintf(f, "line %02d %s\n", i, &"abcdefghij"[i % 10]);
    fclose(f);

    f = fopen("POS.TXT", "r");
    long at[40];
    char line[40], again[40];
    int ok = 1;
    for (int i = 0; i < 40; i++) {
        at[i] = ftell(f);
        if (!fgets(line, sizeof line, f))
            ok = 0;
    }
    check("ftell in text mode", ok && at[0] == 0 && at[1] == 20);
    for (int i = 39; i >= 0; i -= 3) {
        sprintf(line, "line %02d %s\n", i, &"abcdefghij"[i % 10]);
        if (fseek(f, at[i], SEEK_SET) || !fgets(again, sizeof again, f) || strcmp(line, again))
            ok = 0;
    }
    check("fseek to each ftell value", ok);
    check("fseek from the end", fseek(f, -5, SEEK_END) == 0 && fgets(again, sizeof again, f) &&
                                    strcmp(again, "9 j\n") == 0 && fgetc(f) == EOF && feof(f));
    long end = ftell(f);
    check("fseek before the start fails",
          fseek(f, -1, SEEK_SET) != 0 && fseek(f, -end - 1, SEEK_END) != 0 && ftell(f) == end);
    rewind(f);
    check("rewind", !feof(f) && fgets(again, sizeof again, f) && strcmp(again, "line 00 abcdefghij\n") == 0);
    check("ungetc", ungetc('Q', f) == 'Q' && fgetc(f) == 'Q' && fgetc(f) == 'l');
    fpos_t p;
    fgetpos(f, &p);
    fgets(line, sizeof line, f);
    fsetpos(f, &p);
    check("fgetpos and fsetpos", fgets(again, sizeof again, f) && strcmp(line, again) == 0);
    check("write on a read-only stream fails", fputc('x', f) == EOF && ferror(f));
    clearerr(f);
    check("clearerr", !ferror(f) && !feof(f));
    fclose(f);
    remove("POS.TXT");
}

static void update_modes(void) {
    FILE *f = fopen("UPD.BIN", "wb");
    fputs("0123456789", f);
    fclose(f);

    f = fopen("UPD.BIN", "r+b");
    char buf[16] = {0};
    fread(buf, 1, 3, f);
    fputs("XY", f); /* goes where the reading stopped */
    check("r+b: read, then write", ftell(f) == 5 && fread(buf, 1, 2, f) == 2 && memcmp(buf, "56", 2) == 0);
    fclose(f);
    check("r+b: the file", has("UPD.BIN", "012XY56789", 10));

    f = fopen("UPD.BIN", "a+b");
    check("a+b: reads from the start", fread(buf, 1, 3, f) == 3 && memcmp(buf, "012", 3) == 0);
    fseek(f, 0, SEEK_SET);
    fputs("Z", f); /* goes at the end all the same */
    fclose(f);
    check("a+b: writes at the end", has("UPD.BIN", "012XY56789Z", 11));

    f = fopen("UPD.BIN", "w+");
    fprintf(f, "12 word\n-3\n");
    rewind(f);
    int a = 0, b = 0;
    char word[8] = "";
    check("w+: fscanf after writing", fscanf(f, "%d %7s %d", &a, word, &b) == 3 && a == 12 && b == -3 &&
                                          strcmp(word, "word") == 0 && fgetc(f) == '\n' && fgetc(f) == EOF);
    fclose(f);

    check("wx on a file that is there fails",
          fopen("UPD.BIN", "wx") == NULL && has("UPD.BIN", "12 word\r\n-3\r\n", 13));
    remove("NEW.BIN");
    f = fopen("NEW.BIN", "wxb");
    check("wx makes a new file", f != NULL);
    if (f)
        fclose(f);
    check("r of no file fails", fopen("NONE.TXT", "r") == NULL);
    check("a bad mode fails", fopen("UPD.BIN", "q") == NULL);
    remove("UPD.BIN");
    remove("NEW.BIN");
}

static void binary_and_names(void) {
    static unsigned char all[512], back[512];
    for (int i = 0; i < 512; i++)
        all[i] = (unsigned char)i;
    FILE *f = fopen("KEEP.BIN", "wb");
    check("fwrite of every byte value", fwrite(all, 2, 256, f) == 256);
    fclose(f);
    f = fopen("KEEP.BIN", "rb");
    check("fread of every byte value",
          fread(back, 1, sizeof back + 1, f) == 512 && memcmp(all, back, 512) == 0 && feof(f));
    fclose(f);

    FILE *g[3];
    for (int i = 0; i < 3; i++)
        g[i] = fopen("KEEP.BIN", "rb");
    check("three files open at once", g[0] && g[1] && g[2] && fopen("KEEP.BIN", "rb") == NULL);
    for (int i = 0; i < 3; i++)
        if (g[i])
            fclose(g[i]);

    f = fopen("A.TXT", "w");
    fclose(f);
    f = fopen("B.TXT", "w");
    fclose(f);
    check("rename over a file fails", rename("A.TXT", "B.TXT") != 0);
    check("rename", rename("A.TXT", "C.TXT") == 0 && fopen("A.TXT", "r") == NULL);
    check("remove", remove("B.TXT") == 0 && remove("C.TXT") == 0 && remove("C.TXT") != 0);
}

/* Where long is 32 bits and long long 64. */
static void long_long(void) {
    long long v = 0;
    char buf[24];
    check("sscanf %lld of a negative number", sscanf("-5", "%lld", &v) == 1 && v == -5);
    sprintf(buf, "%lld %llu", -7LL, 9ULL);
    check("printf %lld", strcmp(buf, "-7 9") == 0);
}

static void standard_streams(void) {
    int a = 0, b = 0;
    char rest[8] = "";
    check("scanf from redirected input",
          scanf("%d %d %7s", &a, &b, rest) == 3 && a == 5 && b == 7 && strcmp(rest, "rest") == 0);
    check("getchar after scanf", getchar() == '\n' && getchar() == EOF && feof(stdin));
}

static void bye1(void) {
    printf("bye 1\n");
}
static void bye2(void) {
    printf("bye 2\n");
}

int main(void) {
    atexit(bye1);
    atexit(bye2);
    text_mode();
    positions();
    update_modes();
    binary_and_names();
    long_long();
    standard_streams();
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
