// The diagnosis's looks at Linux: the local notification centre's state file, read without its
// lock; the session bus; whether a desktop presenter holds its lock; and the desktop's
// notification server, asked over the session bus.
#ifndef QUORVEL_PLATFORM_LINUX_LINUX_DIAGNOSIS_H_
#define QUORVEL_PLATFORM_LINUX_LINUX_DIAGNOSIS_H_

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/diagnosis_probe.h"
#include "platform/host_services.h"
#include "platform/linux/bus_presenter_wakeup.h"

namespace quorvel {

// center: the state file as it is (CenterStore::readWithoutLock): no folder is made, no lock
// taken, no due request delivered, no presenter woken. A missing file reads as an empty centre.
//
// desktopSession: the session bus as the wake-up finds it (SessionBusEnvironment), the presenter
// lock as the wake-up probes it (presenterHoldsLock), and, with a bus, the owner of
// org.freedesktop.Notifications: NameHasOwner, then GetServerInformation and GetCapabilities
// without auto-start; when nothing owns the name, whether the bus could start a server
// (ListActivatableNames). libsystemd is loaded for it. The whole conversation, including the
// connection's authentication, ends within the time limit: a bus or server that does not answer
// in time is reported as such.
class LinuxDiagnosisProbe final : public DiagnosisProbe {
 public:
  // `files` and `clock` must outlive this object.
  LinuxDiagnosisProbe(SessionBusEnvironment environment, ErrorOr<std::string> stateFolder,
                      FileSystem& files, Clock& clock)
      : environment_(std::move(environment)),
        stateFolder_(std::move(stateFolder)),
        files_(files),
        clock_(clock) {}

  std::string platformName() override { return "linux"; }
  CenterSnapshot center(double timeLimitSeconds) override;
  std::optional<DesktopSession> desktopSession(double timeLimitSeconds) override;
  std::optional<BundleFacts> bundle(double) override { return std::nullopt; }

 private:
  SessionBusEnvironment environment_;
  ErrorOr<std::string> stateFolder_;
  FileSystem& files_;
  Clock& clock_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_LINUX_DIAGNOSIS_H_
