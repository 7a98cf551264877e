// textbytes.h - the DOS byte source under the text-reading rules
// (textread.h): raw bytes of a runtime stream (textbytes.cc). Read by
// platform/common/textread.cc alone.
#pragma once

#include <stdio.h>

#include "textread.h"

#ifdef __cplusplus
extern "C" {
#endif

int dos_text_byte(FILE *stream);
size_t dos_text_buffered(FILE *stream, const char **bytes);
void dos_text_consume(FILE *stream, size_t n);

#ifdef __cplusplus
}
#endif
