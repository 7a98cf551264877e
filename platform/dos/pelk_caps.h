// pelk_caps.h - what the DOS platform offers the library, by name (every
// name is defined on each platform; see platform/host/pelk_caps.h for what
// each one brings). DOS is the freestanding platform: real-mode far
// addresses, files that are names only, the project's own C runtime.
#pragma once

// No vectored write: the flush writes page by page.
#define PELK_HAS_VECTORED_WRITE 0

// Far addresses are computed from the linear address, with no registry to
// watch.
#define PELK_HAS_FAR_GENERATION 0

// Files have no links and no owners: the checks that could refuse nothing
// here are left out.
#define PELK_HAS_LINKS_AND_OWNERS 0

// Every name is DOS's spelling already.
#define PELK_NAMES_HAVE_CASE 0

// No cache line to align page buffers to (and no aligned_alloc).
#define PELK_CACHE_LINE 0

// Bits of the fingerprint of a page's bytes: 32, XXH32, a small fraction of
// XXH3's code in 16-bit code, where XXH3 works on 64-bit words.
#define PELK_FINGERPRINT_BITS 32
