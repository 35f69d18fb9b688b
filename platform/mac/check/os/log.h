// Check-only declarations (see ../README.md): the unified log.
#ifndef QUORVEL_CHECK_OS_LOG_H_
#define QUORVEL_CHECK_OS_LOG_H_

#include <os/object.h>
#include <stdint.h>

#pragma clang assume_nonnull begin

// os/log.h
OS_OBJECT_DECL_CLASS(os_log);

// os/log.h
typedef uint8_t os_log_type_t;
enum : os_log_type_t {
  OS_LOG_TYPE_DEFAULT = 0x00,
  OS_LOG_TYPE_INFO = 0x01,
  OS_LOG_TYPE_DEBUG = 0x02,
  OS_LOG_TYPE_ERROR = 0x10,
  OS_LOG_TYPE_FAULT = 0x11,
};

struct mach_header;

extern "C" {

// os/log.h: returns a retained log object.
__attribute__((__ns_returns_retained__)) os_log_t os_log_create(const char *subsystem,
                                                                const char *category);

// os/log.h
bool os_log_type_enabled(os_log_t oslog, os_log_type_t type);

// os/log.h: what os_log_with_type expands to.
void _os_log_impl(void *dso, os_log_t log, os_log_type_t type, const char *format, uint8_t *buf,
                  uint32_t size);

// mach-o/ldsyms.h: the image os_log_with_type names.
extern const struct mach_header __dso_handle;

}  // extern "C"

#pragma clang assume_nonnull end

// os/log.h: os_log_with_type is a macro whose format must be a string literal that the compiler's
// os_log format checker reads ("%{public}s" and the like) and whose arguments must match it.
#define os_log_with_type(log, type, format, ...)                                               \
  __extension__({                                                                              \
    os_log_t _os_log_tmp = (log);                                                              \
    os_log_type_t _os_log_type_tmp = (type);                                                   \
    if (os_log_type_enabled(_os_log_tmp, _os_log_type_tmp)) {                                  \
      __attribute__((aligned(16)))                                                             \
      uint8_t _os_log_buf[__builtin_os_log_format_buffer_size(format, ##__VA_ARGS__)];         \
      _os_log_impl(                                                                            \
          const_cast<void *>(static_cast<const void *>(&__dso_handle)), _os_log_tmp,           \
          _os_log_type_tmp, format,                                                            \
          static_cast<uint8_t *>(__builtin_os_log_format(_os_log_buf, format, ##__VA_ARGS__)), \
          static_cast<uint32_t>(sizeof(_os_log_buf)));                                         \
    }                                                                                          \
  })

#endif  // QUORVEL_CHECK_OS_LOG_H_
