#include "platform/mac/settings_store_mac.h"

#import <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace quorvel {
namespace {

// The user defaults of a suite of the test's own, emptied before and after.
class MacSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { forget(); }
  void TearDown() override { forget(); }
  void forget() {
    [[NSUserDefaults standardUserDefaults]
        removePersistentDomainForName:[NSString stringWithUTF8String:suite_.c_str()]];
  }

  const std::string suite_ = "com.tamberlo.quorvel.notifications.tests." + std::to_string(getpid());
};

// Strings and bytes (NUL bytes included) go in and come back, each under its own kind only, and
// last: a second store of the same suite reads them; a removed key is gone.
TEST_F(MacSettingsStoreTest, ValuesRoundTripAndLast) {
  MacSettingsStore store(suite_);
  const std::string plan("[{\"id\":\"a\"}]\0tail", 17);
  ASSERT_TRUE(store.setString("launcher", "/Applications/Quorvel.app/Contents/MacOS/Zoë").ok());
  ASSERT_TRUE(store.setData("plan", plan).ok());
  EXPECT_EQ(store.stringForKey("launcher"), "/Applications/Quorvel.app/Contents/MacOS/Zoë");
  EXPECT_EQ(store.dataForKey("plan"), plan);
  EXPECT_EQ(store.dataForKey("launcher"), std::nullopt) << "a string is no bytes";
  EXPECT_EQ(store.stringForKey("plan"), std::nullopt) << "bytes are no string";

  MacSettingsStore again(suite_);
  EXPECT_EQ(again.stringForKey("launcher"), "/Applications/Quorvel.app/Contents/MacOS/Zoë");
  EXPECT_EQ(again.dataForKey("plan"), plan);

  ASSERT_TRUE(store.removeObject("plan").ok());
  EXPECT_EQ(store.dataForKey("plan"), std::nullopt);
  EXPECT_EQ(MacSettingsStore(suite_).dataForKey("plan"), std::nullopt);
  EXPECT_TRUE(store.removeObject("never-set").ok());
}

// What cannot be stored unchanged is refused, and the value stored before stays.
TEST_F(MacSettingsStoreTest, TextThatIsNotUtf8IsRefusedAndTheOldValueStays) {
  MacSettingsStore store(suite_);
  ASSERT_TRUE(store.setString("launcher", "/old").ok());
  const Status refused = store.setString("launcher", "/bad\xFF");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().description.find("launcher"), std::string::npos);
  EXPECT_EQ(store.stringForKey("launcher"), "/old");
  EXPECT_FALSE(store.setString("key\xFF", "x").ok());
}

}  // namespace
}  // namespace quorvel
