#include "platform/posix/shared_library.h"

#include <dlfcn.h>

namespace quorvel {

namespace {

std::string loaderMessage() {
  const char* message = ::dlerror();
  return message != nullptr ? message : "no reason given";
}

}  // namespace

ErrorOr<SharedLibrary> SharedLibrary::open(const char* soname) {
  // Local: its symbols stay out of the way of everything loaded later.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return Error{kSharedLibraryErrorDomain, 1,
                 std::string("the library ") + soname + " cannot be loaded: " + loaderMessage()};
  }
  return SharedLibrary(handle, soname);
}

ErrorOr<void*> SharedLibrary::lookUp(const char* name) const {
  ::dlerror();
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr) {
    return Error{kSharedLibraryErrorDomain, 2,
                 "the library " + soname_ + " has no " + name + ": " + loaderMessage()};
  }
  return symbol;
}

}  // namespace quorvel
