// The floor of decoding a reminders file: loads the file, parses it with simdjson's DOM parser and
// reads every member of every element, and does nothing else. No program that decodes this input
// can do less, so the benchmarks measure the agent against it.
//
// Usage: reminders-floor FILE. Prints the number of elements and a checksum of what it read (so
// that no work can be left out); exits 1 when the file cannot be loaded or parsed.
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

namespace dom = simdjson::dom;

// Folds every value into the checksum: integers by value, texts by length and first byte.
std::uint64_t touch(dom::element value) {
  switch (value.type()) {
    case dom::element_type::STRING: {
      std::string_view text = value.get_string().value_unsafe();
      return text.size() + (text.empty() ? 0 : static_cast<unsigned char>(text.front()));
    }
    case dom::element_type::INT64:
      return static_cast<std::uint64_t>(value.get_int64().value_unsafe());
    case dom::element_type::UINT64:
      return value.get_uint64().value_unsafe();
    case dom::element_type::DOUBLE:
      return static_cast<std::uint64_t>(value.get_double().value_unsafe());
    case dom::element_type::BOOL:
      return value.get_bool().value_unsafe() ? 1 : 0;
    case dom::element_type::NULL_VALUE:
      return 0;
    case dom::element_type::ARRAY: {
      dom::array array;
      if (value.get_array().get(array)) return 0;
      std::uint64_t sum = 0;
      for (dom::element item : array) sum += touch(item);
      return sum;
    }
    case dom::element_type::OBJECT: {
      dom::object object;
      if (value.get_object().get(object)) return 0;
      std::uint64_t sum = 0;
      for (dom::key_value_pair field : object) {
        sum += field.key.size() + touch(field.value);
      }
      return sum;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  simdjson::padded_string json;
  if (auto error = simdjson::padded_string::load(argv[1]).get(json)) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], simdjson::error_message(error));
    return 1;
  }
  dom::parser parser;
  dom::element root;
  if (auto error = parser.parse(json).get(root)) {
    std::fprintf(stderr, "cannot parse %s: %s\n", argv[1], simdjson::error_message(error));
    return 1;
  }
  std::size_t count = 0;
  if (dom::array array; !root.get_array().get(array)) count = array.size();
  std::printf("%zu elements, checksum %llu\n", count, static_cast<unsigned long long>(touch(root)));
  return 0;
}
