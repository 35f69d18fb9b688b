#include "platform/mac/settings_store_mac.h"

#import <Foundation/Foundation.h>

#include <cerrno>
#include <mutex>

#include "platform/mac/foundation_conversions.h"

namespace quorvel {

namespace {

Error refused(std::string_view key, std::string_view why) {
  return Error{
      kPosixErrorDomain, EINVAL,
      "cannot store \"" + std::string(key) + "\" in the user defaults: " + std::string(why)};
}

}  // namespace

struct MacSettingsStore::Impl {
  NSUserDefaults* _Nullable defaults;
  // The persistent domain the changes go to; none for a process outside an application bundle.
  NSString* _Nullable domain;
  std::mutex changeMutex;

  // Stores `value` under `key`, or removes the key for nil; see the class comment.
  Status change(std::string_view key, id _Nullable value);
};

MacSettingsStore::MacSettingsStore()
    : impl_(new Impl{
          [NSUserDefaults standardUserDefaults], [NSBundle mainBundle].bundleIdentifier, {}}) {}

MacSettingsStore::MacSettingsStore(const std::string& suiteName) : impl_(nullptr) {
  // A name that is no suite leaves no defaults at all (every change is refused), never the
  // standard ones, which a nil suite name would give.
  NSString* suite = toNSString(suiteName);
  impl_.reset(
      new Impl{suite == nil ? nil : [[NSUserDefaults alloc] initWithSuiteName:suite], suite, {}});
}

MacSettingsStore::~MacSettingsStore() = default;

std::optional<std::string> MacSettingsStore::stringForKey(std::string_view key) {
  NSString* name = toNSString(key);
  if (name == nil) return std::nullopt;
  // Not stringForKey:, which also answers a number as text.
  id value = [impl_->defaults objectForKey:name];
  if (![value isKindOfClass:[NSString class]]) return std::nullopt;
  return fromNSString(value);
}

std::optional<std::string> MacSettingsStore::dataForKey(std::string_view key) {
  NSString* name = toNSString(key);
  if (name == nil) return std::nullopt;
  id value = [impl_->defaults objectForKey:name];
  if (![value isKindOfClass:[NSData class]]) return std::nullopt;
  return fromNSData(value);
}

Status MacSettingsStore::setString(std::string_view key, std::string_view value) {
  NSString* text = toNSString(value);
  if (text == nil) return refused(key, "the text is not UTF-8");
  return impl_->change(key, text);
}

Status MacSettingsStore::setData(std::string_view key, std::string_view bytes) {
  return impl_->change(key, toNSData(bytes));
}

Status MacSettingsStore::removeObject(std::string_view key) { return impl_->change(key, nil); }

Status MacSettingsStore::Impl::change(std::string_view key, id _Nullable value) {
  NSString* name = toNSString(key);
  if (name == nil) return refused(key, "the key is not UTF-8");
  if (defaults == nil) return refused(key, "there are no user defaults of that suite");
  std::lock_guard lock(changeMutex);
  id previous = domain == nil ? nil : [[defaults persistentDomainForName:domain] objectForKey:name];
  if (value != nil) {
    [defaults setObject:value forKey:name];
  } else {
    [defaults removeObjectForKey:name];
  }
  (void)[defaults synchronize];
  auto holds = [value](id _Nullable found) {
    return value != nil ? [value isEqual:found] : found == nil;
  };
  const bool kept =
      domain == nil || holds([[defaults persistentDomainForName:domain] objectForKey:name]);
  const bool readsBack = holds([defaults objectForKey:name]);
  if (kept && readsBack) return Status::Ok();

  if (previous != nil) {
    [defaults setObject:previous forKey:name];
  } else {
    [defaults removeObjectForKey:name];
  }
  (void)[defaults synchronize];
  return refused(key, kept ? "another settings domain gives the key another value"
                           : "the user defaults did not keep it");
}

}  // namespace quorvel
