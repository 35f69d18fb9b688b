#include "platform/mac/diagnosis_mac.h"

#import <Foundation/Foundation.h>
#import <Security/Security.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/time.h"
#include "platform/launchd/bundle_launcher.h"
#include "platform/mac/diagnosis_words.h"
#include "platform/mac/foundation_conversions.h"

namespace quorvel {
namespace {

// What the centre answered; the completions may come after the wait has given up, so they fill
// this shared state rather than the caller's.
struct CenterAnswers {
  std::mutex mutex;
  std::optional<std::int64_t> authorizationStatus;
  std::optional<BundleNotificationSettings> settings;
  std::optional<std::vector<CenterSnapshot::Pending>> pending;
  std::optional<std::size_t> delivered;
};

// Whether `code` meets the requirement `text`.
bool meets(SecStaticCodeRef code, const char* text) {
  SecRequirementRef requirement = nullptr;
  if (SecRequirementCreateWithString((__bridge CFStringRef)toNSString(text), kSecCSDefaultFlags,
                                     &requirement) != 0 ||
      requirement == nullptr) {
    return false;
  }
  const bool met = SecStaticCodeCheckValidity(code, kSecCSDefaultFlags, requirement) == 0;
  CFRelease(requirement);
  return met;
}

}  // namespace

CenterSnapshot MacDiagnosisProbe::center(double timeLimitSeconds) {
  auto answers = std::make_shared<CenterAnswers>();
  dispatch_semaphore_t answered = dispatch_semaphore_create(0);
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  [center getNotificationSettingsWithCompletionHandler:^(UNNotificationSettings* settings) {
    {
      std::lock_guard<std::mutex> lock(answers->mutex);
      answers->authorizationStatus = static_cast<std::int64_t>(settings.authorizationStatus);
      answers->settings = BundleNotificationSettings{
          alertStyleWord(static_cast<std::int64_t>(settings.alertStyle)),
          notificationSettingWord(static_cast<std::int64_t>(settings.soundSetting)),
          notificationSettingWord(static_cast<std::int64_t>(settings.alertSetting))};
    }
    dispatch_semaphore_signal(answered);
  }];
  [center getPendingNotificationRequestsWithCompletionHandler:^(
              NSArray<UNNotificationRequest*>* requests) {
    std::vector<CenterSnapshot::Pending> pending;
    for (UNNotificationRequest* request in requests) {
      CenterSnapshot::Pending entry{fromNSString(request.identifier).value_or(""), std::nullopt};
      if ([request.trigger isKindOfClass:[UNTimeIntervalNotificationTrigger class]]) {
        NSDate* next =
            [static_cast<UNTimeIntervalNotificationTrigger*>(request.trigger) nextTriggerDate];
        if (next != nil) entry.dueAtMs = millisecondsFromSeconds(next.timeIntervalSince1970);
      }
      pending.push_back(std::move(entry));
    }
    {
      std::lock_guard<std::mutex> lock(answers->mutex);
      answers->pending = std::move(pending);
    }
    dispatch_semaphore_signal(answered);
  }];
  [center
      getDeliveredNotificationsWithCompletionHandler:^(NSArray<UNNotification*>* notifications) {
        {
          std::lock_guard<std::mutex> lock(answers->mutex);
          answers->delivered = static_cast<std::size_t>(notifications.count);
        }
        dispatch_semaphore_signal(answered);
      }];

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeLimitSeconds));
  bool complete = true;
  for (int i = 0; i < 3 && complete; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    complete = dispatch_semaphore_wait(
                   answered,
                   dispatch_time(DISPATCH_TIME_NOW, std::max<std::int64_t>(0, left.count()))) == 0;
  }

  CenterSnapshot snapshot;
  std::lock_guard<std::mutex> lock(answers->mutex);
  snapshot.authorizationStatus = answers->authorizationStatus;
  if (answers->pending) snapshot.pending = *answers->pending;
  snapshot.delivered = answers->delivered;
  settings_ = answers->settings;
  if (!complete) snapshot.error = "the notification centre did not answer within the time limit";
  return snapshot;
}

std::optional<BundleFacts> MacDiagnosisProbe::bundle(double /*timeLimitSeconds*/) {
  NSBundle* main = [NSBundle mainBundle];
  NSURL* url = main.bundleURL;
  BundleFacts facts;
  facts.path = fromNSString(url.path).value_or("");
  facts.settings = settings_;
  facts.translocated = isTranslocatedPath(facts.path);
  // objectForInfoDictionaryKey: gives the localised value where the bundle has one.
  const auto infoString = [main](NSString* key) -> std::optional<std::string> {
    id value = [main objectForInfoDictionaryKey:key];
    if (![value isKindOfClass:[NSString class]]) return std::nullopt;
    return fromNSString(static_cast<NSString*>(value));
  };
  facts.name =
      bundleName(infoString(@"CFBundleDisplayName"), infoString(@"CFBundleName"), facts.path);

  SecStaticCodeRef code = nullptr;
  if (OSStatus created =
          SecStaticCodeCreateWithPath((__bridge CFURLRef)url, kSecCSDefaultFlags, &code);
      created != 0 || code == nullptr) {
    facts.signingDetail =
        "the code signature cannot be read (OSStatus " + std::to_string(created) + ")";
    return facts;
  }
  SigningEvidence evidence;
  CFDictionaryRef information = nullptr;
  if (SecCodeCopySigningInformation(code, kSecCSSigningInformation, &information) == 0 &&
      information != nullptr) {
    NSDictionary* signing = (__bridge_transfer NSDictionary*)information;
    evidence.hasSignature =
        [signing objectForKey:(__bridge NSString*)kSecCodeInfoIdentifier] != nil;
    id flags = [signing objectForKey:(__bridge NSString*)kSecCodeInfoFlags];
    if ([flags isKindOfClass:[NSNumber class]]) {
      evidence.adHoc =
          ([static_cast<NSNumber*>(flags) unsignedIntValue] & kSecCodeSignatureAdhoc) != 0;
    }
  }
  const OSStatus valid = SecStaticCodeCheckValidity(code, kSecCSDefaultFlags, nullptr);
  if (valid == errSecCSUnsigned) evidence.hasSignature = false;
  if (evidence.hasSignature && !evidence.adHoc) {
    evidence.developerId = meets(code, kDeveloperIdRequirement);
    evidence.appStore = meets(code, kAppStoreRequirement);
    evidence.distribution = meets(code, kDistributionRequirement);
    evidence.development = meets(code, kDevelopmentRequirement);
  }
  CFRelease(code);
  facts.signing = signingClass(evidence);
  facts.signingDetail = valid == 0                  ? "valid"
                        : valid == errSecCSUnsigned ? "no signature"
                                                    : "the signature does not verify (OSStatus " +
                                                          std::to_string(valid) + ")";
  return facts;
}

}  // namespace quorvel
