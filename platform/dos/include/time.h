/* time.h - dates and times of the DOS C runtime, from DOS's clock. DOS
   keeps the local time and knows no zone: time() counts the clock's
   reading as if it were UTC, so gmtime and localtime give the same fields,
   and mktime is their inverse. No floating point: difftime gives whole
   seconds as a time_t. */
#pragma once

#include <stddef.h>

#include "_crtdefs.h"

__CRT_BEGIN

typedef long long time_t; /* seconds since 1970-01-01 00:00:00 */
typedef long clock_t;     /* hundredths of a second since the program started */
#define CLOCKS_PER_SEC 100L

struct tm {
    int tm_sec;   /* 0-60 */
    int tm_min;   /* 0-59 */
    int tm_hour;  /* 0-23 */
    int tm_mday;  /* 1-31 */
    int tm_mon;   /* 0-11 */
    int tm_year;  /* years since 1900 */
    int tm_wday;  /* days since Sunday, 0-6 */
    int tm_yday;  /* days since 1 January, 0-365 */
    int tm_isdst; /* always 0: DOS knows no daylight saving time */
};

time_t time(time_t *t);
clock_t clock(void);
time_t difftime(time_t end, time_t start);
time_t mktime(struct tm *tm);
struct tm *gmtime(const time_t *t);
struct tm *localtime(const time_t *t);
size_t strftime(char *buf, size_t n, const char *fmt, const struct tm *tm);

__CRT_END
