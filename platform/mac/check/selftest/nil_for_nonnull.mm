// Self-test of scripts/check-macos.sh: nil where Apple's signature says the argument is nonnull.
// expect: null passed to a callee that requires a non-null argument
#import <AppKit/AppKit.h>

bool nilForNonnull() { return [[NSWorkspace sharedWorkspace] openURL:nil]; }
