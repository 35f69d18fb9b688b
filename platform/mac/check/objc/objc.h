// Check-only declarations (see ../README.md): the Objective-C basics the layer uses.
#ifndef QUORVEL_CHECK_OBJC_OBJC_H_
#define QUORVEL_CHECK_OBJC_OBJC_H_

// id, Class and SEL are built into the compiler.

// objc/objc.h: BOOL is bool on arm64 and signed char on x86_64 macOS. The check runs on an x86_64
// host, so it holds code to the stricter signed char: a block taking bool where Apple's signature
// takes BOOL fails here as it fails in an x86_64 build on a Mac.
#if defined(__arm64__) || defined(__aarch64__)
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif

// objc/objc.h
#define YES __objc_yes
#define NO __objc_no

// objc/objc.h
#ifndef nil
#define nil nullptr
#endif

#endif  // QUORVEL_CHECK_OBJC_OBJC_H_
