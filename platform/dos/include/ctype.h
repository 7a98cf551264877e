/* ctype.h - character classes of the DOS C runtime (the C locale only: the
   ASCII classes; characters above 127 are in none). Functions, so that an
   argument is evaluated once. */
#pragma once

#include "_crtdefs.h"

__CRT_BEGIN

int isalnum(int c);
int isalpha(int c);
int isblank(int c);
int iscntrl(int c);
int isdigit(int c);
int isgraph(int c);
int islower(int c);
int isprint(int c);
int ispunct(int c);
int isspace(int c);
int isupper(int c);
int isxdigit(int c);
int tolower(int c);
int toupper(int c);

__CRT_END
