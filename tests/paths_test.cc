/*
 * Tests the path helpers and the URL check. absolutePath joins a relative path to the working
 * directory without resolving "." or "..", but tidies absolute paths. The component helpers avoid
 * doubled slashes, and parsesAsUrl accepts a valid scheme followed by URL-safe characters and
 * well-formed percent escapes.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// Worked examples: cwd "/home/u/" with "./tool" gives "/home/u/./tool", with one slash and the dot
// kept. An absolute path loses doubled and trailing slashes, and an empty path gives cwd
// unchanged.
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

TEST(PathsTest, DeletingAndAppendingComponents) {
  EXPECT_EQ(deletingLastPathComponent("/a/b/c"), "/a/b");
  EXPECT_EQ(deletingLastPathComponent("/a/b/c/"), "/a/b");
  EXPECT_EQ(deletingLastPathComponent("/a"), "/");
  EXPECT_EQ(deletingLastPathComponent("/"), "/");
  EXPECT_EQ(appendingPathComponent("/a/", "b"), "/a/b");
  EXPECT_EQ(appendingPathComponent("/a", "/b/c"), "/a/b/c");
}

// The rejected inputs are a space, raw non-ASCII bytes, a short or non-hex percent escape, a
// second "#", angle brackets or quotes, and a scheme that is missing, empty, starts with a digit
// or holds a space.
TEST(PathsTest, ParsesAsUrl) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1", true},
      {"com.tamberlo.quorvel://notification/-3/0/a/-9223372036854775808/x", true},
      {"com.tamberlo.quorvel://notification/12/2024//345/", true},
      {"https://example.com/a?b=c#frag", true},
      {"scheme:%41%2f", true},
      {"com.tamberlo.quorvel://notification/1/2/in voice/3/x", false},
      {"com.tamberlo.quorvel://notification/1/2/k/3/\xC3\xA9", false},
      {"scheme:%4", false},
      {"scheme:%zz", false},
      {"a:b#c#d", false},
      {"no-scheme", false},
      {":empty", false},
      {"1abc:x", false},
      {"sch eme:x", false},
      {"a:<b>", false},
      {"a:\"q\"", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parsesAsUrl(cases[i].text), cases[i].parses) << "case " << i << ": " << cases[i].text;
  }
}

}  // namespace
}  // namespace quorvel
