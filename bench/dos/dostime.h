/* dostime.h - a clock for the DOS benchmarks: the BIOS tick count joined
 * with the timer chip's counter, in counts of 1/1193182 s (about 0.84 us),
 * good for an hour. bench_clock_start sets channel 0 to count down once per
 * tick (mode 2, the tick rate unchanged), so that its counter tells where in
 * the tick we are; bench_clock_stop gives the BIOS its own mode back. */
#ifndef BENCH_DOSTIME_H
#define BENCH_DOSTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void bench_clock_start(void);
void bench_clock_stop(void);
uint32_t bench_clock(void);               /* counts since an arbitrary origin */
uint32_t bench_clock_us(uint32_t counts); /* counts as microseconds */

#ifdef __cplusplus
}
#endif

#endif
