#include "platform/mac/application_shell_mac.h"

#import <AppKit/AppKit.h>
#import <CoreServices/CoreServices.h>
#import <Foundation/Foundation.h>

namespace quorvel {

void registerMainBundle() {
  (void)LSRegisterURL((__bridge CFURLRef)[NSBundle mainBundle].bundleURL, false);
}

void setAccessoryActivationPolicy() {
  (void)[[NSApplication sharedApplication]
      setActivationPolicy:NSApplicationActivationPolicyAccessory];
}

}  // namespace quorvel
