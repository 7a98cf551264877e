/* clock.c - the DOS C runtime's clock: time() and clock() from DOS's date
   (INT 21h function 2Ah) and time (function 2Ch). The start-up asks for
   the time the program started when clock() is linked in. */
#include <stdint.h>

#include "../include/time.h"
#include "dossys.h"

/* The clock's reading in hundredths of a second since 1970-01-01, read
   again when the date turned while it was read. */
static long long read_clock(void) {
    dos_regs date, clock;
    for (;;) {
        dos_regs ask_date = {0x2a00, 0, 0, 0, 0, 0, 0, 0}, ask_time = {0x2c00, 0, 0, 0, 0, 0, 0, 0};
        date = ask_date;
        clock = ask_time;
        dos_int21_regs(&date);
        dos_int21_regs(&clock);
        dos_regs again = ask_date;
        dos_int21_regs(&again);
        if (again.cx == date.cx && again.dx == date.dx)
            break;
    }
    struct tm fields = {0};
    fields.tm_year = date.cx - 1900;
    fields.tm_mon = (date.dx >> 8) - 1;
    fields.tm_mday = date.dx & 0xff;
    fields.tm_hour = clock.cx >> 8;
    fields.tm_min = clock.cx & 0xff;
    fields.tm_sec = clock.dx >> 8;
    return mktime(&fields) * 100 + (clock.dx & 0xff);
}

time_t time(time_t *t) {
    time_t now = read_clock() / 100;
    if (t)
        *t = now;
    return now;
}

static long long started;

void __crt_clock_start(void) {
    started = read_clock();
}

/* The time since the start, which on DOS is the processor's time; -1 once
   it no longer fits a clock_t (after 248 days). */
clock_t clock(void) {
    long long spent = read_clock() - started;
    return spent >= 0 && spent <= 0x7fffffff ? (clock_t)spent : (clock_t)-1;
}
