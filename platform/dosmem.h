// dosmem.h - 32-bit far addresses (segment in the high word, offset in the
// low word) of conventional-memory buffers, as the XMS driver reads them in
// a move descriptor and as an array header keeps its locked page list.
#pragma once

#include <stdint.h>

// Makes [p, p + len) addressable by far address (len at most 65535); the far
// address of p, or 0 when no address can be given.
uint32_t dos_far_register(void *p, uint32_t len);
void dos_far_unregister(void *p);
// Far address of a byte inside a registered region, or 0.
uint32_t dos_far_address(const void *p);
// Native pointer for [far, far + len) when it lies inside one registered
// region, or null.
void *dos_far_pointer(uint32_t far, uint32_t len);
// This host: a number that changes whenever a region is registered or
// unregistered, so that a caller may keep far addresses it looked up while
// the number stays the same. (The DOS build computes far addresses
// directly and has no such number.)
uint32_t dos_far_generation(void);
