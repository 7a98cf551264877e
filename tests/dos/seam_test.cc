// seam_test.cc - run on DOS: the DOS platform services, the parts of the
// runtime that only DOS can show (the heap above 64 KB in flat real mode,
// text-mode files, long jumps), and the runtime's table of cases that the
// host test also runs against the host's C library. Prints one PASS or FAIL
// line per check and "N passed, M failed" last; the exit code is 1 on any
// failure.
#include <limits.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "crt/dossys.h"
#include "dosfile.h"
#include "dosmem.h"
#include "runtime_cases.h"

namespace {

// Both start at zero as namespace-scope objects; only check() changes them, and main() turns them
// into the last line and the exit code.
int passed, failed;

// The condition is worked out before the call, so file operations chained with && inside it have
// already run, up to the first that failed. A failure is counted and the run goes on.
void check(bool ok, const char *what) {
    printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    (ok ? passed : failed)++;
}

void probes() {
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"SEAM.IN", DOS_PATH_REGULAR}, {"MISSING.TXT", DOS_PATH_MISSING}, {"NODIR\\X.TXT", DOS_PATH_MISSING},
        {"C:\\", DOS_PATH_OTHER},      {"CON", DOS_PATH_OTHER},           {"NUL", DOS_PATH_OTHER},
    };
    // SEAM.IN has to be in the current directory beforehand, as nothing here creates it.
    for (const Case &c : cases) {
        char what[48];
        snprintf(what, sizeof what, "probe %s", c.name);
        check(dos_probe(c.name) == c.want, what);
    }
    int16_t con = dos_open("CON", DOS_RDONLY);
    check(con >= 0 && dos_is_regular(con) == 0, "a device is not a regular file");
    check(dos_file_kind(con) == DOS_FILE_DEVICE, "a device is a device");
    if (con >= 0)
        dos_close(con);
}

void transfers() {
    int16_t f = dos_create("T1.DAT");
    check(f >= 0 && dos_write(f, "hello world", 11) == 11, "create and write");
    check(dos_is_regular(f) == 1, "a file is a regular file");
    check(dos_file_kind(f) == DOS_FILE_PLAIN, "a file is not a device");
    // The second write shows whether asking for the length moved the position: from offset 11 the
    // "!" extends the file to 12 bytes, while from offset 0 it would overwrite the "h" and leave
    // 11.
    check(dos_file_length(f) == 11 && dos_write(f, "!", 1) == 1 && dos_file_length(f) == 12,
          "length keeps the position");
    check(dos_seek_end(f, 35) == -1, "seek before the start of a short file refused");
    char b[16] = {0};
    // The distance counts back from the end: 12 - 6 = 6, the offset of "world!". Ten bytes are
    // asked for and six remain; the zeroed buffer supplies the terminator for strcmp.
    check(dos_seek_end(f, 6) == 6 && dos_read(f, b, 10) == 6 && !strcmp(b, "world!"),
          "seek from the end, read");
    memset(b, 0, sizeof b);
    check(dos_write_at(f, 2, "XY", 2) == 2 && dos_read_at(f, 0, b, 16) == 12 && !strcmp(b, "heXYo world!"),
          "positioned write and short read");
    check(dos_truncate(f, 4) == 0 && dos_file_length(f) == 4, "truncate");
    check(dos_lock(f, 1) == DOS_LOCK_TAKEN, "writer's lock");
    dos_close(f);
    // The 4 bytes left by the truncation tell this call from dos_create: a length of 0 would mean
    // the contents were lost.
    f = dos_open_create("T1.DAT");
    check(f >= 0 && dos_file_length(f) == 4, "open-or-create keeps the contents");
    dos_close(f);
    f = dos_open_create("T2.DAT");
    check(f >= 0 && dos_file_length(f) == 0, "open-or-create makes a missing file");
    dos_write(f, "new", 3);
    dos_close(f);
    // The target still holds 4 bytes and the source holds "new", so reading exactly 3 bytes
    // afterwards proves which contents survived.
    check(dos_rename("T2.DAT", "T1.DAT") == 0, "rename over an existing file");
    f = dos_open("T1.DAT", DOS_RDONLY);
    memset(b, 0, sizeof b);
    check(f >= 0 && dos_read(f, b, 16) == 3 && !strcmp(b, "new") && dos_probe("T2.DAT") == DOS_PATH_MISSING,
          "the renamed file replaced the old one");
    dos_close(f);
    check(dos_open("T2.DAT", DOS_RDONLY) < 0, "opening a missing file fails");
    check(dos_remove("T1.DAT") == 0 && dos_remove("T1.DAT") == 0 && dos_probe("T1.DAT") == DOS_PATH_MISSING,
          "remove, and removing a missing file is no error");
    // The state file's temporary has a name longer than 8.3.
    f = dos_create("zzzswp1.zrc~");
    if (f >= 0)
        dos_close(f);
    // Cut to a three-letter extension, the temporary name would be the target's own name. Probing
    // both names shows that they stay distinct.
    check(f >= 0 && dos_rename("zzzswp1.zrc~", "zzzswp1.zrc") == 0 &&
              dos_probe("zzzswp1.zrc") == DOS_PATH_REGULAR && dos_probe("zzzswp1.zrc~") == DOS_PATH_MISSING,
          "a temporary name longer than 8.3 renames to its own file");
    dos_remove("zzzswp1.zrc");
}

