/* dos.c - what only DOS provides for the C runtime: start-up (command line,
   environment, the memory block and the heap above the stack), the file
   services through INT 21h with 32-bit buffer pointers, and program exit. */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dossys.h"
#include "names.h"
#include "stream.h"

extern char __heap_start[];
extern char __data_start[]; /* the first byte an object may have */
/* The program's main: C++ compiled freestanding gives it a C++ name. */
int main(int argc, char **argv) __attribute__((weak));
int _Z4mainiPPc(int argc, char **argv) __attribute__((weak));
int _Z4mainv(void) __attribute__((weak));
/* Notes the time the program started, where clock() is linked in. */
void __crt_clock_start(void) __attribute__((weak));

uint16_t dos_psp, dos_data_segment;
static uint32_t heap_break;  /* offset of the heap's end */
static uint32_t block_limit; /* offset of the end of the memory DOS gave */

uint32_t dos_linear(const void *p) {
    return ((uint32_t)dos_data_segment << 4) + (uint32_t)(uintptr_t)p;
}

void *dos_native(uint32_t linear, uint32_t len) {
    uint32_t base = (uint32_t)dos_data_segment << 4;
    if (linear < base + (uint32_t)(uintptr_t)__data_start)
        return 0;
    uint32_t off = linear - base;
    if (off > heap_break || len > heap_break - off)
        return 0;
    return (void *)(uintptr_t)off;
}

/* DS:DX for a pointer: the segment holding it and an offset below 16. */
static void point(dos_regs *r, const void *p) {
    uint32_t l = dos_linear(p);
    r->ds = (uint16_t)(l >> 4);
    r->dx = (uint16_t)(l & 15);
}

static int call21(dos_regs *r) {
    return dos_int21_regs(r) & DOS_CARRY ? -1 : 0;
}

/* Resizes the program's block (function 4Ah), which starts at the PSP, to
   end at data segment offset `end`. */
static int resize(uint32_t end) {
    uint32_t paras = (uint32_t)(dos_data_segment - dos_psp) + ((end + 15) >> 4);
    dos_regs r = {0x4a00, (uint16_t)paras, 0, 0, 0, 0, 0, dos_psp};
    return call21(&r);
}

uint32_t dos_memory_given(void) {
    return ((uint32_t)(dos_data_segment - dos_psp) << 4) + block_limit;
}

/* Bytes the heap was asked for and could not give (an environment copy or a
   stream buffer refused at start-up when memory is short). */
static uint32_t heap_shortfall;

uint32_t dos_memory_used(void) {
    return ((uint32_t)(dos_data_segment - dos_psp) << 4) + heap_break + heap_shortfall;
}

/* Where the heap must end: the end of conventional memory, or the data
   segment's end when the heap is near. */
static uint32_t heap_top(void) {
    uint32_t top = dos_heap_near ? 0x10000u : 0xa0000u;
    return block_limit < top ? block_limit : top;
}

uint32_t dos_heap_room(void) {
    return heap_top() > heap_break ? heap_top() - heap_break : 0;
}

void *__crt_sbrk(size_t n) {
    uint32_t old = heap_break;
    if (old > heap_top() || n > heap_top() - old || (n && resize(old + n) != 0)) {
        heap_shortfall += n;
        return 0;
    }
    heap_break = old + n;
    return (void *)(uintptr_t)old;
}

/* ---- File services ---------------------------------------------------- */

int dos_sys_open(const char *name, uint8_t mode) {
    dos_regs r = {(uint16_t)(0x3d00 | mode), 0, 0, 0, 0, 0, 0, 0};
    point(&r, name);
    return call21(&r) ? -1 : r.ax;
}

int dos_sys_create(const char *name) {
    dos_regs r = {0x3c00, 0, 0, 0, 0, 0, 0, 0};
    point(&r, name);
    return call21(&r) ? -1 : r.ax;
}

int dos_sys_extended_open(const char *name, uint8_t mode, uint8_t action) {
    dos_regs r = {0x6c00, mode, 0, action, 0, 0, 0, 0};
    uint32_t l = dos_linear(name);
    r.ds = (uint16_t)(l >> 4);
    r.si = (uint16_t)(l & 15);
    return call21(&r) ? -(int)r.ax : r.ax;
}

