#include "platform/mac/file_system_mac.h"

#import <Foundation/Foundation.h>

#include <cerrno>

#include "platform/mac/foundation_conversions.h"

namespace quorvel {

namespace {

Error notUtf8(std::string_view action, const std::string& path) {
  return Error{kPosixErrorDomain, EINVAL,
               std::string(action) + " " + path + ": the path is not UTF-8"};
}

}  // namespace

std::string MacFileSystem::homeDirectory() {
  return fromNSString([NSFileManager defaultManager].homeDirectoryForCurrentUser.path).value_or("");
}

bool MacFileSystem::fileExists(const std::string& path) {
  NSString* name = toNSString(path);
  return name != nil && [[NSFileManager defaultManager] fileExistsAtPath:name];
}

Status MacFileSystem::removeItem(const std::string& path) {
  NSString* name = toNSString(path);
  if (name == nil) return notUtf8("cannot remove", path);
  NSError* error = nil;
  if ([[NSFileManager defaultManager] removeItemAtPath:name error:&error]) return Status::Ok();
  if (error == nil) return Error{kPosixErrorDomain, EIO, "cannot remove " + path};
  return errorFromNSError(error, "cannot remove", path);
}

}  // namespace quorvel
