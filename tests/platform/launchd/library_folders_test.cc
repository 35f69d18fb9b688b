/*
 * Checks that libraryFolders puts LaunchAgents and the run lock under the home's Library folder,
 * and that it refuses homes that are not absolute or that come down to the root folder. The root
 * can be reached through extra slashes, "." or "..", or a symlink. Each case checks both folders
 * for either a path or an error description.
 */
#include "platform/launchd/library_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/in_memory_file_system.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;

TEST(LibraryFoldersTest, FoldersLieInTheHomesLibraryUnlessTheHomeIsRefused) {
  struct Case {
    const char* home;
    const char* launchAgents;  // or what the refusal says
    const char* runLock;
  };
  const std::vector<Case> cases = {
      {"/Users/u", "/Users/u/Library/LaunchAgents",
       "/Users/u/Library/Application Support/com.example.agent/agent.lock"},
      {"/Users/u/", "/Users/u/Library/LaunchAgents",
       "/Users/u/Library/Application Support/com.example.agent/agent.lock"},
      {"", "is not an absolute path", "is not an absolute path"},
      {"Users/u", "is not an absolute path", "is not an absolute path"},
      {"/", "is the root folder", "is the root folder"},
      {"//", "is the root folder", "is the root folder"},
      {"/.", "is the root folder", "is the root folder"},
      {"/tmp/..", "is the root folder", "is the root folder"},
      {"/to-root", "is the root folder", "is the root folder"},
  };
  testing::InMemoryFileSystem files;
  // "/tmp" and the symlink give the "/tmp/.." and "/to-root" cases real entries in the in-memory
  // file system, so that reaching the root through them is decided by the file system.
  files.addFolder("/tmp");
  files.addSymlink("/to-root", "/");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LibraryFolders folders = libraryFolders(cases[i].home, "com.example.agent", files);
    // Reduces a folder to its path or to its error's description, so that one substring match
    // covers both success and refusal.
    const auto shown = [](const ErrorOr<std::string>& folder) {
      return folder ? folder.value() : folder.error().description;
    };
    // The case index is printed with any failure, because the loop runs all cases in one test.
    EXPECT_THAT(shown(folders.launchAgents), HasSubstr(cases[i].launchAgents)) << "case " << i;
    EXPECT_THAT(shown(folders.runLock), HasSubstr(cases[i].runLock)) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
