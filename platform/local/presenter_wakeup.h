// How the local notification centre tells the desktop presenter that its state file changed.
// Abstract so that the centre builds and runs without a desktop (and so that tests can count the
// calls); platform/linux implements it with a call on the session bus.
#ifndef QUORVEL_PLATFORM_LOCAL_PRESENTER_WAKEUP_H_
#define QUORVEL_PLATFORM_LOCAL_PRESENTER_WAKEUP_H_

namespace quorvel {

class PresenterWakeup {
 public:
  virtual ~PresenterWakeup() = default;
  // Asks the presenter to read the state file again, starting it when it is not running. Returns
  // without waiting for the presenter; a failure is the implementation's to log, never the
  // caller's to handle. Safe from any thread.
  virtual void stateChanged() = 0;
  // Makes sure that a presenter runs, without disturbing one that does: asks the presenter to
  // read the state file only when none runs (which starts one). Called when the state holds
  // notifications that are due or will fall due although nothing changed, so that they reach the
  // person also when the presenter ended meanwhile (a session that ended, a login without
  // autostart). The same rules as stateChanged otherwise.
  virtual void ensureRunning() = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_PRESENTER_WAKEUP_H_
