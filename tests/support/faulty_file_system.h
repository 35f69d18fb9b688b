// A file system that fails chosen calls: another one underneath (usually the real one), with
// faults injected by operation and path, for the faults that a test cannot make on disk (a full
// disk, an I/O error, a permission that root ignores).
#ifndef QUORVEL_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
#define QUORVEL_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/file_system_wrapper.h"

namespace quorvel::testing {

// Safe for concurrent access.
class FaultyFileSystem final : public FileSystemWrapper {
 public:
  enum class Call {
    kReadFile,
    kWriteFileAtomically,
    kCreateDirectories,
    kRemoveItem,
    kMoveItem,
    kLockFile
  };

  using FileSystemWrapper::FileSystemWrapper;

  // From now on, `call` on a path that `matches` fails with `errnoCode` (in kPosixErrorDomain,
  // described like the real errors) and leaves the files untouched. For kMoveItem the path is the
  // one moved.
  void failWhen(Call call, std::function<bool(const std::string& path)> matches, int errnoCode);
  // The same for every path that contains `pathPart`.
  void failWhen(Call call, std::string pathPart, int errnoCode);
  void clearFaults();
  // From now on the working folder cannot be determined (as after it was removed), so that no
  // relative path can be made absolute; or it can again.
  void setWorkingFolderGone(bool gone);
  // How many calls failed through an injected fault.
  int injectedFailures() const;

  ErrorOr<std::string> absolutePath(const std::string& path) override;
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override;
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override;
  Status createDirectories(const std::string& path) override;
  Status removeItem(const std::string& path) override;
  Status moveItem(const std::string& from, const std::string& to) override;
  ErrorOr<std::unique_ptr<FileLock>> lockFile(const std::string& path, bool wait) override;

 private:
  struct Fault {
    Call call;
    std::function<bool(const std::string&)> matches;
    int errnoCode;
  };
  // The injected error for `call` on `path`, or an ok Status.
  Status injected(Call call, const std::string& path, const char* verb);

  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  bool workingFolderGone_ = false;
  int injectedFailures_ = 0;
};

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
