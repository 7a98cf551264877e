// libreset.h - puts the library's globals back as at program start, for the
// tests and the fuzz targets that run many cases in one process. It frees
// nothing: callers release or drop the banks themselves.
#pragma once

void ResetLibraryGlobals();
