// memory.cc - guarded allocation: Qalloc, Qrealloc and Qfree never hand a
// null pointer back; heap exhaustion leaves through the recovery point
// alloc_fail, which the program arms once with setjmp (one that never did
// gets a message and status 1). Page buffers come from the plain heap
// instead (PelkBufferAlloc), since their callers cope with a shortage
// themselves.
#define PELK_LIBRARY_SOURCE 1 // the library defines the functions pelk.h may inline
#include <stdlib.h>
#include <string.h>

#include "dosmem.h"
#include "pelkint.h"

jmp_buf alloc_fail;
int (*pelk_heap_fails)(int kind, size_t size) = nullptr;

// Leaves through alloc_fail with value; a buffer still all zeros, as it
// starts, was never armed, and a jump through it would go nowhere: that
// program gets a message and status 1 instead.
void PelkOutOfMemory(int value) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(alloc_fail);
    size_t i = 0;
    while (i < sizeof alloc_fail && b[i] == 0)
        i++;
    if (i == sizeof alloc_fail)
        PelkFail("!!! Error:  Out of memory, and the recovery point alloc_fail was never set with setjmp.\n");
    longjmp(alloc_fail, value);
}

void *Qalloc(int16_t size) {
    int n = abs(static_cast<int>(size));
    void *p = (pelk_heap_fails && pelk_heap_fails(PELK_HEAP_GUARDED, static_cast<size_t>(n)))
                  ? nullptr
                  : calloc(static_cast<size_t>(n ? n : 1), 1);
    if (!p)
        PelkOutOfMemory(n + 1);
    return p;
}

void *Qrealloc(void *ptr, int16_t size) {
    int n = abs(static_cast<int>(size));
    void *p = (pelk_heap_fails && pelk_heap_fails(PELK_HEAP_GUARDED, static_cast<size_t>(n)))
                  ? nullptr
                  : realloc(ptr, static_cast<size_t>(n ? n : 1));
    if (!p)
        PelkOutOfMemory(10);
    return p;
}

void *PelkQallocN(size_t n) {
    void *p = (pelk_heap_fails && pelk_heap_fails(PELK_HEAP_GUARDED, n)) ? nullptr : calloc(n ? n : 1, 1);
    if (!p)
        PelkOutOfMemory(n < 32767 ? static_cast<int>(n) + 1 : 32767);
    return p;
}

int16_t Qfree(void *ptr) {
    free(ptr);
    return 1;
}

// Heap a page buffer leaves for the tables that grow while a bank fills (page
// lists, page notes): buffers are optional, a table is not, so in little
// memory a buffer that would take the last of it is not made.
static const size_t kTableReserve = 4096;
#if PELK_CACHE_LINE
static const size_t kCacheLine = PELK_CACHE_LINE;
#endif

uint8_t *PelkBufferAlloc(uint16_t block_size) {
    if (pelk_heap_fails && pelk_heap_fails(PELK_HEAP_BUFFER, block_size))
        return nullptr;
#if PELK_CACHE_LINE
    // Where the platform has a cache line, a buffer starts on one, as the
    // emulated extended memory does: a page copy between addresses of
    // different alignment within a line takes up to twice as long.
    const size_t bytes = (static_cast<size_t>(block_size) + 1 + kCacheLine - 1) & ~(kCacheLine - 1);
    uint8_t *buf = static_cast<uint8_t *>(aligned_alloc(kCacheLine, bytes));
    if (buf)
        memset(buf, 0, bytes);
#else
    uint8_t *buf = static_cast<uint8_t *>(calloc(static_cast<size_t>(block_size) + 1, 1));
#endif
    void *spare = buf ? malloc(kTableReserve) : nullptr;
    if (!spare) {
        free(buf);
        return nullptr;
    }
    free(spare);
    dos_far_register(buf, block_size);
    return buf;
}

void PelkBufferFree(uint8_t *buf) {
    if (!buf)
        return;
    dos_far_unregister(buf);
    free(buf);
}

void PelkMemoryReset(void) {
    pelk_heap_fails = nullptr;
}
