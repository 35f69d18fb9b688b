#include "platform/posix/property_list.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// One object of a binary property list, written byte by byte: its marker, then what follows it
// (one-byte object references here).
std::string object(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A binary property list of `objects`, the first one the top object: the header, the objects,
// the offset table and the trailer, offsets and references one byte each.
std::string binaryPropertyList(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const std::string& each : objects) {
    offsets.push_back(out.size());
    out += each;
  }
  const std::size_t table = out.size();
  for (std::size_t offset : offsets) out.push_back(static_cast<char>(offset));
  out += std::string(6, '\0');
  out.push_back(1);  // offset size
  out.push_back(1);  // reference size
  for (std::uint64_t value :
       {std::uint64_t{objects.size()}, std::uint64_t{0}, std::uint64_t{table}}) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  }
  return out;
}

// Objects 1 to 3 of every list below: the keys "a" and "b" and the string "x".
const std::string kKeyA = object({0x51, 'a'});
const std::string kKeyB = object({0x51, 'b'});
const std::string kLeaf = object({0x51, 'x'});

// The dictionary {a: [x], b: [x]}: two arrays, each its own object, that hold the same string.
TEST(PropertyListTest, ReadsATreeWhoseLeavesAreShared) {
  const std::string bytes = binaryPropertyList({
      object({0xD2, 1, 2, 4, 5}),              // {1: 4, 2: 5}
      kKeyA, kKeyB, kLeaf, object({0xA1, 3}),  // [3]
      object({0xA1, 3}),                       // [3]
  });
  EXPECT_TRUE(nestsAtMost(bytes, 2));
  EXPECT_FALSE(nestsAtMost(bytes, 1));
  const PlistPtr root = parseDictionary(bytes);
  ASSERT_NE(root, nullptr);
  for (const char* key : {"a", "b"}) {
    plist_t array = plist_dict_get_item(root.get(), key);
    ASSERT_NE(array, nullptr) << key;
    ASSERT_EQ(plist_get_node_type(array), PLIST_ARRAY) << key;
    ASSERT_EQ(plist_array_get_size(array), 1u) << key;
    char* text = nullptr;
    plist_get_string_val(plist_array_get_item(array, 0), &text);
    ASSERT_NE(text, nullptr) << key;
    EXPECT_STREQ(text, "x") << key;
    std::free(text);  // libplist's strings come from malloc
  }
}

// A container reached twice is refused before libplist sees it: one that two references share
// (which, nested, makes work that doubles with each level) or one that holds itself.
TEST(PropertyListTest, RefusesAContainerReachedTwice) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"an array under two keys", binaryPropertyList({
                                      object({0xD2, 1, 2, 4, 4}),              // {1: 4, 2: 4}
                                      kKeyA, kKeyB, kLeaf, object({0xA1, 3}),  // [3]
                                  })},
      {"an array twice in one array", binaryPropertyList({
                                          object({0xD1, 1, 4}),                       // {1: 4}
                                          kKeyA, kKeyB, kLeaf, object({0xA2, 5, 5}),  // [5, 5]
                                          object({0xA1, 3}),                          // [3]
                                      })},
      {"a dictionary under two keys", binaryPropertyList({
                                          object({0xD2, 1, 2, 4, 4}),  // {1: 4, 2: 4}
                                          kKeyA, kKeyB, kLeaf, object({0xD1, 1, 3}),  // {1: 3}
                                      })},
      {"an array that holds itself", binaryPropertyList({
                                         object({0xD1, 1, 4}),                       // {1: 4}
                                         kKeyA, kKeyB, kLeaf, object({0xA2, 3, 4}),  // [3, 4]
                                     })},
      {"a dictionary inside its own array", binaryPropertyList({
                                                object({0xD1, 1, 4}),                    // {1: 4}
                                                kKeyA, kKeyB, kLeaf, object({0xA1, 0}),  // [0]
                                            })},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    EXPECT_FALSE(nestsAtMost(cases[i].bytes, kMaxPropertyListNesting));
    EXPECT_EQ(parseDictionary(cases[i].bytes), nullptr);
  }
}

}  // namespace
}  // namespace quorvel
