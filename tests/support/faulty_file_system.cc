/*
 * Wraps another file system and injects failures into its calls. Tests register faults, each
 * pairing a call kind with a path predicate and an errno. Every wrapped operation first asks
 * injected() for the first matching fault and returns that error instead of forwarding. A
 * working-folder-gone flag separately makes absolutePath fail for relative paths. A counter
 * records how many errors were injected.
 */
#include "tests/support/faulty_file_system.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel::testing {

void FaultyFileSystem::failWhen(Call call, std::function<bool(const std::string&)> matches,
                                int errnoCode) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{call, std::move(matches), errnoCode});
}

// Matches by substring, so an empty pathPart matches every path.
void FaultyFileSystem::failWhen(Call call, std::string pathPart, int errnoCode) {
  failWhen(
      call,
      [pathPart = std::move(pathPart)](const std::string& path) {
        return path.find(pathPart) != std::string::npos;
      },
      errnoCode);
}

void FaultyFileSystem::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void FaultyFileSystem::setWorkingFolderGone(bool gone) {
  std::lock_guard lock(mutex_);
  workingFolderGone_ = gone;
}

ErrorOr<std::string> FaultyFileSystem::absolutePath(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // Only non-empty relative paths fail. Absolute paths and the empty path still go to the
    // wrapped file system.
    if (workingFolderGone_ && !path.empty() && path.front() != '/') {
      return Error{kPosixErrorDomain, ENOENT,
                   "the working folder cannot be determined (No such file or directory)",
                   ErrorKind::kNotFound};
    }
  }
  return target().absolutePath(path);
}

int FaultyFileSystem::injectedFailures() const {
  std::lock_guard lock(mutex_);
  return injectedFailures_;
}

// Faults are tried in registration order and the first match wins. The message reads verb, path,
// then the system's text for the errno. ENOENT maps to kNotFound so callers can tell a missing
// file apart from other failures.
Status FaultyFileSystem::injected(Call call, const std::string& path, const char* verb) {
  std::lock_guard lock(mutex_);
  for (const Fault& fault : faults_) {
    if (fault.call == call && fault.matches(path)) {
      ++injectedFailures_;
      return Error{kPosixErrorDomain, fault.errnoCode,
                   std::string(verb) + " " + path + ": " + std::strerror(fault.errnoCode),
                   fault.errnoCode == ENOENT ? ErrorKind::kNotFound : ErrorKind::kFailed};
    }
  }
  return Status::Ok();
}

ErrorOr<std::string> FaultyFileSystem::readFile(const std::string& path, std::uintmax_t maxBytes) {
  if (Status fault = injected(Call::kReadFile, path, "cannot read"); !fault) return fault.error();
  return target().readFile(path, maxBytes);
}

Status FaultyFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes,
                                             WriteDurability durability, FileAccess access) {
  if (Status fault = injected(Call::kWriteFileAtomically, path, "cannot write"); !fault) {
    return fault;
  }
  return target().writeFileAtomically(path, bytes, durability, access);
}

Status FaultyFileSystem::createDirectories(const std::string& path) {
  if (Status fault = injected(Call::kCreateDirectories, path, "cannot create folder"); !fault) {
    return fault;
  }
  return target().createDirectories(path);
}

Status FaultyFileSystem::removeItem(const std::string& path) {
  if (Status fault = injected(Call::kRemoveItem, path, "cannot remove"); !fault) return fault;
  return target().removeItem(path);
}

Status FaultyFileSystem::moveItem(const std::string& from, const std::string& to) {
  // Faults are matched against the source path only, never the destination.
  if (Status fault = injected(Call::kMoveItem, from, "cannot move"); !fault) return fault;
  return target().moveItem(from, to);
}

ErrorOr<std::unique_ptr<FileLock>> FaultyFileSystem::lockFile(const std::string& path, bool wait) {
  if (Status fault = injected(Call::kLockFile, path, "cannot lock"); !fault) return fault.error();
  return target().lockFile(path, wait);
}

}  // namespace quorvel::testing
