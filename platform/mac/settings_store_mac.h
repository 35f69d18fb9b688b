// The agent's user defaults on macOS: NSUserDefaults, in the agent's own domain.
#ifndef QUORVEL_PLATFORM_MAC_SETTINGS_STORE_MAC_H_
#define QUORVEL_PLATFORM_MAC_SETTINGS_STORE_MAC_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_services.h"

namespace quorvel {

// The standard user defaults of the process, whose persistent domain is the main bundle's
// identifier (~/Library/Preferences/<identifier>.plist, kept by cfprefsd). Strings are NSString
// values, bytes NSData values. Each change is followed by synchronize, which waits until the
// defaults daemon has it, so that it lasts also when the process ends right after; synchronize's
// answer decides nothing (Apple calls the method unnecessary, and a NO can come for a change that
// was kept): the key is read back instead. A change that the agent's domain does not hold
// afterwards, or whose key then reads another value (a key that the command line or a managed
// profile sets, which win over the agent's domain), is an error, and the key's value in the
// agent's domain is put back as it was. A key or text that is not UTF-8 cannot be stored and is
// refused. Safe for concurrent access: NSUserDefaults is thread-safe, and a lock keeps this
// object's changes from interleaving.
class MacSettingsStore final : public SettingsStore {
 public:
  MacSettingsStore();
  // The user defaults of the suite `suiteName` (initWithSuiteName:), whose persistent domain is
  // the suite: a domain of the tests' own.
  explicit MacSettingsStore(const std::string& suiteName);
  ~MacSettingsStore() override;
  MacSettingsStore(const MacSettingsStore&) = delete;
  MacSettingsStore& operator=(const MacSettingsStore&) = delete;

  std::optional<std::string> stringForKey(std::string_view key) override;
  std::optional<std::string> dataForKey(std::string_view key) override;
  Status setString(std::string_view key, std::string_view value) override;
  Status setData(std::string_view key, std::string_view bytes) override;
  Status removeObject(std::string_view key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_SETTINGS_STORE_MAC_H_
