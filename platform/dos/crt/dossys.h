/* dossys.h - the system-call layer of the DOS C runtime: the register
   interface to INT 21h, INT 2Fh and far calls, and the DOS file services
   with 32-bit buffer pointers (any address the program owns, also above
   64 KB). Failures return -1. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t ax, bx, cx, dx, si, di, ds, es;
} dos_regs;

/* Each returns the flags after the call; bit 0 is the carry (DOS: failed). */
unsigned dos_int21_regs(dos_regs *r);
unsigned dos_int2f_regs(dos_regs *r);
unsigned dos_far_call_regs(dos_regs *r); /* calls the address in dos_far_entry */
extern uint32_t dos_far_entry;           /* segment in the high word */
void dos_enter_unreal(void);
/* Nonzero when the heap stays inside the data segment (its first 64 KB):
   bit 1 in virtual-8086 mode, where flat real mode can't be had, bit 0
   when the environment asks for it (PELKHEAP=NEAR). */
extern uint8_t dos_heap_near;

/* The segment of the program's PSP, and of its data (DS = ES = SS), where
   every pointer of the program points. */
extern uint16_t dos_psp, dos_data_segment;
/* Linear address of a byte of the program's data, stack or heap. */
uint32_t dos_linear(const void *p);
/* Native pointer to a linear address, or null when it is not in the memory
   the program owns (its image, stack and heap). */
void *dos_native(uint32_t linear, uint32_t len);

enum { DOS_CARRY = 1 };

int dos_sys_open(const char *name, uint8_t mode); /* AL of function 3Dh */
int dos_sys_create(const char *name);
int dos_sys_close(int h);
int32_t dos_sys_read(int h, void *buf, uint32_t n);
int32_t dos_sys_write(int h, const void *buf, uint32_t n);
int32_t dos_sys_seek(int h, int32_t offset, uint8_t whence);
/* Delete (41h) and rename (56h): 0, or the DOS error code. */
int dos_sys_delete(const char *name);
int dos_sys_rename(const char *from, const char *to);
/* Attributes of a name (function 4300h), or -(DOS error code). */
int dos_sys_attributes(const char *name);
/* Device information word of a handle (IOCTL 4400h), or -1. */
int dos_sys_device_info(int h);
/* Bytes of the memory block DOS gave the program at its start (from its
   PSP), and how many of them the heap can still take. */
uint32_t dos_memory_given(void);
uint32_t dos_heap_room(void);
/* Bytes of that block in use from the PSP to the heap's end, with what the
   heap was asked for and could not give. */
uint32_t dos_memory_used(void);
/* Nonzero for a character device whose input has ended (IOCTL 4400h). */
int dos_device_at_end(int h);
/* Locks bytes [offset, offset + len) of a file (function 5Ch): 0, or the
   DOS error code. */
int dos_sys_lock(int h, uint32_t offset, uint32_t len);
/* Extended open or create (function 6Ch), or -(DOS error code). */
int dos_sys_extended_open(const char *name, uint8_t mode, uint8_t action);

/* Nonzero when the stream holds bytes read ahead from its handle. */
struct __crt_file;
int dos_stream_held(struct __crt_file *f);
/* The next byte of a stream as the file holds it: a text stream's CR LF is
   not read as LF (typed input still ends at Ctrl-Z). EOF at the end or on
   an error, as fgetc. */
int dos_stream_getc_raw(struct __crt_file *f);

#ifdef __cplusplus
}
#endif
