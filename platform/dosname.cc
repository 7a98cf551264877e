// dosname.cc - the 8.3 form of a file's name, as DOS keeps it.
#include "dosname.h"

#include <string.h>

namespace {

// Copies a part of a name of `len` characters, cut to `max` by keeping its
// first max - 1 characters and its last.
char *PutPart(char *o, const char *p, size_t len, size_t max, int capitals) {
    for (size_t i = 0; i < len && i < max; i++) {
        char c = len > max && i == max - 1 ? p[len - 1] : p[i];
        *o++ = capitals && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return o;
}

} // namespace

const char *dos_short_name(const char *name, char *out, size_t room, int capitals) {
    const char *last = name;
    for (const char *p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            last = p + 1;
    const char *dot = strrchr(last, '.');
    size_t base = dot ? static_cast<size_t>(dot - last) : strlen(last);
    size_t ext = dot ? strlen(dot + 1) : 0;
    bool lower = false;
    for (const char *p = last; *p; p++)
        lower = lower || (*p >= 'a' && *p <= 'z');
    if (base <= 8 && ext <= 3 && !(capitals && lower))
        return name;
    size_t dir = static_cast<size_t>(last - name);
    if (dir + 8 + 1 + 3 + 1 > room)
        return name;
    memcpy(out, name, dir);
    char *o = PutPart(out + dir, last, base, 8, capitals);
    if (dot) {
        *o++ = '.';
        o = PutPart(o, dot + 1, ext, 3, capitals);
    }
    *o = '\0';
    return out;
}