int dos_sys_close(int h) {
    dos_regs r = {0x3e00, (uint16_t)h, 0, 0, 0, 0, 0, 0};
    return call21(&r);
}

/* Transfers in pieces of at most 32 KB, each at DS:DX with DX below 16. */
static int32_t transfer(uint16_t fn, int h, const void *buf, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        uint32_t piece = n - done > 0x8000u ? 0x8000u : n - done;
        dos_regs r = {fn, (uint16_t)h, (uint16_t)piece, 0, 0, 0, 0, 0};
        point(&r, (const char *)buf + done);
        if (call21(&r))
            return done ? (int32_t)done : -1;
        done += r.ax;
        if (r.ax < piece)
            break;
    }
    return (int32_t)done;
}

int32_t dos_sys_read(int h, void *buf, uint32_t n) {
    return transfer(0x3f00, h, buf, n);
}
int32_t dos_sys_write(int h, const void *buf, uint32_t n) {
    if (n == 0) { /* a write of nothing cuts the file at the position */
        dos_regs r = {0x4000, (uint16_t)h, 0, 0, 0, 0, 0, 0};
        return call21(&r);
    }
    return transfer(0x4000, h, buf, n);
}

int32_t dos_sys_seek(int h, int32_t offset, uint8_t whence) {
    dos_regs r = {(uint16_t)(0x4200 | whence),
                  (uint16_t)h,
                  (uint16_t)((uint32_t)offset >> 16),
                  (uint16_t)offset,
                  0,
                  0,
                  0,
                  0};
    if (call21(&r))
        return -1;
    uint32_t pos = (uint32_t)r.dx << 16 | r.ax;
    return pos > 0x7fffffffu ? -1 : (int32_t)pos;
}

int dos_sys_delete(const char *name) {
    dos_regs r = {0x4100, 0, 0, 0, 0, 0, 0, 0};
    point(&r, name);
    return call21(&r) ? r.ax : 0;
}

int dos_sys_rename(const char *from, const char *to) {
    dos_regs r = {0x5600, 0, 0, 0, 0, 0, 0, 0};
    point(&r, from);
    uint32_t l = dos_linear(to);
    r.es = (uint16_t)(l >> 4);
    r.di = (uint16_t)(l & 15);
    return call21(&r) ? r.ax : 0;
}

int dos_sys_attributes(const char *name) {
    dos_regs r = {0x4300, 0, 0, 0, 0, 0, 0, 0};
    point(&r, name);
    return call21(&r) ? -(int)r.ax : r.cx;
}

int dos_sys_device_info(int h) {
    dos_regs r = {0x4400, (uint16_t)h, 0, 0, 0, 0, 0, 0};
    return call21(&r) ? -1 : r.dx;
}

int dos_sys_lock(int h, uint32_t offset, uint32_t len) {
    dos_regs r = {0x5c00,
                  (uint16_t)h,
                  (uint16_t)(offset >> 16),
                  (uint16_t)offset,
                  (uint16_t)(len >> 16),
                  (uint16_t)len,
                  0,
                  0};
    return call21(&r) ? r.ax : 0;
}

/* A character device with nothing to give: its information word clears
   "not at the end of input" (bit 6), as NUL does. Some devices (DOSBox's
   NUL) answer every read with zeros instead of none, so this, not a read of
   nothing, is what ends their input. The console (bits 0 and 1) is left
   out: some report bit 6 clear while keys wait, and typed input ends with
   Ctrl-Z. NUL itself (bit 2) never has anything, though some DOSes (FreeDOS)
   call it ready and answer a read with zeros. */
int dos_device_at_end(int h) {
    int info = dos_sys_device_info(h);
    return info >= 0 && ((info & 0xc3) == 0x80 || (info & 0x84) == 0x84);
}

/* ---- Exit, environment, start-up ---------------------------------------- */

#define MAX_ATEXIT 8
static void (*exit_fns[MAX_ATEXIT])(void);
static int n_exit_fns;

