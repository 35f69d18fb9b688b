#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/rename_no_replace.h"

namespace quorvel {

int renameNoReplace(const char* from, const char* to) {
  if (renamex_np(from, to, RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL) return errno;
  // The file system has no exclusive rename.
  struct stat info {};
  if (lstat(to, &info) == 0) return EEXIST;
  return rename(from, to) == 0 ? 0 : errno;
}

}  // namespace quorvel
