// The operating system's notification service on macOS: UNUserNotificationCenter. Objective-C++:
// included by the .mm files of platform/mac and of its tests, never by C++ code.
#ifndef QUORVEL_PLATFORM_MAC_NOTIFICATION_CENTER_MAC_H_
#define QUORVEL_PLATFORM_MAC_NOTIFICATION_CENTER_MAC_H_

#ifndef __OBJC__
#error "notification_center_mac.h is Objective-C++: include it from .mm files"
#endif

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/notification_center.h"

NS_ASSUME_NONNULL_BEGIN

// The calls the layer makes on the system's notification centre: QuorvelCenterForwarder hands
// them to UNUserNotificationCenter, the layer's tests to a fake of their own.
@protocol QuorvelSystemNotificationCenter <NSObject>
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler;
- (void)getNotificationSettingsWithCompletionHandler:
    (void (^)(UNNotificationSettings* settings))completionHandler;
- (void)setNotificationCategories:(NSSet<UNNotificationCategory*>*)categories;
- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler;
- (void)getPendingNotificationRequestsWithCompletionHandler:
    (void (^)(NSArray<UNNotificationRequest*>* requests))completionHandler;
- (void)getDeliveredNotificationsWithCompletionHandler:
    (void (^)(NSArray<UNNotification*>* notifications))completionHandler;
- (void)removePendingNotificationRequestsWithIdentifiers:(NSArray<NSString*>*)identifiers;
- (void)removeAllPendingNotificationRequests;
- (void)removeDeliveredNotificationsWithIdentifiers:(NSArray<NSString*>*)identifiers;
- (void)removeAllDeliveredNotifications;
@end

// Forwards each call of the protocol to a UNUserNotificationCenter. What holds the protocol to
// Apple's declarations is the forwarding itself: each method hands its arguments, typed as the
// protocol declares them, to the class's method as the SDK declares it, so that an argument or a
// block whose type drifted from Apple's (a block that takes other arguments, a collection of
// another class) does not compile; a method missing here is an error too (-Wprotocol). A
// category that only declared the conformance would compile with any of them. Holds the centre
// strongly; the centre holds its delegate weakly, as ever.
@interface QuorvelCenterForwarder : NSObject <QuorvelSystemNotificationCenter>
- (instancetype)initWithCenter:(UNUserNotificationCenter*)center NS_DESIGNATED_INITIALIZER;
- (instancetype)init NS_UNAVAILABLE;
@end

namespace quorvel {

// Error domain of a request that the agent refuses before it reaches the centre, which would
// raise an exception for it instead of answering.
inline constexpr const char* kMacRequestErrorDomain = "QuorvelNotificationRequestErrorDomain";
inline constexpr std::int64_t kMacRequestInvalidCode = 1;

// How long the end of a run waits for the centre to confirm the removals it was asked for.
inline constexpr double kRemovalFlushSeconds = 1.0;

// The system's notification centre behind the NotificationCenter contract. Beyond it:
// - The layer is the system centre's delegate from construction on, before the application
//   finishes launching: a click that starts the agent reaches it (the centre hands such a
//   response to the delegate it has then). Callbacks that come before the agent's delegate is set
//   are held, with their completion handlers, and handed to it in their order when it is set,
//   together with those that come while that hand-over runs: each once, one after the other, in
//   the order the centre made them; a centre destroyed first answers them (no presentation
//   options; the response's handler).
// - Each response is handed over once: the response the application was launched with
//   (takeLaunchResponse) and the same one through the centre's callback (same identifier,
//   delivery time and action) are one response; the second is only completed.
// - The completion handed to the delegate calls the centre's handler once; a second call is
//   ignored and logged. Delegate callbacks run on the thread the centre calls them on, or, when
//   held, on the thread that sets the delegate.
// - Completions run on the centre's background queues, as UNUserNotificationCenter calls its
//   handlers; errors keep the centre's domain and code, with its localised description.
// - The removal calls return at once and the centre does the work on a thread of its own;
//   awaitRemovals waits until it has.
// - Pending requests read back with their time-interval trigger; a request of another kind of
//   trigger (added by another program of the same bundle) reads as a one-off of 1 second.
//   User-info values other than strings, numbers and booleans read as null, and null values are
//   left out of what is added (the centre keeps property-list values only).
// - A request with a string that is not UTF-8, an interval that is not a number greater than 0, or
//   a repeating interval under 60 seconds is refused with kMacRequestErrorDomain code
//   kMacRequestInvalidCode on a background queue; identifiers to remove that are not UTF-8 name
//   nothing there and are skipped.
// - A request for permission that the centre answers with "not allowed" (UNErrorDomain,
//   UNErrorCodeNotificationsNotAllowed) is passed on as it came, once the centre's settings have
//   told why (authorizationRefusal) and the reason is logged with what to do about it.
// The real centre (UNUserNotificationCenter currentNotificationCenter) belongs to the bundle's
// identifier and raises an exception outside an application bundle. Safe for concurrent access.
class MacNotificationCenter final : public NotificationCenter {
 public:
  // Becomes `center`'s delegate at once. `logger` must outlive this.
  MacNotificationCenter(id<QuorvelSystemNotificationCenter> center, Logger& logger);
  ~MacNotificationCenter() override;
  MacNotificationCenter(const MacNotificationCenter&) = delete;
  MacNotificationCenter& operator=(const MacNotificationCenter&) = delete;

  void setDelegate(NotificationCenterDelegate* _Nullable delegate) override;
  // Each action without the foreground option: choosing one brings nothing to the front, and the
  // response reaches the delegate in the background. A category or action whose identifier is
  // empty or not UTF-8, or whose title is not UTF-8, is left out and logged.
  void setNotificationCategories(const std::vector<NotificationCategory>& categories) override;
  void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
  void requestAuthorization(
      std::uint64_t options,
      std::function<void(bool granted, std::optional<Error> error)> completion) override;
  void getPendingNotificationRequests(
      std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) override;
  // The removals are handed to the centre, which answers nothing: always OK.
  Status removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  Status removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  Status removeAllPendingNotificationRequests() override;
  Status removeAllDeliveredNotifications() override;
  void addNotificationRequest(NotificationRequest request,
                              std::function<void(std::optional<Error>)> completion) override;

  // The response the application was launched with (the NSApplicationLaunchUserNotificationKey
  // of its launch), handed to the delegate as the centre's callback would hand it (held until
  // there is one), with no handler of the centre's to call.
  void takeLaunchResponse(UNNotificationResponse* response);

  // Waits at most `seconds` until the centre has done the removals asked of it so far, through a
  // query of its pending (delivered) notifications asked after them: the centre takes the calls
  // in their order and answers the query once the removals before it are done. True when it
  // answered, or when no removal was asked for; false, and logged, when the time ran out. Not on
  // the centre's own queues, whose answers it waits for.
  bool awaitRemovals(double seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel

NS_ASSUME_NONNULL_END

#endif  // QUORVEL_PLATFORM_MAC_NOTIFICATION_CENTER_MAC_H_
