/*
 * Checks the path helpers of base/paths.h on Unix-style paths, with root, trailing slashes and
 * empty input.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// A relative path is joined to cwd with one slash, keeping . and .. as written; an absolute one
// ignores cwd and loses doubled and trailing slashes.
TEST(PathsTest, AbsolutePath) {
  struct Case {
    const char* cwd;
    const char* path;
    const char* expected;
  } cases[] = {
      {"/home/u", "bin/tool", "/home/u/bin/tool"},
      {"/home/u/", "./tool", "/home/u/./tool"},
      {"/home/u", "/abs//x/", "/abs/x"},
      {"/", "a", "/a"},
      {"/home/u", "", "/home/u"},
      {"/home/u", "../v", "/home/u/../v"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(absolutePath(cases[i].cwd, cases[i].path), cases[i].expected) << "case " << i;
  }
}

// A trailing slash is dropped before the last component is removed, and root stays root.
TEST(PathsTest, DeletingAndAppendingComponents) {
  EXPECT_EQ(deletingLastPathComponent("/a/b/c"), "/a/b");
  EXPECT_EQ(deletingLastPathComponent("/a/b/c/"), "/a/b");
  EXPECT_EQ(deletingLastPathComponent("/a"), "/");
  EXPECT_EQ(deletingLastPathComponent("/"), "/");
  EXPECT_EQ(appendingPathComponent("/a/", "b"), "/a/b");
  EXPECT_EQ(appendingPathComponent("/a", "/b/c"), "/a/b/c");
}

}  // namespace
}  // namespace quorvel
