#include "tests/platform/mac/fake_system_center.h"

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

@implementation FakeNotification
@end

@implementation FakeResponse
@end

@implementation FakeSettings
@end

@implementation FakeSystemCenter {
  dispatch_queue_t _queue;
  double _removalDelay;
  std::mutex _mutex;
  NSMutableArray<NSString*>* _pending;    // guarded by _mutex
  NSMutableArray<NSString*>* _delivered;  // guarded by _mutex
  std::atomic<int> _queries;
  std::atomic<int> _settingsQueries;
  std::vector<std::string> _events;  // guarded by _mutex
}

- (instancetype)initWithRemovalDelay:(double)seconds {
  self = [super init];
  if (self != nil) {
    _queue = dispatch_queue_create("fake system centre", DISPATCH_QUEUE_SERIAL);
    _removalDelay = seconds;
    _pending = [NSMutableArray arrayWithCapacity:4];
    _delivered = [NSMutableArray arrayWithCapacity:4];
    _queries = 0;
    _settingsQueries = 0;
  }
  return self;
}

- (void)addPending:(NSString*)identifier {
  std::lock_guard lock(_mutex);
  [_pending addObject:identifier];
}

- (void)addDelivered:(NSString*)identifier {
  std::lock_guard lock(_mutex);
  [_delivered addObject:identifier];
}

- (NSArray<NSString*>*)pendingNow {
  std::lock_guard lock(_mutex);
  return [_pending copy];
}

- (NSArray<NSString*>*)deliveredNow {
  std::lock_guard lock(_mutex);
  return [_delivered copy];
}

- (int)queries {
  return _queries;
}

- (int)settingsQueries {
  return _settingsQueries;
}

- (std::vector<std::string>)events {
  std::lock_guard lock(_mutex);
  return _events;
}

- (void)record:(std::string)event {
  std::lock_guard lock(_mutex);
  _events.push_back(std::move(event));
}

static std::string text(NSString* _Nullable string) {
  const char* utf8 = string.UTF8String;
  return utf8 != nullptr ? utf8 : "<nil>";
}

- (void)setNotificationCategories:(NSSet<UNNotificationCategory*>*)categories {
  std::string event = "categories";
  for (UNNotificationCategory* category in categories) {
    event += " " + text(category.identifier) + ":";
    bool first = true;
    for (UNNotificationAction* action in category.actions) {
      event += first ? " " : ", ";
      first = false;
      event += text(action.identifier) + " \"" + text(action.title) + "\" options " +
               std::to_string(static_cast<unsigned long>(action.options));
    }
  }
  [self record:event];
}

// Runs `work` on the centre's queue after the removal delay, as the centre removes late.
- (void)removeLate:(void (^)(void))work {
  const double delay = _removalDelay;
  dispatch_async(_queue, ^{
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    work();
  });
}

- (void)removeIdentifiers:(NSArray<NSString*>*)identifiers from:(NSMutableArray<NSString*>*)list {
  std::lock_guard lock(_mutex);
  for (NSString* identifier in identifiers) [list removeObject:identifier];
}

- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler {
  NSError* error = self.authorizationError;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
    completionHandler(NO, error);
  });
}

- (void)getNotificationSettingsWithCompletionHandler:
    (void (^)(UNNotificationSettings* settings))completionHandler {
  ++_settingsQueries;
  FakeSettings* fake = [[FakeSettings alloc] init];
  fake.authorizationStatus = self.authorizationStatus;
  id settings = fake;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
    completionHandler(settings);
  });
}

- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler {
  NSString* identifier = request.identifier;
  std::string event =
      "add " + text(identifier) + " category " + text(request.content.categoryIdentifier);
  if ([request.trigger isKindOfClass:[UNTimeIntervalNotificationTrigger class]]) {
    auto* trigger = static_cast<UNTimeIntervalNotificationTrigger*>(request.trigger);
    event += " in " + std::to_string(static_cast<long long>(trigger.timeInterval));
  }
  [self record:event];
  dispatch_async(_queue, ^{
    [self addPending:identifier];
    if (completionHandler != nil) {
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
        completionHandler(nil);
      });
    }
  });
}

- (void)getPendingNotificationRequestsWithCompletionHandler:
    (void (^)(NSArray<UNNotificationRequest*>* requests))completionHandler {
  ++_queries;
  dispatch_async(_queue, ^{
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
      completionHandler([NSMutableArray arrayWithCapacity:0]);
    });
  });
}

- (void)getDeliveredNotificationsWithCompletionHandler:
    (void (^)(NSArray<UNNotification*>* notifications))completionHandler {
  ++_queries;
  dispatch_async(_queue, ^{
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
      completionHandler([NSMutableArray arrayWithCapacity:0]);
    });
  });
}

- (void)removePendingNotificationRequestsWithIdentifiers:(NSArray<NSString*>*)identifiers {
  [self removeLate:^{
    [self removeIdentifiers:identifiers from:self->_pending];
  }];
}

- (void)removeAllPendingNotificationRequests {
  [self removeLate:^{
    [self removeIdentifiers:[self pendingNow] from:self->_pending];
  }];
}

- (void)removeDeliveredNotificationsWithIdentifiers:(NSArray<NSString*>*)identifiers {
  [self removeLate:^{
    [self removeIdentifiers:identifiers from:self->_delivered];
  }];
}

- (void)removeAllDeliveredNotifications {
  [self removeLate:^{
    [self removeIdentifiers:[self deliveredNow] from:self->_delivered];
  }];
}

- (void)deliverResponse:(FakeResponse*)response
          whenCompleted:(void (^)(void))completed
                handled:(void (^)(void))handled {
  id center = self;
  id answer = response;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
    [self.delegate userNotificationCenter:center
           didReceiveNotificationResponse:answer
                    withCompletionHandler:completed];
    handled();
  });
}

- (void)presentNotification:(FakeNotification*)notification
              whenCompleted:(void (^)(UNNotificationPresentationOptions options))completed
                    handled:(void (^)(void))handled {
  id center = self;
  id shown = notification;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
    [self.delegate userNotificationCenter:center
                  willPresentNotification:shown
                    withCompletionHandler:completed];
    handled();
  });
}

@end

namespace quorvel::testing {

FakeNotification* fakeNotification(NSString* identifier, double deliveredAt, NSString* link) {
  UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
  content.title = @"title";
  content.body = @"body";
  content.threadIdentifier = @"quorvel.1.2";
  content.categoryIdentifier = @"quorvel.reminder";
  content.userInfo = @{@"deepLink" : link};
  FakeNotification* notification = [[FakeNotification alloc] init];
  notification.request = [UNNotificationRequest
      requestWithIdentifier:identifier
                    content:content
                    trigger:[UNTimeIntervalNotificationTrigger triggerWithTimeInterval:60
                                                                               repeats:NO]];
  notification.date = [NSDate dateWithTimeIntervalSince1970:deliveredAt];
  return notification;
}

FakeResponse* fakeResponse(NSString* identifier, double deliveredAt, NSString* link) {
  FakeResponse* response = [[FakeResponse alloc] init];
  response.notification = fakeNotification(identifier, deliveredAt, link);
  response.actionIdentifier = @"com.apple.UNNotificationDefaultActionIdentifier";
  return response;
}

}  // namespace quorvel::testing
