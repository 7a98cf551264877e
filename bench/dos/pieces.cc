// pieces.cc - the pieces of a fault timed one at a time on DOS, each in a
// loop of its own: a 4 KB read and a 4 KB write through INT 21h at a place
// of a file (seek and transfer, as the swap file takes them) and without
// the seek, a seek alone, one XMS move of 4 KB each way, one XXH32 of a 4 KB page (the
// write-back skip's fingerprint), one replacement scan of 16 buffers, and a
// 4 KB memcpy and memset for scale. Prints one line a piece: its name, the
// operations timed and the microseconds of one, to two places.
//
// Usage: PIECES [repeats]   (each piece runs repeats times; default 2000)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console.h"
#include "crt/dossys.h"
#include "dosfile.h"
#include "dosmem.h"
#include "dostime.h"
#include "pelk.h"
#include "pelkint.h"

#include "hash32.h" // the library's fingerprint, as it is built

namespace {

const uint32_t kPage = 4096, kFilePages = 64;
uint8_t *page;
volatile uint32_t sink; // results kept, so that no loop is optimised away

void Report(const char *name, uint32_t ops, uint32_t counts, uint32_t empty) {
    const uint32_t us = bench_clock_us(counts > empty ? counts - empty : 0);
    const uint32_t hundredths = us * 100 / ops; // runs of under 40 s
    printf("piece %-14s ops %6lu us %lu.%02lu\n", name, static_cast<unsigned long>(ops),
           static_cast<unsigned long>(hundredths / 100), static_cast<unsigned long>(hundredths % 100));
}

// Place k of the file, in a scattered order.
uint32_t Place(uint32_t k) {
    return ((k * 37u) % kFilePages) * kPage;
}

} // namespace

int main(int argc, char **argv) {
    dos_standard_handles();
    const uint32_t n = argc > 1 ? static_cast<uint32_t>(atol(argv[1])) : 2000;
    page = static_cast<uint8_t *>(malloc(kPage));
    uint8_t *other = static_cast<uint8_t *>(malloc(kPage));
    if (!page || !other || n == 0) {
        printf("PIECES: no memory\n");
        return 1;
    }
    for (uint32_t i = 0; i < kPage; i++)
        page[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    bench_clock_start();

    // DOSBox's cycles=max climbs for a second or so: the pieces start after.
    uint32_t t = bench_clock();
    while (bench_clock() - t < 2 * 1193182u)
        sink = sink + 1;
    // The loop alone, taken off every piece.
    t = bench_clock();
    for (uint32_t i = 0; i < n; i++)
        sink = sink + i;
    const uint32_t empty = bench_clock() - t;

    int16_t fd = dos_create("PIECES.TMP", 0666);
    if (fd < 0) {
        printf("PIECES: can't create PIECES.TMP\n");
        return 1;
    }
    for (uint32_t k = 0; k < kFilePages; k++)
        dos_write_at(fd, k * kPage, page, kPage);

    t = bench_clock();
    for (uint32_t i = 0; i < n; i++)
        sink = sink + static_cast<uint32_t>(dos_read_at(fd, Place(i), other, kPage));
    Report("read-at", n, bench_clock() - t, empty);

    t = bench_clock();
    for (uint32_t i = 0; i < n; i++)
        sink = sink + static_cast<uint32_t>(dos_write_at(fd, Place(i), page, kPage));
    Report("write-at", n, bench_clock() - t, empty);

    t = bench_clock();
    for (uint32_t i = 0; i < n; i++) {
        if (i % kFilePages == 0)
            dos_sys_seek(fd, 0, 0);
        sink = sink + static_cast<uint32_t>(dos_read(fd, other, kPage));
    }
    Report("read-next", n, bench_clock() - t, empty);

    t = bench_clock();
    for (uint32_t i = 0; i < n; i++)
        sink = sink + static_cast<uint32_t>(dos_sys_seek(fd, static_cast<int32_t>(Place(i)), 0));
    Report("seek", n, bench_clock() - t, empty);
    dos_close(fd);
    dos_remove("PIECES.TMP");

    if (XMM_Installed()) {
        int32_t h = XMM_AllocateExtended(64);
        const uint32_t far = dos_far_register(page, kPage);
        static XMM_Move m;
        if (h > 0 && far && dos_far_register(&m, sizeof m)) {
            m.Length = kPage;
            t = bench_clock();
            for (uint32_t i = 0; i < n; i++) {
                m.SourceHandle = 0;
                m.SourceOffset = far;
                m.DestHandle = static_cast<uint16_t>(h);
                m.DestOffset = Place(i) % (60 * 1024);
                sink = sink + static_cast<uint32_t>(XMM_MoveExtended(&m));
            }
            Report("xms-move-out", n, bench_clock() - t, empty);
            t = bench_clock();
            for (uint32_t i = 0; i < n; i++) {
                m.SourceHandle = static_cast<uint16_t>(h);
                m.SourceOffset = Place(i) % (60 * 1024);
                m.DestHandle = 0;
                m.DestOffset = far;
                sink = sink + static_cast<uint32_t>(XMM_MoveExtended(&m));
            }
            Report("xms-move-in", n, bench_clock() - t, empty);
            XMM_FreeExtended(static_cast<uint16_t>(h));
        } else {
            printf("piece xms-move: no extended memory\n");
        }
    } else {
        printf("piece xms-move: no XMS driver\n");
    }

    t = bench_clock();
    for (uint32_t i = 0; i < n; i++) {
        page[i & (kPage - 1)]++;
        sink = sink + XXH32(page, kPage, 0);
    }
    Report("xxh32-page", n, bench_clock() - t, empty);

    uint16_t wt[16], lk[16] = {0};
    t = bench_clock();
    for (uint32_t i = 0; i < n; i++) {
        for (int b = 0; b < 16; b++) // weights as a busy bank has them
            wt[b] = static_cast<uint16_t>(10 + ((b * 7 + i) & 15));
        sink = sink + static_cast<uint32_t>(PelkScanBuffers(wt, lk, nullptr, 16).buffer);
    }
    const uint32_t scan = bench_clock() - t;
    t = bench_clock();
    for (uint32_t i = 0; i < n; i++) {
        for (int b = 0; b < 16; b++)
            wt[b] = static_cast<uint16_t>(10 + ((b * 7 + i) & 15));
        sink = sink + wt[i & 15];
    }
    const uint32_t fill = bench_clock() - t;
    Report("scan-16", n, scan, fill);

    t = bench_clock();
    for (uint32_t i = 0; i < n; i++) {
        memcpy(other, page, kPage);
        sink = sink + other[i & (kPage - 1)];
    }
    Report("memcpy-page", n, bench_clock() - t, empty);

    t = bench_clock();
    for (uint32_t i = 0; i < n; i++) {
        memset(other, static_cast<int>(i), kPage);
        sink = sink + other[i & (kPage - 1)];
    }
    Report("memset-page", n, bench_clock() - t, empty);
    bench_clock_stop();
    return 0;
}
