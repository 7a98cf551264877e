// benchutil.h - what the benchmarks and the comparison workers share: a
// scratch directory for the bank files, the choice of backing store, the
// set-up and teardown of a bank in either configuration, a reproducible
// text file, a small random generator and a sink that keeps results alive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pelkint.h"

namespace pb {

// Creates a fresh directory under $TMPDIR (or /tmp) and makes it swap_path.
std::string MakeTempDir(const char *tag);
// Removes the directory and everything in it.
void RemoveTree(const std::string &dir);

enum class Backing { kXms, kSwap };
const char *BackingName(Backing b);

// Chooses the backing store of the banks set up next: the emulated XMS
// driver with 64 MB and 255 handles, or no driver (swap file only). The
// page I/O hooks go back to the swap-file routines first, as at program
// start, so no bank may be open. (The library itself never switches back;
// only a benchmark that runs both stores in one process needs this.)
void UseBacking(Backing b);

// Sets up bank 1 (and, in the debug configuration, the system bank first)
// over the chosen store. table_handles sets compress_flag, which only the
// debug configuration honours. Leaves cp at 1.
void OpenStore(Backing b, uint16_t block_size, uint16_t buffers, bool table_handles);
// Frees bank 1 and the system bank.
void CloseStore();

// Whether this is the debug configuration (pelkdbg).
bool DebugConfig();
const char *ConfigName();

// Writes `lines` lines of 0 to 78 characters of word-like text to path,
// the same text for the same count. Returns the byte count.
size_t WriteText(const std::string &path, uint32_t lines);

// Ends the process after the library jumped to alloc_fail.
[[noreturn]] void AllocFailed(int value);

// xorshift64*: fast and reproducible.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t v) : s(v ? v : 0x9e3779b97f4a7c15ull) {}
    uint32_t Next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<uint32_t>((s * 0x2545f4914f6cdd1dull) >> 32);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(Next()) * n) >> 32); }
};

// Keeps a value alive without costing more than the register it is in.
template <class T> inline void Sink(T const &v) {
    asm volatile("" : : "r,m"(v) : "memory");
}

} // namespace pb
