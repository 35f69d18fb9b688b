// The argument vector of a spawned child in the form that posix_spawn takes.
#ifndef QUORVEL_PLATFORM_POSIX_SPAWN_ARGUMENTS_H_
#define QUORVEL_PLATFORM_POSIX_SPAWN_ARGUMENTS_H_

#include <string>
#include <vector>

namespace quorvel {

// `program` followed by `arguments`, as a null-terminated array of C strings that stays valid
// while this object lives.
class SpawnArguments final {
 public:
  SpawnArguments(const std::string& program, const std::vector<std::string>& arguments);
  SpawnArguments(const SpawnArguments&) = delete;
  SpawnArguments& operator=(const SpawnArguments&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_SPAWN_ARGUMENTS_H_
