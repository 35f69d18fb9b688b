#include "platform/mac/notification_center_mac.h"

#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "base/time.h"
#include "platform/mac/foundation_conversions.h"

namespace quorvel {
namespace {

// The centre rejects a repeating time-interval trigger under a minute.
constexpr double kShortestRepeatingInterval = 60.0;

UserInfoValue userInfoValue(id value) {
  if ([value isKindOfClass:[NSString class]]) {
    std::optional<std::string> text = fromNSString(value);
    if (text) return *std::move(text);
    return nullptr;
  }
  if ([value isKindOfClass:[NSNumber class]]) {
    NSNumber* number = value;
    if (CFGetTypeID((__bridge CFTypeRef)number) == CFBooleanGetTypeID()) {
      return static_cast<bool>(number.boolValue);
    }
    return number.doubleValue;
  }
  return nullptr;
}

UserInfo userInfoFrom(NSDictionary* dictionary) {
  UserInfo info;
  for (id key in dictionary) {
    if (![key isKindOfClass:[NSString class]]) continue;
    std::optional<std::string> name = fromNSString(key);
    if (name) info.insert_or_assign(*std::move(name), userInfoValue([dictionary objectForKey:key]));
  }
  return info;
}

NotificationRequest requestFrom(UNNotificationRequest* request) {
  NotificationRequest out;
  out.identifier = fromNSString(request.identifier).value_or("");
  UNNotificationContent* content = request.content;
  out.content.title = fromNSString(content.title).value_or("");
  out.content.body = fromNSString(content.body).value_or("");
  out.content.sound = content.sound != nil;
  out.content.threadIdentifier = fromNSString(content.threadIdentifier).value_or("");
  out.content.userInfo = userInfoFrom(content.userInfo);
  UNNotificationTrigger* trigger = request.trigger;
  if ([trigger isKindOfClass:[UNTimeIntervalNotificationTrigger class]]) {
    auto* interval = static_cast<UNTimeIntervalNotificationTrigger*>(trigger);
    out.trigger.timeInterval = interval.timeInterval;
    out.trigger.repeats = interval.repeats;
  }
  return out;
}

Notification notificationFrom(UNNotification* notification) {
  return Notification{requestFrom(notification.request),
                      millisecondsFromSeconds(notification.date.timeIntervalSince1970)};
}

NSArray<NSString*>* identifierList(const std::vector<std::string>& identifiers, Logger& logger) {
  NSMutableArray<NSString*>* list = [NSMutableArray arrayWithCapacity:identifiers.size()];
  for (const std::string& identifier : identifiers) {
    if (NSString* text = toNSString(identifier)) {
      [list addObject:text];
    } else {
      logger.log(LogLevel::kError,
                 "notification identifier skipped: not UTF-8, so no notification has it");
    }
  }
  return list;
}

// The centre's form of `request`; nil, with the reason in `why`, for one it cannot take.
UNNotificationRequest* _Nullable toCenterRequest(const NotificationRequest& request,
                                                 std::string& why) {
  const TimeIntervalTrigger& trigger = request.trigger;
  if (!std::isfinite(trigger.timeInterval) || trigger.timeInterval <= 0) {
    why = "the time interval is not a number greater than 0";
    return nil;
  }
  if (trigger.repeats && trigger.timeInterval < kShortestRepeatingInterval) {
    why = "a repeating time interval is shorter than 60 seconds";
    return nil;
  }
  NSString* identifier = toNSString(request.identifier);
  NSString* title = toNSString(request.content.title);
  NSString* body = toNSString(request.content.body);
  NSString* thread = toNSString(request.content.threadIdentifier);
  if (identifier == nil || title == nil || body == nil || thread == nil) {
    why = "a text of the request is not UTF-8";
    return nil;
  }
  NSMutableDictionary* userInfo =
      [NSMutableDictionary dictionaryWithCapacity:request.content.userInfo.size()];
  for (const auto& [key, value] : request.content.userInfo) {
    NSString* name = toNSString(key);
    id object = nil;
    if (const auto* text = std::get_if<std::string>(&value)) {
      object = toNSString(*text);
    } else if (const auto* number = std::get_if<double>(&value)) {
      object = [NSNumber numberWithDouble:*number];
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      object = [NSNumber numberWithBool:*flag];
    } else {
      continue;  // null: not a property-list value
    }
    if (name == nil || object == nil) {
      why = "a user-info entry is not UTF-8";
      return nil;
    }
    [userInfo setObject:object forKey:name];
  }

  UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
  content.title = title;
  content.body = body;
  content.sound = request.content.sound ? [UNNotificationSound defaultSound] : nil;
  content.threadIdentifier = thread;
  content.userInfo = userInfo;
  UNTimeIntervalNotificationTrigger* centerTrigger =
      [UNTimeIntervalNotificationTrigger triggerWithTimeInterval:trigger.timeInterval
                                                         repeats:trigger.repeats ? YES : NO];
  return [UNNotificationRequest requestWithIdentifier:identifier
                                              content:content
                                              trigger:centerTrigger];
}

}  // namespace
}  // namespace quorvel

// Hands the centre's delegate callbacks to the agent's delegate.
@interface QuorvelCenterDelegate : NSObject <UNUserNotificationCenterDelegate>
- (instancetype)initWithLogger:(quorvel::Logger*)logger;
- (void)setTarget:(quorvel::NotificationCenterDelegate* _Nullable)target;
// Declared here as in the protocol, so that an implementation whose selector or types drift from
// the protocol's is a compile error rather than a callback that is never made.
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler;
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler;
@end

