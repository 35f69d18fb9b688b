// Renaming without replacing: the one call that differs between the POSIX systems the agent runs
// on. Each system has its own file (rename_no_replace_linux.cc, rename_no_replace_darwin.cc),
// chosen in the build file.
#ifndef QUORVEL_PLATFORM_POSIX_RENAME_NO_REPLACE_H_
#define QUORVEL_PLATFORM_POSIX_RENAME_NO_REPLACE_H_

namespace quorvel {

// Renames `from` to `to` (a file, folder or link; within one file system) unless something is
// already at `to`. Returns 0, or the errno of the failure (EEXIST when `to` is taken). Atomic
// where the file system supports an exclusive rename; elsewhere a check followed by a rename.
// Safe from any thread.
int renameNoReplace(const char* from, const char* to);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_RENAME_NO_REPLACE_H_
