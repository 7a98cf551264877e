// counters.h - what the library and its platform did in a run, counted only
// in the DOS benchmark build (PELK_COUNTERS, library pelkcnt): faults, page
// transfers of each store, DOS calls, XMS moves, page fingerprints and the
// bytes they moved. Every other build compiles PELK_COUNT to nothing.
// Optional: a platform that builds with PELK_COUNTERS defines
// pelk_counters (DOS: counters.cc) and counts its own calls in it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PelkCounters {
    uint32_t faults;      // faults of a page that was in no buffer
    uint32_t disk_reads;  // pages read from a swap file
    uint32_t disk_writes; // pages written to a swap file (gap pages too)
    uint32_t disk_skips;  // write-backs skipped: the page was unchanged
    uint32_t xms_moves;   // XMS moves of any length
    uint32_t xms_bytes;   // bytes they moved
    uint32_t hashes;      // pages fingerprinted
    uint32_t hash_bytes;  // bytes fingerprinted
    uint32_t dos_seeks;   // INT 21h calls: seek (42h)
    uint32_t dos_reads;   // read (3Fh)
    uint32_t dos_writes;  // write (40h)
    uint32_t dos_other;   // every other file call: open, close, delete, ...
    uint32_t read_bytes;  // bytes the reads returned
    uint32_t write_bytes; // bytes the writes were given
} PelkCounters;

#ifdef PELK_COUNTERS
extern PelkCounters pelk_counters;
#define PELK_COUNT(field, n) (pelk_counters.field += (uint32_t)(n))
#else
#define PELK_COUNT(field, n) ((void)0)
#endif

#ifdef __cplusplus
}
#endif
