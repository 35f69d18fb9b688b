// Self-test of scripts/check-macos.sh: bool where Apple's block takes BOOL (signed char on x86_64).
// expect: cannot initialize a parameter of type 'void \(\^ ?_Nonnull\)\(BOOL, NSError
#import <UserNotifications/UserNotifications.h>

void boolForObjcBool(UNUserNotificationCenter* center) {
  [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                        completionHandler:^(bool granted, NSError* _Nullable error) {
                          (void)granted;
                          (void)error;
                        }];
}
