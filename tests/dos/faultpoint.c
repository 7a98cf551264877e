/* faultpoint.c - the fault point of the DOS test build: linked into a
 * program with ld's --wrap for the runtime's file calls (create, extended
 * open, write, close, delete, rename), it watches every call that concerns a
 * state file (*.ZRC) or its temporary (*.ZR~) and ends the program, as a
 * crash would, right before the call numbered PELK_FAULT_AT (from 1). Each
 * call it watches is first appended to FAULT.LOG ("3 delete ZZZSWP1.ZRC"),
 * so that a run without PELK_FAULT_AT lists the points there are.
 * PELK_FAULT_INPUT makes the first read of standard input the point, and
 * PELK_FAULT_STOP a stop of the whole machine (see crash).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crt/dossys.h"

int __real_dos_sys_create(const char *name);
int __real_dos_sys_extended_open(const char *name, uint8_t mode, uint8_t action);
int32_t __real_dos_sys_write(int h, const void *buf, uint32_t n);
int32_t __real_dos_sys_read(int h, void *buf, uint32_t n);
int __real_dos_sys_close(int h);
int __real_dos_sys_delete(const char *name);
int __real_dos_sys_rename(const char *from, const char *to);

static int calls;                         /* watched calls so far */
static int state_h[4] = {-1, -1, -1, -1}; /* open handles of watched files */

/* A state file's or temporary's name: its extension is ZRC or ZR~. */
static int watched(const char *name) {
    const char *dot = strrchr(name, '.');
    if (!dot || strlen(dot) != 4)
        return 0;
    return (dot[1] | 0x20) == 'z' && (dot[2] | 0x20) == 'r' && ((dot[3] | 0x20) == 'c' || dot[3] == '~');
}

static int watched_handle(int h) {
    for (int i = 0; i < 4; i++)
        if (h >= 0 && state_h[i] == h)
            return 1;
    return 0;
}

static void keep_handle(int h, int keep) {
    for (int i = 0; i < 4; i++)
        if (keep ? state_h[i] < 0 : state_h[i] == h) {
            state_h[i] = keep ? h : -1;
            return;
        }
}

/* Ends the program at a fault point. With PELK_FAULT_STOP set the whole
   machine stops there instead, as at a power cut: the debug-exit port of the
   test machine (qemu's isa-debug-exit at F4h) ends it at once, before DOS
   can write out a buffer or close a file. Where nothing listens at the port
   the program ends as without it. */
static void crash(void) {
    if (getenv("PELK_FAULT_STOP")) {
        __asm__ volatile("outb %%al, %%dx" : : "a"((uint16_t)9), "d"((uint16_t)0xf4));
    }
    dos_regs r = {0x4c63, 0, 0, 0, 0, 0, 0, 0}; /* ends with errorlevel 99 */
    dos_int21_regs(&r);
}

static void put(char **p, const char *s) {
    while (*s)
        *(*p)++ = *s++;
}

/* Counts the call, logs it, and ends the program at the fault point. */
static void point(const char *op, const char *name) {
    calls++;
    char line[96], *p = line, num[8];
    int n = calls, k = 0;
    do
        num[k++] = (char)('0' + n % 10);
    while ((n /= 10) && k < 7);
    while (k)
        *p++ = num[--k];
    *p++ = ' ';
    put(&p, op);
    *p++ = ' ';
    if (strlen(name) < 60)
        put(&p, name);
    put(&p, "\r\n");
    int h = dos_sys_open("FAULT.LOG", 1);
    if (h < 0)
        h = __real_dos_sys_create("FAULT.LOG");
    if (h >= 0) {
        dos_sys_seek(h, 0, 2);
        __real_dos_sys_write(h, line, (uint32_t)(p - line));
        __real_dos_sys_close(h);
    }
    const char *at = getenv("PELK_FAULT_AT");
    if (at && atoi(at) == calls)
        crash();
}

int __wrap_dos_sys_create(const char *name) {
    if (!watched(name))
        return __real_dos_sys_create(name);
    point("create", name);
    int h = __real_dos_sys_create(name);
    keep_handle(h, 1);
    return h;
}

int __wrap_dos_sys_extended_open(const char *name, uint8_t mode, uint8_t action) {
    if (!watched(name))
        return __real_dos_sys_extended_open(name, mode, action);
    point("open", name);
    int h = __real_dos_sys_extended_open(name, mode, action);
    keep_handle(h, 1);
    return h;
}

int32_t __wrap_dos_sys_write(int h, const void *buf, uint32_t n) {
    if (watched_handle(h))
        point("write", "");
    return __real_dos_sys_write(h, buf, n);
}

int __wrap_dos_sys_close(int h) {
    if (watched_handle(h)) {
        point("close", "");
        keep_handle(h, 0);
    }
    return __real_dos_sys_close(h);
}

int __wrap_dos_sys_delete(const char *name) {
    if (watched(name))
        point("delete", name);
    return __real_dos_sys_delete(name);
}

int __wrap_dos_sys_rename(const char *from, const char *to) {
    if (watched(from) || watched(to))
        point("rename", to);
    return __real_dos_sys_rename(from, to);
}

/* With PELK_FAULT_INPUT set, the first read of standard input is the fault
   point: the program has loaded its text and made its bank durable, and
   waits for its first request. */
int32_t __wrap_dos_sys_read(int h, void *buf, uint32_t n) {
    if (h == 0 && getenv("PELK_FAULT_INPUT"))
        crash();
    return __real_dos_sys_read(h, buf, n);
}
