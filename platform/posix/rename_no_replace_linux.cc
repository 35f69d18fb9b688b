/*
 * The Linux renameNoReplace uses renameat2 with RENAME_NOREPLACE and falls back to an lstat check,
 * then rename, when that call fails with EINVAL or ENOSYS.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/rename_no_replace.h"

namespace quorvel {

int renameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system has no exclusive rename.
  struct stat info {};
  if (lstat(to, &info) == 0) return EEXIST;
  return std::rename(from, to) == 0 ? 0 : errno;
}

}  // namespace quorvel
