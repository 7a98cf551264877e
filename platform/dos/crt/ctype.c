/* ctype.c - character classes of the DOS C runtime, in the C locale: the
   ASCII classes, nothing above 127. Each takes an unsigned char's value or
   EOF. */
#include "names.h"

#include "../include/ctype.h"

int isdigit(int c) {
    return (unsigned)c - '0' < 10u;
}
int isupper(int c) {
    return (unsigned)c - 'A' < 26u;
}
int islower(int c) {
    return (unsigned)c - 'a' < 26u;
}
int isalpha(int c) {
    return isupper(c) || islower(c);
}
int isalnum(int c) {
    return isalpha(c) || isdigit(c);
}
int isxdigit(int c) {
    return isdigit(c) || (unsigned)c - 'a' < 6u || (unsigned)c - 'A' < 6u;
}
int isspace(int c) {
    return c == ' ' || (unsigned)c - '\t' < 5u;
}
int isblank(int c) {
    return c == ' ' || c == '\t';
}
int iscntrl(int c) {
    return (unsigned)c < 0x20u || c == 0x7f;
}
int isprint(int c) {
    return (unsigned)c - 0x20u < 0x5fu;
}
int isgraph(int c) {
    return (unsigned)c - 0x21u < 0x5eu;
}
int ispunct(int c) {
    return isgraph(c) && !isalnum(c);
}
int tolower(int c) {
    return isupper(c) ? c + 32 : c;
}
int toupper(int c) {
    return islower(c) ? c - 32 : c;
}