int atexit(void (*fn)(void)) {
    if (n_exit_fns == MAX_ATEXIT)
        return -1;
    exit_fns[n_exit_fns++] = fn;
    return 0;
}

static void __attribute__((noreturn)) terminate(int status) {
    dos_regs r = {(uint16_t)(0x4c00 | (status & 0xff)), 0, 0, 0, 0, 0, 0, 0};
    dos_int21_regs(&r);
    for (;;) {
    }
}

void exit(int status) {
    while (n_exit_fns)
        exit_fns[--n_exit_fns]();
    fflush(0);
    terminate(status);
}

void abort(void) {
    fflush(0);
    terminate(3);
}

static uint8_t peek(uint16_t seg, uint16_t off) {
    uint8_t v;
    __asm__ volatile("pushw %%fs; movw %1, %%fs; movb %%fs:(%%bx), %0; popw %%fs"
                     : "=q"(v)
                     : "r"(seg), "b"(off));
    return v;
}

static uint16_t peek_word(uint16_t seg, uint16_t off) {
    return (uint16_t)(peek(seg, off) | peek(seg, (uint16_t)(off + 1)) << 8);
}

static char *environment; /* copy of the environment block: NAME=value\0...\0 */

char *getenv(const char *name) {
    size_t n = strlen(name);
    for (char *e = environment; e && *e; e += strlen(e) + 1)
        if (!strncmp(e, name, n) && e[n] == '=')
            return e + n + 1;
    return 0;
}

/* Copies the environment and the program's path after it. */
static char *copy_environment(char **path) {
    uint16_t seg = peek_word(dos_psp, 0x2c);
    *path = 0;
    if (!seg)
        return 0;
    uint16_t n = 0;
    while (n < 0x7ff0 && (peek(seg, n) || peek(seg, (uint16_t)(n + 1))))
        n++;
    uint16_t vars = (uint16_t)(n + 2), total = vars;
    if (peek(seg, vars) == 1 && peek(seg, (uint16_t)(vars + 1)) == 0) /* one string follows: the path */
        for (total = (uint16_t)(vars + 2); total < 0x7ff0 && peek(seg, total); total++) {
        }
    char *copy = (char *)malloc((size_t)total + 1u);
    if (!copy)
        return 0;
    for (uint16_t i = 0; i < total; i++)
        copy[i] = (char)peek(seg, i);
    copy[total] = '\0';
    if (total > vars)
        *path = copy + vars + 2;
    return copy;
}

#define MAX_ARGS 32

void __attribute__((noreturn)) __dos_start(void) {
    static const char no_memory[] = "Not enough memory.\r\n";
    block_limit = ((uint32_t)peek_word(dos_psp, 2) - dos_data_segment) << 4;
    heap_break = (uint32_t)(uintptr_t)__heap_start;
    if (block_limit < heap_break || resize(heap_break) != 0) {
        dos_sys_write(2, no_memory, sizeof no_memory - 1);
        terminate(1);
    }
    __crt_streams_start();
    if (__crt_clock_start)
        __crt_clock_start();

    static char *argv[MAX_ARGS + 1];
    static char tail[128];
    char *path;
    environment = copy_environment(&path);
    const char *heap = getenv("PELKHEAP");
    if (heap && (heap[0] | 0x20) == 'n' && (heap[1] | 0x20) == 'e' && (heap[2] | 0x20) == 'a' &&
        (heap[3] | 0x20) == 'r' && !heap[4])
        dos_heap_near |= 1;
    int argc = 0;
    argv[argc++] = path ? path : (char *)"";
    uint8_t len = peek(dos_psp, 0x80);
    if (len > 126)
        len = 126;
    for (uint8_t i = 0; i < len; i++)
        tail[i] = (char)peek(dos_psp, (uint16_t)(0x81 + i));
    tail[len] = '\0';
    for (char *p = tail; *p && argc < MAX_ARGS;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == '\r')
            break;
        argv[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r')
            p++;
        if (*p)
            *p++ = '\0';
    }
    argv[argc] = 0;
    exit(main ? main(argc, argv) : _Z4mainiPPc ? _Z4mainiPPc(argc, argv) : _Z4mainv());
}