@implementation QuorvelCenterDelegate {
  std::atomic<quorvel::NotificationCenterDelegate*> _target;
  quorvel::Logger* _logger;
}

- (instancetype)initWithLogger:(quorvel::Logger*)logger {
  self = [super init];
  if (self != nil) {
    _target = nullptr;
    _logger = logger;
  }
  return self;
}

- (void)setTarget:(quorvel::NotificationCenterDelegate* _Nullable)target {
  _target = target;
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler {
  quorvel::NotificationCenterDelegate* target = _target;
  if (target == nullptr) {
    completionHandler(UNNotificationPresentationOptionNone);
    return;
  }
  auto called = std::make_shared<std::atomic<bool>>(false);
  quorvel::Logger* logger = _logger;
  void (^handler)(UNNotificationPresentationOptions) = completionHandler;
  target->willPresentNotification(
      quorvel::notificationFrom(notification), [called, handler, logger](std::uint64_t options) {
        if (called->exchange(true)) {
          logger->log(quorvel::LogLevel::kError, "presentation answered twice; second ignored");
          return;
        }
        handler(static_cast<UNNotificationPresentationOptions>(options));
      });
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
  quorvel::NotificationCenterDelegate* target = _target;
  if (target == nullptr) {
    completionHandler();
    return;
  }
  quorvel::NotificationResponse answer;
  answer.notification = quorvel::notificationFrom(response.notification);
  answer.actionIdentifier = quorvel::fromNSString(response.actionIdentifier).value_or("");
  auto called = std::make_shared<std::atomic<bool>>(false);
  quorvel::Logger* logger = _logger;
  void (^handler)(void) = completionHandler;
  target->didReceiveNotificationResponse(answer, [called, handler, logger] {
    if (called->exchange(true)) {
      logger->log(quorvel::LogLevel::kError, "response completed twice; second ignored");
      return;
    }
    handler();
  });
}

@end

namespace quorvel {

struct MacNotificationCenter::Impl {
  UNUserNotificationCenter* center;
  QuorvelCenterDelegate* delegate;  // strong: the centre holds its delegate weakly
  Logger& logger;
};

MacNotificationCenter::MacNotificationCenter(Logger& logger)
    : impl_(new Impl{[UNUserNotificationCenter currentNotificationCenter],
                     [[QuorvelCenterDelegate alloc] initWithLogger:&logger],
                     logger}) {}

MacNotificationCenter::~MacNotificationCenter() {
  [impl_->delegate setTarget:nullptr];
  if (impl_->center.delegate == impl_->delegate) impl_->center.delegate = nil;
}

void MacNotificationCenter::setDelegate(NotificationCenterDelegate* delegate) {
  [impl_->delegate setTarget:delegate];
  impl_->center.delegate = delegate != nullptr ? impl_->delegate : nil;
}

void MacNotificationCenter::getNotificationSettings(
    std::function<void(NotificationSettings)> completion) {
  [impl_->center getNotificationSettingsWithCompletionHandler:^(UNNotificationSettings* settings) {
    completion(NotificationSettings{static_cast<std::int64_t>(settings.authorizationStatus)});
  }];
}

void MacNotificationCenter::requestAuthorization(
    std::uint64_t options,
    std::function<void(bool granted, std::optional<Error> error)> completion) {
  [impl_->center requestAuthorizationWithOptions:static_cast<UNAuthorizationOptions>(options)
                               completionHandler:^(BOOL granted, NSError* _Nullable error) {
                                 std::optional<Error> failure;
                                 if (error != nil) failure = errorFromNSError(error);
                                 completion(granted == YES, std::move(failure));
                               }];
}

void MacNotificationCenter::getPendingNotificationRequests(
    std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) {
  [impl_->center getPendingNotificationRequestsWithCompletionHandler:^(
                     NSArray<UNNotificationRequest*>* requests) {
    std::vector<NotificationRequest> pending;
    pending.reserve(requests.count);
    for (UNNotificationRequest* request in requests) pending.push_back(requestFrom(request));
    completion(std::move(pending));
  }];
}

Status MacNotificationCenter::removePendingNotificationRequests(
    const std::vector<std::string>& identifiers) {
  [impl_->center
      removePendingNotificationRequestsWithIdentifiers:identifierList(identifiers, impl_->logger)];
  return Status::Ok();
}

Status MacNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  [impl_->center
      removeDeliveredNotificationsWithIdentifiers:identifierList(identifiers, impl_->logger)];
  return Status::Ok();
}

Status MacNotificationCenter::removeAllPendingNotificationRequests() {
  [impl_->center removeAllPendingNotificationRequests];
  return Status::Ok();
}

Status MacNotificationCenter::removeAllDeliveredNotifications() {
  [impl_->center removeAllDeliveredNotifications];
  return Status::Ok();
}

void MacNotificationCenter::addNotificationRequest(
    NotificationRequest request, std::function<void(std::optional<Error>)> completion) {
  std::string why;
  UNNotificationRequest* centerRequest = toCenterRequest(request, why);
  if (centerRequest == nil) {
    impl_->logger.log(LogLevel::kError, "notification " + request.identifier + " refused: " + why);
    Error refused{kMacRequestErrorDomain, kMacRequestInvalidCode,
                  "the notification request cannot be scheduled: " + why};
    // Answered as the centre answers, on a background queue, never inside this call.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
      completion(refused);
    });
    return;
  }
  [impl_->center addNotificationRequest:centerRequest
                  withCompletionHandler:^(NSError* _Nullable error) {
                    std::optional<Error> failure;
                    if (error != nil) failure = errorFromNSError(error);
                    completion(std::move(failure));
                  }];
}

}  // namespace quorvel
