// Check-only declarations (see ../README.md): the Code Signing Services of the Security
// framework that platform/mac uses to tell how the bundle is signed.
#ifndef QUORVEL_CHECK_SECURITY_SECURITY_H_
#define QUORVEL_CHECK_SECURITY_SECURITY_H_

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

// Availability from Apple's reference pages (developer.apple.com/documentation/security): every
// symbol below is macOS 10.0 and later, never deprecated, so none carries a marking.

// Security/CSCommon.h
typedef uint32_t SecCSFlags;
enum : SecCSFlags {
  kSecCSDefaultFlags = 0,
};

// Security/CSCommon.h: the information SecCodeCopySigningInformation returns.
enum : SecCSFlags {
  kSecCSInternalInformation = 1 << 0,
  kSecCSSigningInformation = 1 << 1,
};

// Security/CSCommon.h: flags sealed into a signature (kSecCodeInfoFlags).
typedef uint32_t SecCodeSignatureFlags;
enum : SecCodeSignatureFlags {
  kSecCodeSignatureHost = 0x0001,
  kSecCodeSignatureAdhoc = 0x0002,
};

// Security/CSCommon.h: code signing OSStatus codes.
enum : OSStatus {
  errSecCSUnsigned = -67062,
};

// Security/CSCommon.h: static code (a bundle or file on disk) and a code requirement.
typedef const struct __SecCode *SecStaticCodeRef;
typedef struct __SecRequirement *SecRequirementRef;

extern "C" {

// Security/SecStaticCode.h
OSStatus SecStaticCodeCreateWithPath(CFURLRef _Nonnull path, SecCSFlags flags,
                                     SecStaticCodeRef _Nullable *_Nonnull staticCode);
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef _Nonnull staticCode, SecCSFlags flags,
                                    SecRequirementRef _Nullable requirement);

// Security/SecRequirement.h
OSStatus SecRequirementCreateWithString(CFStringRef _Nonnull text, SecCSFlags flags,
                                        SecRequirementRef _Nullable *_Nonnull requirement);

// Security/SecCode.h
OSStatus SecCodeCopySigningInformation(SecStaticCodeRef _Nonnull code, SecCSFlags flags,
                                       CFDictionaryRef _Nullable *_Nonnull information);

// Security/SecCode.h: keys of the signing information dictionary.
extern const CFStringRef _Nonnull kSecCodeInfoIdentifier;
extern const CFStringRef _Nonnull kSecCodeInfoFlags;

}  // extern "C"

#endif  // QUORVEL_CHECK_SECURITY_SECURITY_H_
