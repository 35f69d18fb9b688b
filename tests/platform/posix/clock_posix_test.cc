#include "platform/posix/clock_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/time.h"

namespace quorvel {
namespace {

// Sets TZ for one test and puts back what was there.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::int64_t ms(const char* iso) { return parseIsoTimeMilliseconds(iso).value(); }

TEST(PosixClockTest, NextDayAtNineIsLocalTimeAcrossDaylightSavingChanges) {
  struct Case {
    const char* name;
    const char* zone;
    const char* now;
    const char* expected;
  };
  const Case cases[] = {
      {"an ordinary evening", "Europe/Berlin", "2026-06-15T20:00+02:00", "2026-06-16T09:00+02:00"},
      {"just after midnight: the next calendar day, not today", "Europe/Berlin",
       "2026-06-15T00:10+02:00", "2026-06-16T09:00+02:00"},
      {"summer time begins overnight", "Europe/Berlin", "2026-03-28T20:00+01:00",
       "2026-03-29T09:00+02:00"},
      {"summer time ends overnight", "Europe/Berlin", "2026-10-24T20:00+02:00",
       "2026-10-25T09:00+01:00"},
      {"the last day of the year", "Europe/Berlin", "2026-12-31T23:30+01:00",
       "2027-01-01T09:00+01:00"},
      {"west of Greenwich, the evening is already tomorrow in UTC", "America/New_York",
       "2026-03-07T22:00-05:00", "2026-03-08T09:00-04:00"},
      {"UTC", "UTC", "2026-02-28T09:00Z", "2026-03-01T09:00Z"},
  };
  PosixClock clock;
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(clock.nextDayAtLocalTimeMs(ms(c.now) + 123, 9, 0), ms(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
