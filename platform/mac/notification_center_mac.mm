#include "platform/mac/notification_center_mac.h"

#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "base/time.h"
#include "platform/mac/authorization_refusal.h"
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
  out.content.categoryIdentifier = fromNSString(content.categoryIdentifier).value_or("");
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
  NSString* category = toNSString(request.content.categoryIdentifier);
  if (identifier == nil || title == nil || body == nil || thread == nil || category == nil) {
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
  content.categoryIdentifier = category;
  content.userInfo = userInfo;
  UNTimeIntervalNotificationTrigger* centerTrigger =
      [UNTimeIntervalNotificationTrigger triggerWithTimeInterval:trigger.timeInterval
                                                         repeats:trigger.repeats ? YES : NO];
  return [UNNotificationRequest requestWithIdentifier:identifier
                                              content:content
                                              trigger:centerTrigger];
}

// Answers what no delegate takes: no presentation options, the response completed.
class UnansweredCallbacks final : public NotificationCenterDelegate {
 public:
  void willPresentNotification(const Notification& /*notification*/,
                               std::function<void(std::uint64_t options)> completion) override {
    completion(0);
  }
  void didReceiveNotificationResponse(const NotificationResponse& /*response*/,
                                      std::function<void()> completion) override {
    completion();
  }
};

// What identifies one response: the notification (identifier and delivery time) and the action.
std::string responseKey(const NotificationResponse& response) {
  return response.notification.request.identifier + '\n' +
         std::to_string(response.notification.deliveredAtMs) + '\n' + response.actionIdentifier;
}

NotificationResponse responseFrom(UNNotificationResponse* response) {
  NotificationResponse answer;
  answer.notification = notificationFrom(response.notification);
  answer.actionIdentifier = fromNSString(response.actionIdentifier).value_or("");
  return answer;
}

}  // namespace
}  // namespace quorvel

// The system centre's delegate: hands its callbacks to the agent's delegate, holding them until
// there is one.
@interface QuorvelCenterDelegate : NSObject <UNUserNotificationCenterDelegate>
- (instancetype)initWithLogger:(quorvel::Logger*)logger;
// Callbacks go to `target` from now on; those held so far are handed to it first, here.
- (void)setTarget:(quorvel::NotificationCenterDelegate*)target;
// No callback is handed over any more; those held are answered as if no delegate took them.
- (void)detach;
// A response that no callback of the centre brings, with the handler to call when it is done.
- (void)takeResponse:(UNNotificationResponse*)response completionHandler:(void (^)(void))handler;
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
  quorvel::Logger* _logger;
  std::mutex _mutex;
  // Where callbacks go; null while none is set. Guarded by _mutex.
  quorvel::NotificationCenterDelegate* _target;
  // Set once detached: callbacks are answered at once. Guarded by _mutex.
  bool _detached;
  // Callbacks that came while no target was set, in their order. Guarded by _mutex.
  std::vector<std::function<void(quorvel::NotificationCenterDelegate&)>> _held;
  // The responses handed over so far (responseKey). Guarded by _mutex.
  std::set<std::string> _responsesTaken;
}

- (instancetype)initWithLogger:(quorvel::Logger*)logger {
  self = [super init];
  if (self != nil) {
    _logger = logger;
    _target = nullptr;
    _detached = false;
  }
  return self;
}

- (void)setTarget:(quorvel::NotificationCenterDelegate*)target {
  // The held callbacks are handed over outside the lock (a callback may call into the centre),
  // and the target is set only once none is left: until then a callback that comes is held
  // behind them and handed over here, in its turn, never beside them.
  {
    std::lock_guard lock(_mutex);
    _detached = false;
  }
  std::size_t handed = 0;
  for (;;) {
    std::vector<std::function<void(quorvel::NotificationCenterDelegate&)>> held;
    {
      std::lock_guard lock(_mutex);
      if (_detached) break;  // detached meanwhile: detach answers what is still held
      if (_held.empty()) {
        _target = target;
        break;
      }
      held.swap(_held);
    }
    for (auto& callback : held) callback(*target);
    handed += held.size();
  }
  if (handed > 0) {
    _logger->log(quorvel::LogLevel::kDebug,
                 std::to_string(handed) + " held notification callbacks handed to the agent");
  }
}

