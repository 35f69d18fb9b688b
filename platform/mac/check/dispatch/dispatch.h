// Check-only declarations (see ../README.md): the main queue, timers and semaphores of Dispatch.
#ifndef QUORVEL_CHECK_DISPATCH_DISPATCH_H_
#define QUORVEL_CHECK_DISPATCH_DISPATCH_H_

#include <os/object.h>
#include <stdint.h>

#pragma clang assume_nonnull begin

// dispatch/object.h, dispatch/queue.h, dispatch/semaphore.h: dispatch objects are Objective-C
// objects under ARC, the main queue a serial queue.
OS_OBJECT_DECL_CLASS(dispatch_object);
OS_OBJECT_DECL_SUBCLASS(dispatch_queue, dispatch_object);
OS_OBJECT_DECL_SUBCLASS(dispatch_queue_global, dispatch_queue);
OS_OBJECT_DECL_SUBCLASS(dispatch_queue_serial, dispatch_queue);
OS_OBJECT_DECL_SUBCLASS(dispatch_queue_main, dispatch_queue_serial);
OS_OBJECT_DECL_SUBCLASS(dispatch_semaphore, dispatch_object);
OS_OBJECT_DECL_SUBCLASS(dispatch_group, dispatch_object);
OS_OBJECT_DECL_CLASS(dispatch_queue_attr);

// dispatch/object.h
typedef void (^dispatch_block_t)(void);

// dispatch/time.h
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull

// dispatch/queue.h
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_QUEUE_SERIAL nullptr

extern "C" {

// dispatch/time.h
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// dispatch/queue.h
dispatch_queue_main_t dispatch_get_main_queue(void);
dispatch_queue_global_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
__attribute__((__ns_returns_retained__)) dispatch_queue_t dispatch_queue_create(
    const char *_Nullable label, dispatch_queue_attr_t _Nullable attr);

// dispatch/group.h
__attribute__((__ns_returns_retained__)) dispatch_group_t dispatch_group_create(void);
void dispatch_group_enter(dispatch_group_t group);
void dispatch_group_leave(dispatch_group_t group);
intptr_t dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout);

// dispatch/semaphore.h
__attribute__((__ns_returns_retained__)) dispatch_semaphore_t dispatch_semaphore_create(
    intptr_t value);
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout);
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema);

}  // extern "C"

#pragma clang assume_nonnull end

#endif  // QUORVEL_CHECK_DISPATCH_DISPATCH_H_
