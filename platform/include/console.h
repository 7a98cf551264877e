// console.h - the DOS console and text-mode input services the programs use:
// the read-one-key-with-echo call and what the programs ask of the files
// they are given (standard handles, permissions, identity). Every service
// is required of each platform (its console.cc), with the answers given
// where a platform has nothing to do.
//
// Installed with the DOS kit, for C and C++ programs alike.
#pragma once

#include <stdio.h>

#include "textread.h" // line input: dos_text_open, dos_fgets, dos_text_error

#ifdef __cplusplus
extern "C" {
#endif

// Reads one key and echoes it to standard output (flushed). On a terminal
// the key is taken at once, without waiting for Enter; the terminal's
// settings are put back afterwards, also when the program is interrupted
// meanwhile. Otherwise one byte is read from the stdin stream. Returns the
// byte (0 to 255), or EOF at the end of input (nothing is echoed then).
int dos_getche(void);

// Makes sure handles 0 to 2 are open, so that no file opened later (a text,
// a bank's swap file) becomes standard input or output: a closed one is
// opened on the null device. Called first thing. DOS: nothing to do.
void dos_standard_handles(void);

// Ends the program (status 1, nothing touched) when the memory a run of
// `program` needs can't be had: on DOS, when the heap can't grow by
// `heap_bytes` more, with a message that gives the free conventional memory
// the run needs and what there is. Memory is never short on this host.
void dos_refuse_short_memory(const char *program, unsigned long heap_bytes);

// Permission bits of the file open as `stream` (0666 where files have none,
// as on DOS, or when they can't be read).
unsigned int dos_stream_mode(FILE *stream);

// Nonzero when the file open as `stream` (opened by the name `stream_name`)
// is the file `name`: the same device and inode on this host, whatever the
// names (`name` taken as it is spelled); the same name on DOS, where that
// is all there is.
int dos_same_file(FILE *stream, const char *stream_name, const char *name);

#ifdef __cplusplus
}
#endif