- (void)detach {
  std::vector<std::function<void(quorvel::NotificationCenterDelegate&)>> held;
  {
    std::lock_guard lock(_mutex);
    _target = nullptr;
    _detached = true;
    held.swap(_held);
  }
  quorvel::UnansweredCallbacks unanswered;
  for (auto& callback : held) callback(unanswered);
}

// Hands `callback` to the target, holds it while there is none, answers it once detached.
- (void)deliver:(std::function<void(quorvel::NotificationCenterDelegate&)>)callback
    describedAs:(const std::string&)what {
  quorvel::NotificationCenterDelegate* target = nullptr;
  bool held = false;
  {
    std::lock_guard lock(_mutex);
    if (!_detached && _target == nullptr) {
      _held.push_back(std::move(callback));
      held = true;
    }
    target = _target;
  }
  if (held) {
    _logger->log(quorvel::LogLevel::kDebug, what + " held until the agent is ready");
  } else if (target != nullptr) {
    callback(*target);
  } else {
    quorvel::UnansweredCallbacks unanswered;
    callback(unanswered);
  }
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler {
  const quorvel::Notification shown = quorvel::notificationFrom(notification);
  auto called = std::make_shared<std::atomic<bool>>(false);
  quorvel::Logger* logger = _logger;
  void (^handler)(UNNotificationPresentationOptions) = completionHandler;
  std::function<void(std::uint64_t)> completion = [called, handler, logger](std::uint64_t options) {
    if (called->exchange(true)) {
      logger->log(quorvel::LogLevel::kError, "presentation answered twice; second ignored");
      return;
    }
    handler(static_cast<UNNotificationPresentationOptions>(options));
  };
  [self deliver:[shown, completion](quorvel::NotificationCenterDelegate& target) {
    target.willPresentNotification(shown, completion);
  }
      describedAs:"notification " + shown.request.identifier + " about to be shown:"];
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
  [self takeResponse:response completionHandler:completionHandler];
}

- (void)takeResponse:(UNNotificationResponse*)response completionHandler:(void (^)(void))handler {
  const quorvel::NotificationResponse answer = quorvel::responseFrom(response);
  const std::string& identifier = answer.notification.request.identifier;
  bool taken = false;
  {
    std::lock_guard lock(_mutex);
    taken = !_responsesTaken.insert(quorvel::responseKey(answer)).second;
  }
  if (taken) {
    // The same click, handed over twice (at launch and to the delegate): handled once.
    _logger->log(quorvel::LogLevel::kDebug,
                 "notification " + identifier + " response already taken; completed only");
    handler();
    return;
  }
  auto called = std::make_shared<std::atomic<bool>>(false);
  quorvel::Logger* logger = _logger;
  void (^centerHandler)(void) = handler;
  std::function<void()> completion = [called, centerHandler, logger] {
    if (called->exchange(true)) {
      logger->log(quorvel::LogLevel::kError, "response completed twice; second ignored");
      return;
    }
    centerHandler();
  };
  [self deliver:[answer, completion](quorvel::NotificationCenterDelegate& target) {
    target.didReceiveNotificationResponse(answer, completion);
  }
      describedAs:"notification " + identifier + " response"];
}

@end

@implementation QuorvelCenterForwarder {
  UNUserNotificationCenter* _center;
}

- (instancetype)initWithCenter:(UNUserNotificationCenter*)center {
  self = [super init];
  if (self != nil) _center = center;
  return self;
}

- (nullable id<UNUserNotificationCenterDelegate>)delegate {
  return _center.delegate;
}

- (void)setDelegate:(nullable id<UNUserNotificationCenterDelegate>)delegate {
  _center.delegate = delegate;
}

- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler {
  [_center requestAuthorizationWithOptions:options completionHandler:completionHandler];
}

- (void)getNotificationSettingsWithCompletionHandler:
    (void (^)(UNNotificationSettings* settings))completionHandler {
  [_center getNotificationSettingsWithCompletionHandler:completionHandler];
}

- (void)setNotificationCategories:(NSSet<UNNotificationCategory*>*)categories {
  [_center setNotificationCategories:categories];
}

- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler {
  [_center addNotificationRequest:request withCompletionHandler:completionHandler];
}

- (void)getPendingNotificationRequestsWithCompletionHandler:
    (void (^)(NSArray<UNNotificationRequest*>* requests))completionHandler {
  [_center getPendingNotificationRequestsWithCompletionHandler:completionHandler];
}

- (void)getDeliveredNotificationsWithCompletionHandler:
    (void (^)(NSArray<UNNotification*>* notifications))completionHandler {
  [_center getDeliveredNotificationsWithCompletionHandler:completionHandler];
}

- (void)removePendingNotificationRequestsWithIdentifiers:(NSArray<NSString*>*)identifiers {
  [_center removePendingNotificationRequestsWithIdentifiers:identifiers];
}

- (void)removeAllPendingNotificationRequests {
  [_center removeAllPendingNotificationRequests];
}

- (void)removeDeliveredNotificationsWithIdentifiers:(NSArray<NSString*>*)identifiers {
  [_center removeDeliveredNotificationsWithIdentifiers:identifiers];
}

- (void)removeAllDeliveredNotifications {
  [_center removeAllDeliveredNotifications];
}

@end

namespace quorvel {

struct MacNotificationCenter::Impl {
  id<QuorvelSystemNotificationCenter> center;
  QuorvelCenterDelegate* delegate;  // strong: the centre holds its delegate weakly
  Logger& logger;
  // Whether removals of pending (delivered) notifications were asked for since the last wait.
  std::atomic<bool> pendingRemoved{false};
  std::atomic<bool> deliveredRemoved{false};
};

MacNotificationCenter::MacNotificationCenter(id<QuorvelSystemNotificationCenter> center,
                                             Logger& logger)
    : impl_(new Impl{center, [[QuorvelCenterDelegate alloc] initWithLogger:&logger], logger}) {
  impl_->center.delegate = impl_->delegate;
}

MacNotificationCenter::~MacNotificationCenter() {
  if (impl_->center.delegate == impl_->delegate) impl_->center.delegate = nil;
  [impl_->delegate detach];
}

void MacNotificationCenter::setDelegate(NotificationCenterDelegate* delegate) {
  if (delegate != nullptr) {
    [impl_->delegate setTarget:delegate];
  } else {
    [impl_->delegate detach];
  }
}

void MacNotificationCenter::takeLaunchResponse(UNNotificationResponse* response) {
  [impl_->delegate takeResponse:response
              completionHandler:^{
              }];
}

bool MacNotificationCenter::awaitRemovals(double seconds) {
  const bool pending = impl_->pendingRemoved.exchange(false);
  const bool delivered = impl_->deliveredRemoved.exchange(false);
  if (!pending && !delivered) return true;
  dispatch_group_t answered = dispatch_group_create();
  if (pending) {
    dispatch_group_enter(answered);
    [impl_->center
        getPendingNotificationRequestsWithCompletionHandler:^(NSArray<UNNotificationRequest*>*) {
          dispatch_group_leave(answered);
        }];
  }
  if (delivered) {
    dispatch_group_enter(answered);
    [impl_->center getDeliveredNotificationsWithCompletionHandler:^(NSArray<UNNotification*>*) {
      dispatch_group_leave(answered);
    }];
  }
  // Clamped before the conversion: a double beyond the integer's range is undefined behaviour.
  const double wait = std::isnan(seconds) || seconds < 0 ? 0 : std::min(seconds, 3600.0);
  const auto nanoseconds = static_cast<std::int64_t>(std::ceil(wait * NSEC_PER_SEC));
  if (dispatch_group_wait(answered, dispatch_time(DISPATCH_TIME_NOW, nanoseconds)) == 0) {
    return true;
  }
  impl_->logger.log(LogLevel::kError, "the notification centre had not done the removals after " +
                                          std::to_string(static_cast<int>(std::ceil(wait * 1000))) +
                                          " ms; the run ends without them confirmed");
  return false;
}

void MacNotificationCenter::setNotificationCategories(
    const std::vector<NotificationCategory>& categories) {
  NSMutableArray<UNNotificationCategory*>* registered =
      [NSMutableArray arrayWithCapacity:categories.size()];
  for (const NotificationCategory& category : categories) {
    NSString* identifier = category.identifier.empty() ? nil : toNSString(category.identifier);
    if (identifier == nil) {
      impl_->logger.log(LogLevel::kError, "notification category \"" + category.identifier +
                                              "\" left out: its identifier is empty or not UTF-8");
      continue;
    }
    NSMutableArray<UNNotificationAction*>* actions =
        [NSMutableArray arrayWithCapacity:category.actions.size()];
    for (const NotificationAction& action : category.actions) {
      NSString* actionIdentifier = action.identifier.empty() ? nil : toNSString(action.identifier);
      NSString* title = toNSString(action.title);
      if (actionIdentifier == nil || title == nil) {
        impl_->logger.log(LogLevel::kError, "action \"" + action.identifier + "\" of category " +
                                                category.identifier +
                                                " left out: its identifier or title is not UTF-8");
        continue;
      }
      // Not UNNotificationActionOptionForeground: nothing comes to the front.
      [actions
          addObject:[UNNotificationAction actionWithIdentifier:actionIdentifier
                                                         title:title
                                                       options:UNNotificationActionOptionNone]];
    }
    [registered addObject:[UNNotificationCategory
                              categoryWithIdentifier:identifier
                                             actions:actions
                                   intentIdentifiers:[NSMutableArray arrayWithCapacity:0]
                                             options:UNNotificationCategoryOptionNone]];
  }
  [impl_->center setNotificationCategories:[NSSet setWithArray:registered]];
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
  id<QuorvelSystemNotificationCenter> center = impl_->center;
  Logger* logger = &impl_->logger;
  [center requestAuthorizationWithOptions:static_cast<UNAuthorizationOptions>(options)
                        completionHandler:^(BOOL granted, NSError* _Nullable error) {
                          if (error == nil) {
                            completion(granted == YES, std::nullopt);
                            return;
                          }
                          Error failure = errorFromNSError(error);
                          if (![error.domain isEqualToString:UNErrorDomain] ||
                              error.code != UNErrorCodeNotificationsNotAllowed) {
                            completion(granted == YES, std::move(failure));
                            return;
                          }
                          // "Not allowed" names no reason: the permission as it stands now tells
                          // the person's refusal from the system's.
                          const bool answer = granted == YES;
                          [center getNotificationSettingsWithCompletionHandler:^(
                                      UNNotificationSettings* settings) {
                            const std::optional<AuthorizationRefusal> refusal =
                                authorizationRefusal(
                                    failure.domain, failure.code,
                                    static_cast<std::int64_t>(settings.authorizationStatus));
                            if (refusal) {
                              const AuthorizationRefusalText text = describe(*refusal);
                              logger->log(text.level, text.line);
                            }
                            completion(answer, failure);
                          }];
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
  impl_->pendingRemoved = true;
  [impl_->center
      removePendingNotificationRequestsWithIdentifiers:identifierList(identifiers, impl_->logger)];
  return Status::Ok();
}

Status MacNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  impl_->deliveredRemoved = true;
  [impl_->center
      removeDeliveredNotificationsWithIdentifiers:identifierList(identifiers, impl_->logger)];
  return Status::Ok();
}

Status MacNotificationCenter::removeAllPendingNotificationRequests() {
  impl_->pendingRemoved = true;
  [impl_->center removeAllPendingNotificationRequests];
  return Status::Ok();
}

Status MacNotificationCenter::removeAllDeliveredNotifications() {
  impl_->deliveredRemoved = true;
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
