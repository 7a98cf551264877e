/* intsize.c - the integer size modifiers of the formatted output and input
   functions, for both: reading a modifier (hh h l ll j z t), taking an
   argument of the size it names, and storing a value into an object of
   that size (input and %n). */
#include "names.h"

#include <stdint.h>

/* A signed size_t is the signed type of size_t's width: ptrdiff_t here. */
_Static_assert(sizeof(size_t) == sizeof(ptrdiff_t), "size_t and ptrdiff_t differ in width");

const char *__crt_int_size(const char *fmt, int *size) {
    *size = CRT_INT;
    switch (*fmt) {
    case 'h':
        *size = fmt[1] == 'h' ? CRT_HH : CRT_H;
        return fmt + (fmt[1] == 'h' ? 2 : 1);
    case 'l':
        *size = fmt[1] == 'l' ? CRT_LL : CRT_L;
        return fmt + (fmt[1] == 'l' ? 2 : 1);
    case 'j':
        *size = CRT_J;
        return fmt + 1;
    case 'z':
        *size = CRT_Z;
        return fmt + 1;
    case 't':
        *size = CRT_T;
        return fmt + 1;
    }
    return fmt;
}

unsigned long long __crt_int_arg(va_list *ap, int size, int is_signed) {
    switch (size) {
    case CRT_HH:
        return is_signed ? (unsigned long long)(signed char)va_arg(*ap, int)
                         : (unsigned char)va_arg(*ap, int);
    case CRT_H:
        return is_signed ? (unsigned long long)(short)va_arg(*ap, int) : (unsigned short)va_arg(*ap, int);
    case CRT_L:
        return is_signed ? (unsigned long long)va_arg(*ap, long) : va_arg(*ap, unsigned long);
    case CRT_LL:
        return is_signed ? (unsigned long long)va_arg(*ap, long long) : va_arg(*ap, unsigned long long);
    case CRT_J:
        return is_signed ? (unsigned long long)va_arg(*ap, intmax_t) : va_arg(*ap, uintmax_t);
    case CRT_Z:
    case CRT_T:
        return is_signed ? (unsigned long long)va_arg(*ap, ptrdiff_t) : va_arg(*ap, size_t);
    }
    return is_signed ? (unsigned long long)va_arg(*ap, int) : va_arg(*ap, unsigned);
}

void __crt_int_store(void *p, int size, unsigned long long v) {
    switch (size) {
    case CRT_HH:
        *(unsigned char *)p = (unsigned char)v;
        return;
    case CRT_H:
        *(unsigned short *)p = (unsigned short)v;
        return;
    case CRT_L:
        *(unsigned long *)p = (unsigned long)v;
        return;
    case CRT_LL:
        *(unsigned long long *)p = v;
        return;
    case CRT_J:
        *(uintmax_t *)p = v;
        return;
    case CRT_Z:
    case CRT_T:
        *(size_t *)p = (size_t)v;
        return;
    }
    *(unsigned *)p = (unsigned)v;
}
