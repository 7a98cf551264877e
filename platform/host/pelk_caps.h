// pelk_caps.h - what this host's platform offers the library, by name. The
// library tests these (never the processor or the C library) to choose a
// path; each name is defined on every platform, 0 where it is absent. The
// seam's headers (platform/include/) say which service each one brings.
#pragma once

// dos_write_pages (dosfile.h): the flush writes a run of consecutive pages
// with one call (pwritev) instead of page by page.
#define PELK_HAS_VECTORED_WRITE 1

// dos_far_generation (dosmem.h): far addresses come from a registry, and a
// caller may keep those it looked up while the registry's number stays the
// same.
#define PELK_HAS_FAR_GENERATION 1

// Files have symbolic links, hard links and owners, which the library
// checks before it writes a bank's file.
#define PELK_HAS_LINKS_AND_OWNERS 1

// Capitals and small letters in a name are told apart, so a bank copied from
// DOS is also looked for under DOS's spelling of its names.
#define PELK_NAMES_HAVE_CASE 1

// Page buffers start on a cache line of this many bytes (aligned_alloc), as
// the emulated extended memory does: a page copy between addresses of
// different alignment within a line takes up to twice as long.
#define PELK_CACHE_LINE 64

// Bits of the fingerprint of a page's bytes (never stored): 64, XXH3.
#define PELK_FINGERPRINT_BITS 64
