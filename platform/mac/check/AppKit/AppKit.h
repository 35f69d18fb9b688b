// Check-only declarations (see ../README.md): the AppKit API that platform/mac uses.
#ifndef QUORVEL_CHECK_APPKIT_APPKIT_H_
#define QUORVEL_CHECK_APPKIT_APPKIT_H_

#include <Foundation/Foundation.h>
#include <os/availability.h>

NS_ASSUME_NONNULL_BEGIN

// AppKit/AppKitDefines.h
#define APPKIT_EXTERN extern "C"

// AppKit/NSResponder.h
@interface NSResponder : NSObject <NSCoding>
@end

// AppKit/NSRunningApplication.h
typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy) {
  NSApplicationActivationPolicyRegular,
  NSApplicationActivationPolicyAccessory,
  NSApplicationActivationPolicyProhibited,
};

// AppKit/NSApplication.h
typedef NS_ENUM(NSUInteger, NSApplicationTerminateReply) {
  NSTerminateCancel = 0,
  NSTerminateNow = 1,
  NSTerminateLater = 2,
};

@protocol NSApplicationDelegate;

// AppKit/NSApplication.h
@interface NSApplication : NSResponder
@property(class, readonly, strong) __kindof NSApplication *sharedApplication;
@property(nullable, weak) id<NSApplicationDelegate> delegate;
- (void)run;
- (void)terminate:(nullable id)sender;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// AppKit/NSApplication.h
extern "C" __kindof NSApplication *_Null_unspecified NSApp;

// AppKit/NSApplication.h: a key of the launch notification's userInfo, present when a click on a
// notification launched the application (macOS 10.8 and later, Apple's reference).
APPKIT_EXTERN NSString *const NSApplicationLaunchUserNotificationKey API_AVAILABLE(macos(10.8));

// AppKit/NSApplication.h
@protocol NSApplicationDelegate <NSObject>
@optional
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication *)sender;
- (void)applicationDidFinishLaunching:(NSNotification *)notification;
@end

// AppKit/NSWorkspace.h: Apple documents the shared workspace as safe to use from any thread; the
// layer calls it on the main queue, for the run's end (platform/mac/workspace_mac.h).
@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace *sharedWorkspace;
- (BOOL)openURL:(NSURL *)url;
@end

NS_ASSUME_NONNULL_END

#endif  // QUORVEL_CHECK_APPKIT_APPKIT_H_
