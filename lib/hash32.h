// hash32.h - XXH32 as the DOS build's page fingerprint takes it (the
// swap-file store's write-back skip; the DOS benchmarks time the same code).
// In 16-bit code the header's defaults are slow: under -Oz it drops its
// inlining, and it reads each word through memcpy, a call and a `rep movsb`
// of 4 bytes a word. x86 reads unaligned words itself, so the words are read
// directly and the rounds inlined; the hash values are the same.
#pragma once

#define XXH_NO_LONG_LONG // XXH32 alone
#define XXH_FORCE_MEMORY_ACCESS 1
#define XXH_NO_INLINE_HINTS 0
#define XXH_INLINE_ALL
#include <xxhash.h>
