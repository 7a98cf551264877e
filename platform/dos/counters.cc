// counters.cc - the one record of the benchmark build's counters
// (counters.h); other builds define nothing here.
#include "counters.h"

#ifdef PELK_COUNTERS
PelkCounters pelk_counters;
#endif
