/* ctype.h - character classes of the DOS C runtime (the C locale only). */
#pragma once

#define isdigit(c) ((unsigned)(c) - '0' < 10u)
#define isxdigit(c) (isdigit(c) || ((unsigned)(c) | 32u) - 'a' < 6u)
#define isspace(c) ((c) == ' ' || (unsigned)(c) - '\t' < 5u)
#define isupper(c) ((unsigned)(c) - 'A' < 26u)
#define islower(c) ((unsigned)(c) - 'a' < 26u)
#define isalpha(c) (((unsigned)(c) | 32u) - 'a' < 26u)
#define isalnum(c) (isalpha(c) || isdigit(c))
#define isprint(c) ((unsigned)(c)-0x20u < 0x5fu)
#define toupper(c) (islower(c) ? (c)-32 : (c))
#define tolower(c) (isupper(c) ? (c) + 32 : (c))
