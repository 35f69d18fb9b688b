#include "platform/local/center_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include "base/paths.h"
#include "platform/local/center_state_json.h"
#include "platform/posix/corrupt_file.h"

namespace quorvel {

namespace {

// Whether the presenter has something to do after a change from `before` to `after`: a request to
// time, or a delivered notification that it may be showing and must close.
bool presenterConcerned(const std::vector<StoredNotification>& deliveredBefore,
                        const CenterState& after) {
  if (!after.pending.empty()) return true;
  return std::any_of(deliveredBefore.begin(), deliveredBefore.end(), [&](const auto& old) {
    return std::none_of(after.delivered.begin(), after.delivered.end(), [&](const auto& now) {
      return now.request.identifier == old.request.identifier && now.fireAtMs == old.fireAtMs;
    });
  });
}

// Whether the state holds notifications that need a presenter: requests still to fall due, and
// delivered ones that the person has not answered (a presenter that ended took those it showed
// away with it on some desktops, and the next one shows them again).
bool presenterHasWork(const CenterState& state) {
  return !state.pending.empty() ||
         std::any_of(state.delivered.begin(), state.delivered.end(),
                     [](const StoredNotification& entry) {
                       return entry.desktopStatus != DesktopStatus::kHandled;
                     });
}

// Whether a read failed for what is at the path itself, so that trying again can never succeed:
// too large, a folder, no regular file, no permission to read, a link loop, a broken device. Not
// for what may pass (too many open files, no memory).
bool neverReadable(const Error& error) {
  if (error.domain != kPosixErrorDomain) return false;
  switch (error.code) {
    case EFBIG:
    case EISDIR:
    case EINVAL:
    case EACCES:
    case EPERM:
    case ELOOP:
    case EIO:
    case ENXIO:
    case ENODEV:
    case EOVERFLOW:
      return true;
    default:
      return false;
  }
}

}  // namespace

CenterStore::CenterStore(ErrorOr<std::string> directory, FileSystem& files, Clock& clock,
                         Logger* logger, PresenterWakeup* presenter)
    : directory_(std::move(directory)),
      files_(files),
      clock_(clock),
      logger_(logger),
      presenter_(presenter) {}

std::string CenterStore::statePath() const {
  return appendingPathComponent(directory_.value(), kCenterStateFileName);
}

std::string CenterStore::lockPath() const {
  return appendingPathComponent(directory_.value(), kCenterLockFileName);
}

Status CenterStore::update(const std::function<bool(CenterState&)>& change) {
  return *updateLocked(change, /*wait=*/true);
}

std::optional<Status> CenterStore::tryUpdate(const std::function<bool(CenterState&)>& change) {
  return updateLocked(change, /*wait=*/false);
}

std::optional<Status> CenterStore::updateLocked(const std::function<bool(CenterState&)>& change,
                                                bool wait) {
  if (!directory_) return directory_.error();
  if (Status created = files_.createDirectories(directory_.value()); !created) return created;
  ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(lockPath(), wait);
  if (!lock) return lock.error();
  if (lock.value() == nullptr) return std::nullopt;  // held elsewhere

  ErrorOr<CenterState> state = readState();
  if (!state) return state.error();
  std::vector<StoredNotification> deliveredBefore;
  if (presenter_ != nullptr) deliveredBefore = state.value().delivered;
  if (!change(state.value())) {
    if (presenter_ != nullptr && presenterHasWork(state.value())) {
      lock.value().reset();
      presenter_->ensureRunning();
    }
    return Status::Ok();
  }
  {
    // Read afresh after this change, whether it is written or not.
    std::lock_guard guard(cacheMutex_);
    cache_.forget();
  }
  const std::string text = serializeCenterState(state.value());
  if (text.size() > kMaxCenterStateBytes) {
    // Written, it would be refused by every later read.
    return Error{kCenterStateErrorDomain, kCenterStateFullCode,
                 "the notification centre's state would take " + std::to_string(text.size()) +
                     " bytes, more than the " + std::to_string(kMaxCenterStateBytes) +
                     " it keeps: nothing was changed"};
  }
  Status written = files_.writeFileAtomically(statePath(), text, WriteDurability::kDurable,
                                              FileAccess::kOwnerOnly);
  if (written && presenter_ != nullptr) {
    if (presenterConcerned(deliveredBefore, state.value())) {
      lock.value().reset();
      presenter_->stateChanged();
    } else if (presenterHasWork(state.value())) {
      lock.value().reset();
      presenter_->ensureRunning();
    }
  }
  return written;
}

ErrorOr<CenterState> CenterStore::readCurrent(const std::string& path) {
  std::lock_guard guard(cacheMutex_);
  if (const CenterState* kept = cache_.find(files_, path)) return *kept;
  ErrorOr<std::string> text = files_.readFile(path, kMaxCenterStateBytes);
  if (!text) return text.error();
  ErrorOr<CenterState> state = parseCenterState(text.value());
  if (!state) return state.error();
  return cache_.keep(files_, path, std::move(state).value());
}

ErrorOr<CenterState> CenterStore::readState() {
  const std::string path = statePath();
  ErrorOr<CenterState> state = readCurrent(path);
  if (state) return state;
  if (state.error().notFound()) return CenterState{};
  // A file that does not parse, or that can never be read.
  if (state.error().domain != kCenterStateErrorDomain && !neverReadable(state.error())) {
    return state.error();
  }
  const std::string why = state.error().description;
  if (Status kept = setCorruptFileAside(files_, clock_, logger_, path, why); !kept) {
    return kept.error();
  }
  return CenterState{};
}

ErrorOr<CenterState> CenterStore::readWithoutLock() {
  if (!directory_) return directory_.error();
  ErrorOr<CenterState> state = readCurrent(statePath());
  if (!state && state.error().notFound()) return CenterState{};
  return state;
}

std::string randomHexToken() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = device();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) token.push_back(kHex[bits & 0xF]);
  }
  return token;
}

}  // namespace quorvel
