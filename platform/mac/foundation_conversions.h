// Conversions between the agent's C++ values and Foundation's objects. Objective-C++: included by
// the .mm files of platform/mac only, never by C++ code.
#ifndef QUORVEL_PLATFORM_MAC_FOUNDATION_CONVERSIONS_H_
#define QUORVEL_PLATFORM_MAC_FOUNDATION_CONVERSIONS_H_

#ifndef __OBJC__
#error "foundation_conversions.h is Objective-C++: include it from the .mm files of platform/mac"
#endif

#import <Foundation/Foundation.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel {

// The text as an NSString; nil when it is not valid UTF-8. Embedded NUL characters are kept.
NSString* _Nullable toNSString(std::string_view text);
// The string's UTF-8 bytes, NUL characters included; none for nil or a string that has no UTF-8
// form (a lone surrogate).
std::optional<std::string> fromNSString(NSString* _Nullable string);
NSData* _Nonnull toNSData(std::string_view bytes);
std::string fromNSData(NSData* _Nonnull data);

// `error` as an Error with its domain, code and localised description; with `action` and
// `subject`, the description reads "<action> <subject>: <localised description>". A missing file
// (NSFileNoSuchFileError, or ENOENT itself or underneath) has the kind ErrorKind::kNotFound.
Error errorFromNSError(NSError* _Nonnull error, std::string_view action = {},
                       std::string_view subject = {});

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_FOUNDATION_CONVERSIONS_H_
