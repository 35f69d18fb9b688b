#include "platform/local/response_holder.h"

#include <algorithm>
#include <utility>

#include "base/paths.h"
#include "platform/local/center_store.h"

namespace quorvel {

bool isHolderToken(std::string_view token) {
  return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

ResponseHolder::ResponseHolder(FileSystem& files, Logger* logger)
    : files_(files), logger_(logger), token_(randomHexToken()) {}

ResponseHolder::~ResponseHolder() = default;

std::string ResponseHolder::lockPath(const std::string& directory, std::string_view token) const {
  return appendingPathComponent(appendingPathComponent(directory, kResponseHoldersFolderName),
                                std::string(token) + ".lock");
}

bool ResponseHolder::hold(const std::string& directory) {
  std::lock_guard guard(mutex_);
  if (lock_) return true;
  const std::string path = lockPath(directory, token_);
  Status folder = files_.createDirectories(deletingLastPathComponent(path));
  ErrorOr<std::unique_ptr<FileLock>> lock =
      folder ? files_.lockFile(path, /*wait=*/false)
             : ErrorOr<std::unique_ptr<FileLock>>(folder.error());
  if (lock && lock.value() != nullptr) {
    lock_ = std::move(lock).value();
    holdFailureLogged_ = false;
    return true;
  }
  if (logger_ != nullptr && !std::exchange(holdFailureLogged_, true)) {
    logger_->log(
        LogLevel::kError,
        "the responses waiting in the notification centre are left to another run: " +
            (lock ? "cannot lock " + path + ": it is held elsewhere" : lock.error().description));
  }
  return false;
}

void ResponseHolder::releaseIfIdle(const std::string& directory, const CenterState& state) {
  if (std::any_of(state.responses.begin(), state.responses.end(),
                  [&](const StoredResponse& response) { return response.holder == token_; })) {
    return;
  }
  std::lock_guard guard(mutex_);
  if (!lock_) return;
  // Removed while held: nobody else takes a file named after this token.
  (void)files_.removeItem(lockPath(directory, token_));
  lock_.reset();
}

bool ResponseHolder::hasEnded(const std::string& directory, const std::string& token) {
  if (!isHolderToken(token)) return true;
  if (token == token_) {
    std::lock_guard guard(mutex_);
    return lock_ == nullptr;
  }
  const std::string path = lockPath(directory, token);
  if (!files_.fileExists(path)) return true;
  ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(path, /*wait=*/false);
  if (!lock) {
    if (logger_ != nullptr) {
      logger_->log(LogLevel::kError, "cannot tell whether the run holding a response has ended: " +
                                         lock.error().description);
    }
    return false;
  }
  if (lock.value() == nullptr) return false;
  // Ended: its file goes while this lock keeps any late opener of it out.
  (void)files_.removeItem(path);
  return true;
}

}  // namespace quorvel
