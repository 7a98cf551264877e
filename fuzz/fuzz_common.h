// fuzz_common.h - what the fuzz targets share: a scratch directory per
// fuzzer process, the library's globals put back as at program start between
// inputs, the release of every bank a run left behind (also after the error
// exit), a trap that turns the library's error exit into a jump back to the
// harness, and small file helpers.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pelkint.h"
#include "xmsdrv.h"

// The process's scratch directory (made on first use, with a trailing '/'),
// which is also the library's swap_path. The
// library's standard output goes to a log file there, emptied per input, so
// that a finding can show what the library said last.
const std::string &ScratchDir();
// Removes the bank files (and anything else but the log) from the scratch
// directory and empties the log.
void ClearScratch();
// The log's last `tail` bytes, for a report; where it ends now, and what
// the library said since such a mark.
std::string LogTail(size_t tail = 2000);
long LogMark();
std::string LogFrom(long mark);

// Library globals as at program start. The emulated XMS driver is
// reconfigured with `xms` (which releases every block it holds).
void ResetLibrary(const XmsSettings &xms);

// Releases every descriptor in the bank table with its tables, buffers and
// name, closes its swap file, and empties the table. For what a run leaves
// behind: detached banks, and every bank after the error exit (whose
// extended memory PELK_Error has already released).
void ReleaseAllBanks();

// The lowest file descriptor not open now, and the closing of every
// descriptor from `first` up to a small bound: files an interrupted library
// call left open.
int FirstFreeFd();
void CloseFilesFrom(int first);

// The error exit, trapped: after TrapLibraryExit, PELK_Error and a heap
// failure (alloc_fail) jump to pelk_trap with 1 and 2 instead of ending the
// process. Arm it with setjmp before calling the library.
extern jmp_buf pelk_trap;
void TrapLibraryExit();
// PELK_Error aborts with a report instead: for targets that only make calls
// the library must accept, where the error exit is itself a fault.
void ErrorExitIsAFault();

// Whole contents of a file (false when it cannot be read), writing one, and
// whether a file exists.
bool ReadWhole(const std::string &path, std::vector<uint8_t> *bytes);
void WriteWhole(const std::string &path, const uint8_t *data, size_t n);
bool Exists(const std::string &path);

// Prints a finding with the log's tail and aborts, so that libFuzzer keeps
// the input.
[[noreturn]] __attribute__((format(printf, 1, 2))) void Finding(const char *fmt, ...);

// Whether PELK_FUZZ_KNOWN names this reported fault (or says "all"): the
// targets then step around it, so that a long run can look past it.
bool Known(const char *fault);

// Splits `data` at each occurrence of `sep`; always at least one piece.
std::vector<std::string> SplitAt(const uint8_t *data, size_t size, const std::string &sep);
