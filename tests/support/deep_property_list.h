// Property lists nested as deep as a test asks, in both formats, made without libplist (whose
// writer recurses as deep as the list).
#ifndef QUORVEL_TESTS_SUPPORT_DEEP_PROPERTY_LIST_H_
#define QUORVEL_TESTS_SUPPORT_DEEP_PROPERTY_LIST_H_

#include <cstddef>
#include <string>

namespace quorvel::testing {

// A dictionary with the string `value` under "launcher" and, under "deep", `arrays` arrays each
// in the one before: the dictionary and the arrays nest `arrays + 1` deep.
std::string deepXmlPropertyList(std::size_t arrays, const std::string& value);
std::string deepBinaryPropertyList(std::size_t arrays, const std::string& value);

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_DEEP_PROPERTY_LIST_H_
