// dosmem.h - 32-bit far addresses (segment in the high word, offset in the
// low word) of conventional-memory buffers, as the XMS driver reads them in
// a move descriptor and as an array header keeps its locked page list: the
// contract each platform's dosmem.cc fulfils. Every service is required but
// the one marked optional, which a platform provides when its pelk_caps.h
// says so.
//
// Installed with the DOS kit, for C and C++ programs alike: far addresses
// (an XMM_Move descriptor of pelk.h needs them) and the conventional memory
// a program's run may still take.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes [p, p + len) addressable by far address (len at most 65535); the far
// address of p, or 0 when no address can be given.
uint32_t dos_far_register(void *p, uint32_t len);
void dos_far_unregister(void *p);
// Far address of a byte inside a registered region, or 0.
uint32_t dos_far_address(const void *p);
// Native pointer for [far, far + len) when it lies inside one registered
// region, or null.
void *dos_far_pointer(uint32_t far, uint32_t len);
// Optional, where PELK_HAS_FAR_GENERATION is 1 (this host, whose far
// addresses come from a registry; DOS computes them directly and has no
// such number): a number that changes whenever a region is registered or
// unregistered, so that a caller may keep far addresses it looked up while
// the number stays the same.
uint32_t dos_far_generation(void);

// Bytes the program's heap can still grow by: what is left of the
// conventional memory DOS gave the program at its start (of the data
// segment's 64 KB with the near heap). malloc and the library's page
// buffers and tables all take from it. This host: 0xffffffff, memory is
// never short.
uint32_t dos_heap_room(void);
// Bytes of conventional memory DOS gave the program at its start, from its
// PSP on: its image, stack and heap. This host: 0xffffffff.
uint32_t dos_memory_given(void);

#ifdef __cplusplus
}
#endif
