/* setjmp.h - non-local jumps of the DOS C runtime: the buffer keeps EBX,
   ESI, EDI, EBP, ESP and the return address. */
#pragma once

#include "_crtdefs.h"

__CRT_BEGIN

typedef unsigned long jmp_buf[6];
int setjmp(jmp_buf env) __attribute__((returns_twice));
void longjmp(jmp_buf env, int value) __attribute__((noreturn));

__CRT_END
