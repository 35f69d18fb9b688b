// Text comparison for reminder fields and identifiers: two texts are equal when they are
// canonically equivalent in Unicode (equal after NFC normalisation), and identifiers are ordered
// by the Unicode scalar values of their NFC forms.
#ifndef QUORVEL_MODEL_TEXT_H_
#define QUORVEL_MODEL_TEXT_H_

#include <compare>
#include <deque>
#include <string>
#include <string_view>

namespace quorvel {

// True when every code point of `text` lies below U+0300 (in UTF-8: every byte is below 0xCC).
// Such text is already in NFC, so it can be compared byte for byte without normalising.
bool isNfcWithoutNormalizing(std::string_view text);

// The NFC form of `text`. Text that is not valid UTF-8 has no NFC form and is returned unchanged,
// so it compares byte for byte.
std::string toNfc(std::string_view text);

// Equal after NFC normalisation. Identical bytes are always equal; text below U+0300 is never
// normalised.
bool textEqual(std::string_view a, std::string_view b);

// Orders by the Unicode scalar values of the NFC forms, a proper prefix first.
std::strong_ordering textOrder(std::string_view a, std::string_view b);

// Hands out NFC forms as views, normalising only text that needs it. The views stay valid as long
// as this object lives (or as long as the text passed in, for text returned as it is). Meant for
// one planning call: ask once per text and keep the view. Not safe for concurrent access.
class NfcKeys {
 public:
  std::string_view key(std::string_view text);

 private:
  std::deque<std::string> normalized_;  // a deque never moves its elements
};

}  // namespace quorvel

#endif  // QUORVEL_MODEL_TEXT_H_
