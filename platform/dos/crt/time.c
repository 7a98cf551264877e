/* time.c - the portable part of the DOS C runtime's time.h: broken-down
   times of the proleptic Gregorian calendar (gmtime, localtime, mktime),
   difftime, and strftime in the C locale. No time zone: localtime is
   gmtime. The clock itself is read in clock.c. */
#include "names.h"

#include "../include/time.h"

/* Floor division and its remainder, for counts that may be negative. */
static long long floor_div(long long n, long long d) {
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

/* Days from 1970-01-01 to day d of month m (1-12) of year y. */
static long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long long era = floor_div(y, 400);
    unsigned yoe = (unsigned)(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

/* The fields of time t; 0, or -1 when its year does not fit tm_year. */
static int breakdown(long long t, struct tm *tm) {
    long long days = floor_div(t, 86400);
    unsigned secs = (unsigned)(t - days * 86400);
    long long z = days + 719468;
    long long era = floor_div(z, 146097);
    unsigned doe = (unsigned)(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned mday = doy - (153 * mp + 2) / 5 + 1;
    unsigned mon = mp < 10 ? mp + 3 : mp - 9;
    long long year = (long long)yoe + era * 400 + (mon <= 2);
    if (year - 1900 > 0x7fffffff || year - 1900 < -0x7fffffff - 1)
        return -1;
    tm->tm_sec = (int)(secs % 60);
    tm->tm_min = (int)(secs / 60 % 60);
    tm->tm_hour = (int)(secs / 3600);
    tm->tm_mday = (int)mday;
    tm->tm_mon = (int)mon - 1;
    tm->tm_year = (int)(year - 1900);
    tm->tm_wday = (int)(days - floor_div(days + 4, 7) * 7 + 4); /* 1970-01-01 was a Thursday */
    tm->tm_yday = (int)(days - days_from_civil(year, 1, 1));
    tm->tm_isdst = 0;
    return 0;
}

struct tm *gmtime(const time_t *t) {
    static struct tm fields;
    return breakdown(*t, &fields) ? 0 : &fields;
}

struct tm *localtime(const time_t *t) {
    return gmtime(t);
}

time_t mktime(struct tm *tm) {
    long long mon = tm->tm_mon, year = tm->tm_year + 1900LL + floor_div(mon, 12);
    mon -= floor_div(mon, 12) * 12;
    long long t = (days_from_civil(year, (unsigned)mon + 1, 1) + tm->tm_mday - 1) * 86400 +
                  tm->tm_hour * 3600LL + tm->tm_min * 60LL + tm->tm_sec;
    return breakdown(t, tm) ? -1 : t;
}

time_t difftime(time_t end, time_t start) {
    return end - start;
}

/* ---- strftime ------------------------------------------------------------ */

static const char *const day_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
static const char *const month_names[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};

struct out {
    char *p;
    size_t room, n; /* room: bytes buf has; n: bytes the result needs */
};

static void put(struct out *o, char c) {
    if (o->n < o->room)
        o->p[o->n] = c;
    o->n++;
}

static void put_str(struct out *o, const char *s, int limit) {
    for (; *s && limit; s++, limit--)
        put(o, *s);
}

/* v in decimal, at least width digits, padded with pad. */
static void put_num(struct out *o, long long v, int width, char pad) {
    char digits[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    do
        digits[n++] = (char)('0' + u % 10);
    while (u /= 10);
    if (v < 0)
        put(o, '-');
    for (; width > n; width--)
        put(o, pad);
    while (n)
        put(o, digits[--n]);
}

/* The day of the week of 31 December of year y (0: Sunday). */
static int last_weekday(long long y) {
    long long p = y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
    return (int)(p - floor_div(p, 7) * 7);
}

/* Weeks of ISO year y: 53 when it ends on a Thursday or the year before
   ends on a Wednesday. */
static int iso_weeks(long long y) {
    return last_weekday(y) == 4 || last_weekday(y - 1) == 3 ? 53 : 52;
}

/* The ISO 8601 week of tm (1-53) and the year it belongs to. */
static int iso_week(const struct tm *tm, long long *year) {
    long long y = tm->tm_year + 1900LL;
    int monday_based = (tm->tm_wday + 6) % 7;
    int week = (tm->tm_yday - monday_based + 10) / 7;
    if (week < 1) {
        y--;
        week = iso_weeks(y);
    } else if (week > iso_weeks(y)) {
        y++;
        week = 1;
    }
    *year = y;
    return week;
}

static const char *name_of(const char *const *names, int i, int count) {
    return i >= 0 && i < count ? names[i] : "?";
}

static void format(struct out *o, const char *fmt, const struct tm *tm) {
    for (; *fmt; fmt++) {
        if (*fmt != '%' || !fmt[1]) {
            put(o, *fmt);
            continue;
        }
        fmt++;
        if ((*fmt == 'E' || *fmt == 'O') && fmt[1]) /* the C locale has no other forms */
            fmt++;
        long long year = tm->tm_year + 1900LL, iso_year;
        int hour12 = tm->tm_hour % 12 ? tm->tm_hour % 12 : 12;
        switch (*fmt) {
        case 'a':
            put_str(o, name_of(day_names, tm->tm_wday, 7), 3);
            break;
        case 'A':
            put_str(o, name_of(day_names, tm->tm_wday, 7), -1);
            break;
        case 'b':
        case 'h':
            put_str(o, name_of(month_names, tm->tm_mon, 12), 3);
            break;
        case 'B':
            put_str(o, name_of(month_names, tm->tm_mon, 12), -1);
            break;
        case 'c':
            format(o, "%a %b %e %H:%M:%S %Y", tm);
            break;
        case 'C':
            put_num(o, floor_div(year, 100), 2, '0');
            break;
        case 'd':
            put_num(o, tm->tm_mday, 2, '0');
            break;
        case 'D':
        case 'x':
            format(o, "%m/%d/%y", tm);
            break;
        case 'e':
            put_num(o, tm->tm_mday, 2, ' ');
            break;
        case 'F':
            format(o, "%Y-%m-%d", tm);
            break;
        case 'g':
            iso_week(tm, &iso_year);
            put_num(o, iso_year - floor_div(iso_year, 100) * 100, 2, '0');
            break;
        case 'G':
            iso_week(tm, &iso_year);
            put_num(o, iso_year, 1, '0');
            break;
        case 'H':
            put_num(o, tm->tm_hour, 2, '0');
            break;
        case 'I':
            put_num(o, hour12, 2, '0');
            break;
        case 'j':
            put_num(o, tm->tm_yday + 1, 3, '0');
            break;
        case 'm':
            put_num(o, tm->tm_mon + 1, 2, '0');
            break;
        case 'M':
            put_num(o, tm->tm_min, 2, '0');
            break;
        case 'n':
            put(o, '\n');
            break;
        case 'p':
            put_str(o, tm->tm_hour < 12 ? "AM" : "PM", -1);
            break;
        case 'r':
            format(o, "%I:%M:%S %p", tm);
            break;
        case 'R':
            format(o, "%H:%M", tm);
            break;
        case 'S':
            put_num(o, tm->tm_sec, 2, '0');
            break;
        case 't':
            put(o, '\t');
            break;
        case 'T':
        case 'X':
            format(o, "%H:%M:%S", tm);
            break;
        case 'u':
            put_num(o, tm->tm_wday ? tm->tm_wday : 7, 1, '0');
            break;
        case 'U':
            put_num(o, (tm->tm_yday + 7 - tm->tm_wday) / 7, 2, '0');
            break;
        case 'V':
            put_num(o, iso_week(tm, &iso_year), 2, '0');
            break;
        case 'w':
            put_num(o, tm->tm_wday, 1, '0');
            break;
        case 'W':
            put_num(o, (tm->tm_yday + 7 - (tm->tm_wday + 6) % 7) / 7, 2, '0');
            break;
        case 'y':
            put_num(o, year - floor_div(year, 100) * 100, 2, '0');
            break;
        case 'Y':
            put_num(o, year, 1, '0');
            break;
        case 'z': /* no zone is known: nothing, as C says */
        case 'Z':
            break;
        case '%':
            put(o, '%');
            break;
        default: /* unknown: as it stands */
            put(o, '%');
            put(o, *fmt);
        }
    }
}

size_t strftime(char *buf, size_t n, const char *fmt, const struct tm *tm) {
    struct out o = {buf, n, 0};
    format(&o, fmt, tm);
    if (o.n >= n)
        return 0;
    buf[o.n] = '\0';
    return o.n;
}