void far_addresses() {
    static char buf[100];
    uint32_t far = dos_far_register(buf, sizeof buf);
    // A far address keeps the segment in the high word and the offset in the low one. An offset
    // below 16 means the segment is as high as it can be, which leaves the most room for the
    // region.
    check(far != 0 && (far & 0xffff) < 16, "far address of a static buffer");
    check(dos_far_pointer(dos_far_address(buf + 50), 10) == buf + 50, "far address of a byte maps back");
    char *heap = static_cast<char *>(malloc(4096));
    uint32_t hfar = dos_far_register(heap, 4096);
    check(hfar != 0 && dos_far_pointer(hfar, 4096) == heap, "far address of a heap buffer maps back");
    check(dos_far_pointer(0xf0000000u, 4) == nullptr && dos_far_pointer(0, 4) == nullptr,
          "far addresses outside the program map to nothing");
    // Only the size argument is too large here: 0x10000 bytes is one more than the 16-bit size
    // limit of 0xffff, whatever the block really holds.
    check(dos_far_register(heap, 0x10000) == 0, "a region over 64 KB has no far address");
    free(heap);
    // The data segment's first bytes are reserved, so that a null pointer
    // names no object: far addresses there map to nothing.
    uint32_t linear =
        (far >> 16) * 16 + (far & 0xffff) - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf));
    // Taking buf's near offset from its linear address leaves the start of the data segment. It is
    // then split again into segment and offset: linear 0x12345 becomes 0x12340005.
    uint32_t base = (linear >> 4) << 16 | (linear & 15);
    check(dos_far_pointer(base, 1) == nullptr && dos_far_pointer(base + 15, 1) == nullptr,
          "offset 0 of the data segment holds no object");
}

int twice(int v) {
    return 2 * v;
}
int negated(int v) {
    return -v;
}
// Code and data live in segments of their own: a table in the data segment
// holds offsets into the code segment.
int (*const volatile table[])(int) = {twice, negated};

// The table is volatile, so the pointers are loaded at run time and the calls can't be resolved
// while compiling. Equal DS and SS let one kind of near pointer reach both statics and locals.
void memory_model() {
    uint16_t cs, ds, ss;
    __asm__ volatile("movw %%cs, %0; movw %%ds, %1; movw %%ss, %2" : "=r"(cs), "=r"(ds), "=r"(ss));
    check(cs != ds && ds == ss, "code in a segment of its own, data and stack in another");
    check(table[0](21) == 42 && table[1](5) == -5, "calls through function pointers held in data");
}

jmp_buf jump;

// dive(20) stacks 21 calls, and the innermost leaves through longjmp, so none of them returns. The
// setjmp caller must still be active.
void dive(int depth) {
    if (depth == 0)
        longjmp(jump, 3);
    dive(depth - 1);
}

