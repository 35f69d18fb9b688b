#include "platform/local/center_store.h"

#include <cstdint>
#include <random>
#include <utility>

#include "base/paths.h"
#include "platform/local/center_state_json.h"
#include "platform/posix/corrupt_file.h"

namespace quorvel {

CenterStore::CenterStore(std::string directory, FileSystem& files, Clock& clock)
    : directory_(std::move(directory)), files_(files), clock_(clock) {}

std::string CenterStore::statePath() const {
  return appendingPathComponent(directory_, kCenterStateFileName);
}

std::string CenterStore::lockPath() const {
  return appendingPathComponent(directory_, kCenterLockFileName);
}

Status CenterStore::update(const std::function<bool(CenterState&)>& change) {
  if (Status created = files_.createDirectories(directory_); !created) return created;
  ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(lockPath(), /*wait=*/true);
  if (!lock) return lock.error();

  ErrorOr<CenterState> state = readState();
  if (!state) return state.error();
  if (!change(state.value())) return Status::Ok();
  return files_.writeFileAtomically(statePath(), serializeCenterState(state.value()),
                                    WriteDurability::kDurable, FileAccess::kOwnerOnly);
}

ErrorOr<CenterState> CenterStore::readState() {
  const std::string path = statePath();
  ErrorOr<std::string> text = files_.readFile(path, kMaxCenterStateBytes);
  if (!text) {
    if (text.error().notFound()) return CenterState{};
    return text.error();
  }
  ErrorOr<CenterState> state = parseCenterState(text.value());
  if (state) return state;
  ErrorOr<std::string> aside = setCorruptFileAside(files_, clock_, path);
  if (!aside) return aside.error();
  if (reporter_) reporter_(path, aside.value(), state.error());
  return CenterState{};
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
