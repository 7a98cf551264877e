// libreset.cc - the library's state as at program start: every module
// resets its own.
#include "libreset.h"

#include "pelkint.h"

void ResetLibraryGlobals() {
    PelkCoreReset();
    PelkPagesReset();
    PelkLockingReset();
    PelkArraysReset();
    PelkLoadReset();
    PelkDiskReset();
    PelkXmsStoreReset();
    PelkXmmReset();
    PelkMemoryReset();
}
