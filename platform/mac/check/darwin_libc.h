// Check-only declarations (see README.md): the C library calls that macOS has and Linux lacks,
// force-included when the check type-checks the Darwin-only C++ files of platform/posix.
#ifndef QUORVEL_CHECK_DARWIN_LIBC_H_
#define QUORVEL_CHECK_DARWIN_LIBC_H_

extern "C" {

// stdio.h (macOS 10.12 and later)
int renamex_np(const char *from, const char *to, unsigned int flags);

}  // extern "C"

// stdio.h (macOS 10.12 and later)
#define RENAME_EXCL 0x00000004

#endif  // QUORVEL_CHECK_DARWIN_LIBC_H_
