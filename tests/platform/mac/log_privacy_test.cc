#include "platform/mac/log_privacy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// The line as the unified log shows it without private data: each private part as <private>.
std::string asShown(const LogLineParts& parts) {
  std::string line = parts.shown[0];
  for (std::size_t i = 0; i < kPrivateLogParts; ++i) {
    if (!parts.withheld[i].empty()) line += "<private>";
    line += parts.shown[i + 1];
  }
  return line;
}

std::string joined(const LogLineParts& parts) {
  std::string line = parts.shown[0];
  for (std::size_t i = 0; i < kPrivateLogParts; ++i) line += parts.withheld[i] + parts.shown[i + 1];
  return line;
}

// Operations, results, counts, identifiers and reasons are shown; paths (also with spaces) and
// deep links are not; the parts always join to the whole line.
TEST(LogPrivacyTest, PathsAndLinksArePrivateTheRestIsShown) {
  struct Case {
    std::string line;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"synchronize: OK (kept 3, withdrawn 0, cleared 0, added 0, failed 0) in 10 ms",
       "synchronize: OK (kept 3, withdrawn 0, cleared 0, added 0, failed 0) in 10 ms"},
      {"notification quorvel.vat-q1-2027 clicked: link opened",
       "notification quorvel.vat-q1-2027 clicked: link opened"},
      {"plan: withdraw a; clear none; keep b/c; add none",
       "plan: withdraw a; clear none; keep b/c; add none"},
      {"opened com.tamberlo.quorvel://notification/12/2027/invoice/2041/invoice-2041-due",
       "opened <private>"},
      {"cannot write the result file: cannot write /Users/zoë/Library/Application Support/out.txt: "
       "Permission denied",
       "cannot write the result file: cannot write <private>: Permission denied"},
      {"launcher rejected: ~/Applications/Quorvel.app/Contents/MacOS/Quorvel: not executable",
       "launcher rejected: <private>: not executable"},
      {"set aside the corrupt file /Users/a/x.plist as /Users/a/x.plist.corrupt-1 and started "
       "afresh: not a property list",
       "set aside the corrupt file <private>: not a property list"},
      {"/bin/launchctl bootout gui/501 /Users/a/Library/LaunchAgents/job.plist: exit status 5",
       "<private>: exit status 5"},
      {"cannot set aside the corrupt file /a/b (bad): c",
       "cannot set aside the corrupt file "
       "<private>: c"},
      {"quoted \"/tmp/x\": y", "quoted \"<private>: y"},
      {"a ratio 3/4 and a/b stay: shown", "a ratio 3/4 and a/b stay: shown"},
      {"", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LogLineParts parts = splitForPrivacy(cases[i].line);
    EXPECT_EQ(asShown(parts), cases[i].shown) << "case " << i;
    EXPECT_EQ(joined(parts), cases[i].line) << "case " << i;
  }
}

// A line with more paths than the format has private parts keeps the rest private from the last
// one on: nothing of a path is ever shown.
TEST(LogPrivacyTest, PathsBeyondTheLastPrivatePartStayPrivate) {
  const std::string line = "/a: x /b: y /c: z /d: w /e: v /f";
  const LogLineParts parts = splitForPrivacy(line);
  EXPECT_EQ(asShown(parts), "<private>: x <private>: y <private>: z <private>");
  EXPECT_EQ(parts.withheld[kPrivateLogParts - 1], "/d: w /e: v /f");
  EXPECT_EQ(joined(parts), line);
}

}  // namespace
}  // namespace quorvel
