// A file system that fails chosen calls: the real one underneath, with faults injected by
// operation and path, for the faults that a test cannot make on disk (a full disk, an I/O error,
// a permission that root ignores).
#ifndef QUORVEL_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
#define QUORVEL_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_services.h"

namespace quorvel::testing {

// Safe for concurrent access.
class FaultyFileSystem final : public FileSystem {
 public:
  enum class Call { kReadFile, kWriteFileAtomically, kCreateDirectories, kRemoveItem };

  // `real` must outlive this.
  explicit FaultyFileSystem(FileSystem& real) : real_(real) {}

  // From now on, `call` on a path that `matches` fails with `errnoCode` (in kPosixErrorDomain,
  // described like the real errors) and leaves the disk untouched.
  void failWhen(Call call, std::function<bool(const std::string& path)> matches, int errnoCode);
  // The same for every path that contains `pathPart`.
  void failWhen(Call call, std::string pathPart, int errnoCode);
  void clearFaults();
  // How many calls failed through an injected fault.
  int injectedFailures() const;

  std::string currentDirectory() override { return real_.currentDirectory(); }
  std::string homeDirectory() override { return real_.homeDirectory(); }
  ErrorOr<std::string> readFile(const std::string& path) override;
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability) override;
  bool fileExists(const std::string& path) override { return real_.fileExists(path); }
  bool isExecutableFile(const std::string& path) override { return real_.isExecutableFile(path); }
  Status createDirectories(const std::string& path) override;
  Status removeItem(const std::string& path) override;
  std::string resolveSymlinks(const std::string& path) override {
    return real_.resolveSymlinks(path);
  }

 private:
  struct Fault {
    Call call;
    std::function<bool(const std::string&)> matches;
    int errnoCode;
  };
  // The injected error for `call` on `path`, or an ok Status.
  Status injected(Call call, const std::string& path, const char* verb);

  FileSystem& real_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  int injectedFailures_ = 0;
};

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