void runtime() {
    // The heap the start-up found: above the data segment in flat real mode,
    // inside it in virtual-8086 mode (under a memory manager) or when
    // PELKHEAP=NEAR asks for it. Blocks spread over it keep their bytes.
    const bool near_heap = dos_heap_near != 0;
    printf("heap: %s\n", near_heap ? "near (inside the data segment)" : "far (above the data segment)");
    static char *blocks[64];
    int n = 0;
    while (n < 64 && (blocks[n] = static_cast<char *>(malloc(4000)))) {
        // Each block gets its own non-zero value, 1 to 64, so blocks that overlap show up as a
        // wrong byte.
        memset(blocks[n], n + 1, 4000);
        n++;
    }
    // All 64 blocks take 256000 bytes, far beyond one segment. In the near heap 16 blocks would
    // already need 64000 of the segment's 65536 bytes, which the program's data and stack share,
    // so fewer must fit.
    bool intact = near_heap ? n > 0 && n < 16 : n == 64;
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 4000; k += 97)
            intact = intact && blocks[i][k] == static_cast<char>(i + 1);
    check(intact, near_heap ? "heap blocks inside the data segment keep their contents, as many as it holds"
                            : "heap blocks above 64 KB keep their contents");
    for (int i = 0; i < n; i++)
        free(blocks[i]);
    // The small blocks are freed first: 256000 and 400000 bytes together exceed 640 KB.
    void *big = malloc(400000);
    check(near_heap ? big == nullptr : big != nullptr,
          near_heap ? "a block of 400000 bytes is refused by the near heap" : "one block of 400000 bytes");
    // A failed realloc leaves the old block allocated, so big is still freed below. With the near
    // heap big is null, and realloc then acts as malloc.
    check(realloc(big, 2000000) == nullptr, "a block larger than conventional memory is refused");
    free(big);
    // setjmp returns 0 first, which starts the dive, and then returns again with longjmp's 3.
    int r = setjmp(jump);
    if (!r)
        dive(20);
    check(r == 3, "longjmp out of nested calls");
    FILE *f = fopen("T3.TXT", "w");
    fprintf(f, "one\ntwo\n");
    fclose(f);
    // Reading through the DOS layer bypasses text translation: the 8 characters written are 10
    // bytes on disk. The fclose above must come first to flush them.
    int16_t h = dos_open("T3.TXT", DOS_RDONLY);
    char raw[16] = {0};
    check(h >= 0 && dos_read(h, raw, 16) == 10 && !strcmp(raw, "one\r\ntwo\r\n"), "text mode writes CR LF");
    dos_close(h);
    f = fopen("T3.TXT", "r");
    char line[16];
    check(f && fgets(line, sizeof line, f) && !strcmp(line, "one\n"), "text mode reads CR LF as LF");
    fclose(f);
    dos_remove("T3.TXT");
    const char *path = getenv("PATH");
    check(path && *path, "environment");
}

// What needs the compiler's 64-bit helpers and DOS's clock.
void wide_and_time() {
    // volatile keeps the compiler from working out the results itself, so the division and shift
    // code really runs.
    volatile long long n = -9000000000LL, d = 7;
    volatile unsigned long long u = 18446744073709551615ULL;
    // Division truncates toward zero: 7 * -1285714285 is -8999999995, which leaves -5. The shift
    // count is 7 - 3 = 4.
    check(n / d == -1285714285LL && n % d == -5 && u / 10 == 1844674407370955161ULL && u % 10 == 5 &&
              (u >> (d - 3)) == 0x0fffffffffffffffULL,
          "long long division, remainder and shifts");
    lldiv_t q = lldiv(n, d);
    check(q.quot == -1285714285LL && q.rem == -5 &&
              strtoll("-9223372036854775808", nullptr, 10) == LLONG_MIN &&
              strtoull("0xffffffffffffffff", nullptr, 16) == u,
          "lldiv, strtoll and strtoull");
    time_t t2 = 0, t = time(&t2);
    struct tm *tm = gmtime(&t);
    char year[8] = "";
    // tm_year counts from 1900, so 80 to 207 means 1980 to 2107. These checks come before
    // localtime, which may reuse gmtime's static result.
    check(t == t2 && tm && tm->tm_year >= 80 && tm->tm_year <= 207 &&
              strftime(year, sizeof year, "%Y", tm) == 4,
          "time and gmtime give a date DOS can hold");
    struct tm *local = localtime(&t);
    check(local && mktime(local) == t, "localtime and mktime");
    clock_t c0 = clock();
    // The loop ends when the time reads two seconds past the start. Starting partway through a
    // second, it lasts between one and two seconds, hence the limits of one and three below.
    time_t until = time(nullptr) + 1;
    while (time(nullptr) <= until) {
    }
    clock_t c1 = clock();
    check(c0 >= 0 && c1 - c0 >= CLOCKS_PER_SEC && c1 - c0 < 3 * CLOCKS_PER_SEC, "clock counts a second");
}

// This prints a FAIL line without touching the counters; the whole table counts as one check in
// the totals.
void report_case(const char *what, const char *got, const char *want) {
    printf("FAIL %s: got \"%s\", want \"%s\"\n", what, got, want);
}

void size_cases() {
    const runtime_cases::Lib lib = {snprintf, sscanf};
    check(runtime_cases::run(lib, report_case) == 0, "the size modifiers' table of cases");
}

} // namespace

int main(int argc, char **argv) {
    // The program must be started with the arguments "one two", or this check fails.
    check(argc == 3 && !strcmp(argv[1], "one") && !strcmp(argv[2], "two"), "command line");
    probes();
    transfers();
    far_addresses();
    memory_model();
    runtime();
    size_cases();
    wide_and_time();
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
