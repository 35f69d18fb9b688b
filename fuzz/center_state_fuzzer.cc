// The local centre's state file reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/input_properties.h"
#include "fuzz/report_violation.h"

// Entry point for libFuzzer: hands each generated input to checkCenterStateInput and aborts on any
// broken property, so that the input is kept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quorvel::fuzz::abortOnViolation(quorvel::fuzz::checkCenterStateInput(bytes));
  return 0;
}
