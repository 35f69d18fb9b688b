// A start-up floor: a program that loads, at start, every shared library the agent uses (simdjson,
// libplist, utf8proc, libsystemd, GLib, the C++ runtime, threads) and does nothing else. It shows
// what starting a process that loads all of them costs before it does any work of its own.
#include <glib.h>
#include <plist/plist.h>
#include <simdjson.h>
#include <systemd/sd-bus.h>
#include <utf8proc.h>

#include <cstdio>

int main(int argc, char** /*argv*/) {
  // Referencing one function of each library keeps it linked; none of them is called.
  using ErrorMessage = const char* (*)(simdjson::error_code) noexcept;
  volatile const void* used[] = {
      reinterpret_cast<const void*>(&plist_new_dict),
      reinterpret_cast<const void*>(&utf8proc_version),
      reinterpret_cast<const void*>(static_cast<ErrorMessage>(&simdjson::error_message)),
      reinterpret_cast<const void*>(&sd_bus_open_user),
      reinterpret_cast<const void*>(&g_key_file_new)};
  if (argc > 1) {
    std::printf("%p %p %p %p %p\n", used[0], used[1], used[2], used[3], used[4]);
  }
  return 0;
}
