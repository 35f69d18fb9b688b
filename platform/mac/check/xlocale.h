// Check-only declarations (see README.md): the locale-taking functions of macOS's C library that
// libc++'s <locale> calls on Apple platforms and glibc, whose headers stand in for the SDK's C
// library in the check, does not have (xlocale(3), printf_l(3), scanf_l(3)).
#ifndef QUORVEL_CHECK_XLOCALE_H_
#define QUORVEL_CHECK_XLOCALE_H_

#include <locale.h>
#include <stddef.h>

extern "C" {

// xlocale/_stdio.h
int snprintf_l(char *__restrict str, size_t size, locale_t loc, const char *__restrict format, ...);
int asprintf_l(char **ret, locale_t loc, const char *format, ...);
int sscanf_l(const char *__restrict str, locale_t loc, const char *__restrict format, ...);

}  // extern "C"

#endif  // QUORVEL_CHECK_XLOCALE_H_
