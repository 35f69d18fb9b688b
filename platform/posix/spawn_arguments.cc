#include "platform/posix/spawn_arguments.h"

namespace quorvel {

SpawnArguments::SpawnArguments(const std::string& program,
                               const std::vector<std::string>& arguments) {
  strings_.reserve(arguments.size() + 1);
  strings_.push_back(program);
  strings_.insert(strings_.end(), arguments.begin(), arguments.end());
  pointers_.reserve(strings_.size() + 1);
  for (std::string& text : strings_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

}  // namespace quorvel
