#include "platform/mac/process_runner_mac.h"

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/mac/foundation_conversions.h"

namespace quorvel {

namespace {

// What a task printed, gathered on the pipe's queue: the first kMaxProcessOutputBytes bytes.
struct Printed {
  std::mutex mutex;
  std::string kept;
  std::size_t dropped = 0;

  void add(const void* bytes, std::size_t count) {
    std::lock_guard lock(mutex);
    const std::size_t room = kMaxProcessOutputBytes - std::min(kMaxProcessOutputBytes, kept.size());
    kept.append(static_cast<const char*>(bytes), std::min(room, count));
    dropped += count - std::min(room, count);
  }
  std::string text() {
    std::lock_guard lock(mutex);
    if (dropped == 0) return kept;
    return kept + "\u2026 (" + std::to_string(dropped) + " more bytes left out)";
  }
};

// Whether the semaphore was signalled within `seconds`.
bool signalledWithin(dispatch_semaphore_t semaphore, double seconds) {
  return dispatch_semaphore_wait(
             semaphore,
             dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC))) == 0;
}

}  // namespace

ProcessOutcome MacProcessRunner::runAndWait(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            double timeLimitSeconds) {
  ProcessOutcome outcome;
  NSString* path = toNSString(program);
  NSMutableArray<NSString*>* list = [NSMutableArray arrayWithCapacity:arguments.size()];
  for (const std::string& argument : arguments) {
    NSString* text = toNSString(argument);
    if (text == nil) {
      path = nil;
      break;
    }
    [list addObject:text];
  }
  if (path == nil) {
    outcome.status = Error{kPosixErrorDomain, EINVAL,
                           "cannot run " + program + ": the program or an argument is not UTF-8"};
    return outcome;
  }
  NSTask* task = [[NSTask alloc] init];
  task.executableURL = [NSURL fileURLWithPath:path];
  task.arguments = list;
  NSPipe* pipe = [NSPipe pipe];
  task.standardOutput = pipe;
  task.standardError = pipe;
  auto printed = std::make_shared<Printed>();
  pipe.fileHandleForReading.readabilityHandler = ^(NSFileHandle* handle) {
    NSData* data = handle.availableData;
    if (data.length == 0) {
      handle.readabilityHandler = nil;  // the end of the pipe
      return;
    }
    printed->add(data.bytes, data.length);
  };
  dispatch_semaphore_t ended = dispatch_semaphore_create(0);
  task.terminationHandler = ^(NSTask*) {
    dispatch_semaphore_signal(ended);
  };
  NSError* error = nil;
  if (![task launchAndReturnError:&error]) {
    pipe.fileHandleForReading.readabilityHandler = nil;
    outcome.status = error == nil ? Error{kPosixErrorDomain, EIO, "cannot run " + program}
                                  : errorFromNSError(error, "cannot run", program);
    return outcome;
  }
  if (!signalledWithin(ended, timeLimitSeconds)) {
    outcome.timedOut = true;
    [task terminate];
    bool gone = signalledWithin(ended, 1.0);
    if (!gone) {
      kill(task.processIdentifier, SIGKILL);
      gone = signalledWithin(ended, 1.0);
    }
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g s", timeLimitSeconds);
    outcome.status = Error{kPosixErrorDomain, ETIMEDOUT,
                           program + " did not end within " + limit +
                               (gone ? " and was ended" : " and could not be ended")};
  } else if (task.terminationReason == NSTaskTerminationReasonUncaughtSignal) {
    // The handler has run: the task's end is known.
    outcome.status =
        Error{kPosixErrorDomain, EINTR,
              program + " was ended by signal " + std::to_string(task.terminationStatus)};
  } else {
    outcome.status = static_cast<int>(task.terminationStatus);
  }
  pipe.fileHandleForReading.readabilityHandler = nil;
  outcome.output = printed->text();
  return outcome;
}

}  // namespace quorvel
