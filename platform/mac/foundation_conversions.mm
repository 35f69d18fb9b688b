#include "platform/mac/foundation_conversions.h"

#include <cerrno>

namespace quorvel {

namespace {

bool isMissingFile(NSError* error) {
  if ([error.domain isEqual:NSCocoaErrorDomain] && error.code == NSFileNoSuchFileError) return true;
  if ([error.domain isEqual:NSPOSIXErrorDomain] && error.code == ENOENT) return true;
  id underlying = [error.userInfo objectForKey:NSUnderlyingErrorKey];
  return [underlying isKindOfClass:[NSError class]] && isMissingFile(underlying);
}

}  // namespace

NSString* _Nullable toNSString(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

std::optional<std::string> fromNSString(NSString* _Nullable string) {
  if (string == nil) return std::nullopt;
  NSData* bytes = [string dataUsingEncoding:NSUTF8StringEncoding];
  if (bytes == nil) return std::nullopt;
  return fromNSData(bytes);
}

NSData* _Nonnull toNSData(std::string_view bytes) {
  return [NSData dataWithBytes:bytes.data() length:bytes.size()];
}

std::string fromNSData(NSData* _Nonnull data) {
  if (data.length == 0) return std::string();
  return std::string(static_cast<const char*>(data.bytes), data.length);
}

Error errorFromNSError(NSError* _Nonnull error, std::string_view action, std::string_view subject) {
  std::string description;
  if (!action.empty()) {
    description.append(action).append(" ").append(subject).append(": ");
  }
  description += fromNSString(error.localizedDescription).value_or("unknown error");
  return Error{fromNSString(error.domain).value_or(""), static_cast<std::int64_t>(error.code),
               std::move(description),
               isMissingFile(error) ? ErrorKind::kNotFound : ErrorKind::kFailed};
}

}  // namespace quorvel
