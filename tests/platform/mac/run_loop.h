// Running the main run loop in the layer's tests, which drains the main dispatch queue as the
// application does. Objective-C++.
#ifndef QUORVEL_TESTS_PLATFORM_MAC_RUN_LOOP_H_
#define QUORVEL_TESTS_PLATFORM_MAC_RUN_LOOP_H_

#import <Foundation/Foundation.h>

#include <chrono>
#include <functional>

namespace quorvel::testing {

// Runs the main run loop until `done` is true or `seconds` have passed (a deadline against a
// hang, never a measure of speed); whether `done` became true. REQUIRES: main thread.
inline bool runMainLoopUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    [[NSRunLoop mainRunLoop] runMode:NSDefaultRunLoopMode
                          beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
  }
  return true;
}

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_PLATFORM_MAC_RUN_LOOP_H_
