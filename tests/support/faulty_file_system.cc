#include "tests/support/faulty_file_system.h"

#include <cstring>
#include <utility>

namespace quorvel::testing {

void FaultyFileSystem::failWhen(Call call, std::function<bool(const std::string&)> matches,
                                int errnoCode) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{call, std::move(matches), errnoCode});
}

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

int FaultyFileSystem::injectedFailures() const {
  std::lock_guard lock(mutex_);
  return injectedFailures_;
}

Status FaultyFileSystem::injected(Call call, const std::string& path, const char* verb) {
  std::lock_guard lock(mutex_);
  for (const Fault& fault : faults_) {
    if (fault.call == call && fault.matches(path)) {
      ++injectedFailures_;
      return Error{kPosixErrorDomain, fault.errnoCode,
                   std::string(verb) + " " + path + ": " + std::strerror(fault.errnoCode)};
    }
  }
  return Status::Ok();
}

ErrorOr<std::string> FaultyFileSystem::readFile(const std::string& path) {
  if (Status fault = injected(Call::kReadFile, path, "cannot read"); !fault) return fault.error();
  return real_.readFile(path);
}

Status FaultyFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes,
                                             WriteDurability durability) {
  if (Status fault = injected(Call::kWriteFileAtomically, path, "cannot write"); !fault) {
    return fault;
  }
  return real_.writeFileAtomically(path, bytes, durability);
}

Status FaultyFileSystem::createDirectories(const std::string& path) {
  if (Status fault = injected(Call::kCreateDirectories, path, "cannot create folder"); !fault) {
    return fault;
  }
  return real_.createDirectories(path);
}

Status FaultyFileSystem::removeItem(const std::string& path) {
  if (Status fault = injected(Call::kRemoveItem, path, "cannot remove"); !fault) return fault;
  return real_.removeItem(path);
}

}  // namespace quorvel::testing
