#include "platform/mac/process_runner_mac.h"

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <unistd.h>

#include <cerrno>

#include "platform/mac/foundation_conversions.h"

namespace quorvel {

ErrorOr<int> MacProcessRunner::runAndWait(const std::string& program,
                                          const std::vector<std::string>& arguments) {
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
    return Error{kPosixErrorDomain, EINVAL,
                 "cannot run " + program + ": the program or an argument is not UTF-8"};
  }
  NSTask* task = [[NSTask alloc] init];
  task.executableURL = [NSURL fileURLWithPath:path];
  task.arguments = list;
  dispatch_semaphore_t ended = dispatch_semaphore_create(0);
  task.terminationHandler = ^(NSTask*) {
    dispatch_semaphore_signal(ended);
  };
  NSError* error = nil;
  if (![task launchAndReturnError:&error]) {
    if (error == nil) return Error{kPosixErrorDomain, EIO, "cannot run " + program};
    return errorFromNSError(error, "cannot run", program);
  }
  dispatch_semaphore_wait(ended, DISPATCH_TIME_FOREVER);
  // The handler has run: the task's end is known.
  if (task.terminationReason == NSTaskTerminationReasonUncaughtSignal) {
    return Error{kPosixErrorDomain, EINTR,
                 program + " was ended by signal " + std::to_string(task.terminationStatus)};
  }
  return static_cast<int>(task.terminationStatus);
}

std::uint32_t MacProcessRunner::realUserId() { return getuid(); }

}  // namespace quorvel
