// Which centre holds a response that it has handed to its application: the local centre keeps a
// response in its state until the application is done with it, marked with the token of the centre
// that took it, and a centre whose process has ended lets go of everything it held.
#ifndef QUORVEL_PLATFORM_LOCAL_RESPONSE_HOLDER_H_
#define QUORVEL_PLATFORM_LOCAL_RESPONSE_HOLDER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host_services.h"
#include "platform/local/center_state.h"

namespace quorvel {

// Folder of the holders' lock files, in the centre's state folder.
inline constexpr const char* kResponseHoldersFolderName = "response-holders";

// One centre's mark on the responses it holds: a token of 128 random bits, and an exclusive lock
// on the file "<token>.lock" in the state folder's kResponseHoldersFolderName folder, held while
// the centre holds responses. The lock goes with the process, however it ends; so a holder whose
// lock can be taken, or whose file is gone, has ended. Every call is made under the state's lock
// (an access of CenterStore), so that a holder's file and its marks in the state change
// together. Safe for concurrent access.
class ResponseHolder {
 public:
  // `files` and `logger` (may be null) must outlive this.
  ResponseHolder(FileSystem& files, Logger* logger);
  ~ResponseHolder();
  ResponseHolder(const ResponseHolder&) = delete;
  ResponseHolder& operator=(const ResponseHolder&) = delete;

  const std::string& token() const { return token_; }

  // Takes this holder's lock in the state folder `directory`, creating its file, unless it holds
  // it already. False when it cannot (logged the first time since it last could): the centre
  // takes no response then.
  bool hold(const std::string& directory);
  // Lets go of the lock and removes the file when `state` holds no response marked with this
  // holder's token.
  void releaseIfIdle(const std::string& directory, const CenterState& state);
  // Whether the holder that marked responses with `token` has ended: its file is gone, or its
  // lock could be taken (the file is removed then). A token of another form names no file of a
  // holder (it may not name a path) and counts as ended. A lock that cannot be tried counts as
  // held, and is logged: the response waits rather than being handled twice.
  bool hasEnded(const std::string& directory, const std::string& token);

 private:
  std::string lockPath(const std::string& directory, std::string_view token) const;

  FileSystem& files_;
  Logger* const logger_;
  const std::string token_;
  std::mutex mutex_;
  std::unique_ptr<FileLock> lock_;  // guarded by mutex_
  bool holdFailureLogged_ = false;  // guarded by mutex_: once until a hold succeeds
};

// Whether `token` has the form of a holder's token: 32 lowercase hexadecimal digits.
bool isHolderToken(std::string_view token);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_RESPONSE_HOLDER_H_
