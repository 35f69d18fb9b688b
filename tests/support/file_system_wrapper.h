// A file system that forwards every call to another one. Test doubles that count, log or fail a
// few calls derive from it and override only those.
#ifndef QUORVEL_TESTS_SUPPORT_FILE_SYSTEM_WRAPPER_H_
#define QUORVEL_TESTS_SUPPORT_FILE_SYSTEM_WRAPPER_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/host_services.h"

namespace quorvel::testing {

// Every override forwards its arguments unchanged, so a derived double alters only the calls it
// overrides and the rest reach the target as they are.
class FileSystemWrapper : public FileSystem {
 public:
  // `target` must outlive this.
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  ErrorOr<std::string> absolutePath(const std::string& path) override {
    return target_.absolutePath(path);
  }
  std::string homeDirectory() override { return target_.homeDirectory(); }
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override {
    return target_.readFile(path, maxBytes);
  }
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override {
    return target_.writeFileAtomically(path, bytes, durability, access);
  }
  ErrorOr<FileVersion> fileVersion(const std::string& path) override {
    return target_.fileVersion(path);
  }
  bool fileExists(const std::string& path) override { return target_.fileExists(path); }
  bool isExecutableFile(const std::string& path) override { return target_.isExecutableFile(path); }
  Status createDirectories(const std::string& path) override {
    return target_.createDirectories(path);
  }
  Status removeItem(const std::string& path) override { return target_.removeItem(path); }
  Status moveItem(const std::string& from, const std::string& to) override {
    return target_.moveItem(from, to);
  }
  // The target's lock is returned as it is, so destroying it releases the target's lock.
  ErrorOr<std::unique_ptr<FileLock>> lockFile(const std::string& path, bool wait) override {
    return target_.lockFile(path, wait);
  }
  // The path is passed on unchanged; nothing here makes it absolute first.
  std::string resolveSymlinks(const std::string& absolutePath) override {
    return target_.resolveSymlinks(absolutePath);
  }

 protected:
  // Gives a derived double direct access to the underlying file system, for example to perform a
  // call once it has decided not to fail it.
  FileSystem& target() { return target_; }

 private:
  // A reference, so the wrapper never owns, copies or destroys the target, and a wrapper can never
  // be made without one.
  FileSystem& target_;
};

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_FILE_SYSTEM_WRAPPER_H_
