// A shared library opened when a run first needs it, rather than by the loader at every start:
// a library that only some runs use (and the libraries it pulls in) then costs nothing in the
// others. Opened once and kept for the life of the process.
#ifndef QUORVEL_PLATFORM_POSIX_SHARED_LIBRARY_H_
#define QUORVEL_PLATFORM_POSIX_SHARED_LIBRARY_H_

#include <string>
#include <utility>

#include "base/error.h"

namespace quorvel {

inline constexpr const char* kSharedLibraryErrorDomain = "QuorvelSharedLibraryErrorDomain";

class SharedLibrary {
 public:
  // Opens the library by its soname (as the loader would find it). An error names the library
  // and says what the loader answered.
  static ErrorOr<SharedLibrary> open(const char* soname);

  // Looks functions up, each into a pointer of its own type:
  // `bind(first, "first_name", second, "second_name")`. An error names the first one missing.
  Status bind() const { return Status::Ok(); }
  template <typename Function, typename... Rest>
  Status bind(Function*& function, const char* name, Rest&&... rest) const {
    ErrorOr<void*> found = lookUp(name);
    if (!found) return found.error();
    function = reinterpret_cast<Function*>(found.value());
    return bind(std::forward<Rest>(rest)...);
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  ErrorOr<void*> lookUp(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_SHARED_LIBRARY_H_
