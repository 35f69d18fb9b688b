// UTF-8 text checks.
#ifndef QUORVEL_BASE_UTF8_H_
#define QUORVEL_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace quorvel {

// Whether `text` is valid UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace quorvel

#endif  // QUORVEL_BASE_UTF8_H_
