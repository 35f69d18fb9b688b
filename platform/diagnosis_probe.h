// What a diagnosis asks of the platform: read-only looks at the notification centre, the desktop
// session (Linux) and the application bundle (macOS). Nothing here asks the person anything,
// starts or wakes anything, or writes anything.
#ifndef QUORVEL_PLATFORM_DIAGNOSIS_PROBE_H_
#define QUORVEL_PLATFORM_DIAGNOSIS_PROBE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The notification centre as it is now.
struct CenterSnapshot {
  // The authorisation status (platform/notification_center.h); none when it could not be read.
  std::optional<std::int64_t> authorizationStatus;
  // The agent's pending requests: their identifiers and, when known, when each falls due
  // (milliseconds since the Unix epoch).
  struct Pending {
    std::string identifier;
    std::optional<std::int64_t> dueAtMs;
  };
  std::vector<Pending> pending;
  // The agent's delivered notifications still listed; none when they could not be counted.
  std::optional<std::size_t> delivered;
  // Why the centre could not be read (wholly or in part).
  std::optional<std::string> error;
};

// The desktop's notification server as it answers GetServerInformation and GetCapabilities.
struct NotificationServerInfo {
  std::string name;
  std::string vendor;
  std::string version;
  std::string specVersion;
  std::vector<std::string> capabilities;
};

// The Linux desktop session.
struct DesktopSession {
  bool sessionBus = false;
  // A desktop presenter holds its lock.
  bool presenterRunning = false;
  // The server that owns org.freedesktop.Notifications now; none without a bus or a server.
  std::optional<NotificationServerInfo> server;
  // Why there is no server (no owner, no answer within the time limit, ...).
  std::optional<std::string> serverError;
  // No server owns the name now, but the bus can start one when a notification is shown.
  bool serverActivatable = false;
  // Why the presenter's lock was not looked at: it, or its folder, is not the user's own.
  // Whether a presenter runs is not known then.
  std::optional<std::string> presenterLockRefused = std::nullopt;
};

// How the bundle is signed, as macOS judges it when it decides whether to run it and to let it
// post notifications: with a Developer ID, as the Mac App Store signs what it distributes, with a
// distribution certificate for submission to the App Store (Apple Distribution, Mac App
// Distribution), with a development certificate (Apple Development, Mac Developer), ad hoc, not at
// all, or by another authority (unknown).
enum class BundleSigning {
  kDeveloperId,
  kAppStore,
  kDistribution,
  kDevelopment,
  kAdHoc,
  kUnsigned,
  kUnknown
};

// The person's notification settings for the application (System Settings > Notifications).
struct BundleNotificationSettings {
  std::string alertStyle;    // "none", "banner", "alert"
  std::string sound;         // "enabled", "disabled", "not-supported"
  std::string alertSetting;  // "enabled", "disabled", "not-supported"
};

// The macOS application bundle.
struct BundleFacts {
  std::string path;
  BundleSigning signing = BundleSigning::kUnknown;
  // What the signing check said, for a person ("valid", or the system's reason).
  std::string signingDetail;
  std::optional<BundleNotificationSettings> settings;
  // The name the system lists the application under (System Settings > Notifications): its
  // display name, else its short name, else the bundle's file name without ".app"; empty when
  // none is known.
  std::string name{};
  // It runs from a temporary App Translocation copy (downloaded and opened where it lies).
  bool translocated = false;
};

// Each call returns within about `timeLimitSeconds`, whatever the system's services do. Called
// from one thread.
class DiagnosisProbe {
 public:
  virtual ~DiagnosisProbe() = default;
  // "linux" or "macos".
  virtual std::string platformName() = 0;
  virtual CenterSnapshot center(double timeLimitSeconds) = 0;
  // None on a platform without a desktop session of its own (macOS).
  virtual std::optional<DesktopSession> desktopSession(double timeLimitSeconds) = 0;
  // None on a platform without bundles (Linux).
  virtual std::optional<BundleFacts> bundle(double timeLimitSeconds) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_DIAGNOSIS_PROBE_H_
