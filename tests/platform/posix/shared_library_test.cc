/*
 * Checks that SharedLibrary::open loads the system C library and that bind fills function pointers
 * from symbol names given in pairs, so the pointers can then be called as the real functions. A
 * library or symbol that cannot be found gives an error whose description names what was missing.
 */
#include "platform/posix/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace quorvel {
namespace {

using ::testing::HasSubstr;

// The C library: there on every system, and its functions are known.
#ifdef __APPLE__
constexpr const char* kCLibrary = "/usr/lib/libSystem.B.dylib";
#else
constexpr const char* kCLibrary = "libc.so.6";
#endif

TEST(SharedLibraryTest, BindsFunctionsThatCallTheLibrary) {
  ErrorOr<SharedLibrary> library = SharedLibrary::open(kCLibrary);
  ASSERT_TRUE(library) << library.error().description;
  // decltype of the standard function gives the exact pointer type that bind fills, so the calls
  // below use the library's own signature.
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strcmp) compare = nullptr;
  ASSERT_TRUE(library.value().bind(length, "strlen", compare, "strcmp"));
  EXPECT_EQ(length("quorvel"), 7u);
  EXPECT_LT(compare("a", "b"), 0);
}

TEST(SharedLibraryTest, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
  ErrorOr<SharedLibrary> missing = SharedLibrary::open("libquorvel-not-there.so.9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain, kSharedLibraryErrorDomain);
  EXPECT_THAT(missing.error().description, HasSubstr("libquorvel-not-there.so.9"));

  ErrorOr<SharedLibrary> library = SharedLibrary::open(kCLibrary);
  ASSERT_TRUE(library);
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strlen) other = nullptr;
  // One name resolves and one does not, yet the whole call fails, and its error names both the
  // symbol and the library it was looked up in.
  const Status bound = library.value().bind(length, "strlen", other, "quorvel_not_there");
  ASSERT_FALSE(bound);
  EXPECT_THAT(bound.error().description, HasSubstr("quorvel_not_there"));
  EXPECT_THAT(bound.error().description, HasSubstr(kCLibrary));
}

}  // namespace
}  // namespace quorvel
