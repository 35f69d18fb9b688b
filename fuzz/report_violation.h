// What every fuzz target does with a broken property: says which, and aborts so that libFuzzer
// keeps the input.
#ifndef QUORVEL_FUZZ_REPORT_VIOLATION_H_
#define QUORVEL_FUZZ_REPORT_VIOLATION_H_

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::fuzz {

inline void abortOnViolation(const std::optional<std::string>& violation) {
  if (!violation) return;
  std::fprintf(stderr, "property broken: %s\n", violation->c_str());
  std::abort();
}

}  // namespace quorvel::fuzz

#endif  // QUORVEL_FUZZ_REPORT_VIOLATION_H_
