#include "tests/support/deep_property_list.h"

#include <cstdint>
#include <vector>

namespace quorvel::testing {

std::string deepXmlPropertyList(std::size_t arrays, const std::string& value) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>launcher</key><string>" +
      value + "</string>\n<key>deep</key>";
  for (std::size_t i = 0; i < arrays; ++i) xml += "<array>";
  for (std::size_t i = 0; i < arrays; ++i) xml += "</array>";
  return xml + "\n</dict>\n</plist>\n";
}

namespace {

void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

}  // namespace

// Objects: 0 the dictionary, 1 "launcher", 2 the value, 3 "deep", 4... the arrays, each holding a
// reference to the next and the last one empty. References and offsets take four bytes.
std::string deepBinaryPropertyList(std::size_t arrays, const std::string& value) {
  constexpr int kWidth = 4;
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  auto ascii = [&](const std::string& text) {
    offsets.push_back(out.size());
    if (text.size() < 15) {
      out.push_back(static_cast<char>(0x50 | text.size()));
    } else {
      out.push_back(static_cast<char>(0x5F));
      out.push_back(static_cast<char>(0x12));  // a four-byte integer: the length
      appendBigEndian(out, text.size(), 4);
    }
    out += text;
  };
  offsets.push_back(out.size());
  out.push_back(static_cast<char>(0xD2));  // a dictionary of two entries: keys, then values
  for (std::uint64_t ref : {1, 3, 2, 4}) appendBigEndian(out, ref, kWidth);
  ascii("launcher");
  ascii(value);
  ascii("deep");
  for (std::size_t i = 0; i < arrays; ++i) {
    offsets.push_back(out.size());
    const bool last = i + 1 == arrays;
    out.push_back(static_cast<char>(last ? 0xA0 : 0xA1));
    if (!last) appendBigEndian(out, 4 + i + 1, kWidth);
  }
  const std::uint64_t table = out.size();
  for (std::uint64_t offset : offsets) appendBigEndian(out, offset, kWidth);
  out += std::string(6, '\0');
  out.push_back(static_cast<char>(kWidth));
  out.push_back(static_cast<char>(kWidth));
  appendBigEndian(out, offsets.size(), 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, table, 8);
  return out;
}

}  // namespace quorvel::testing
