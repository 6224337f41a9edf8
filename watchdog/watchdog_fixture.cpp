/*
 * Gives each watchdog test short waits, access to files by paths relative to the object store, and
 * the log in a form without its changing timestamps.
 */
#include "watchdog/watchdog_fixture.h"

#include <filesystem>
#include <regex>
#include <sstream>

#include "watchdog/spooler_control.h"

namespace wd::testing {

WatchdogTest::WatchdogTest() {
  // The timings are global, so every new fixture sets them again; this undoes a test that lowered
  // closeWaitMs to 200.
  timings.closeWaitMs = 5000;
  timings.exitPollMs = 10;
  timings.retryMs = 0;
}

void WatchdogTest::WriteFile(const std::string& relativePath, const std::string& content) const {
  root_.WriteObjectStoreFile(relativePath, content);
}

std::string WatchdogTest::ReadFile(const std::string& relativePath) const {
  return root_.ReadObjectStoreFile(relativePath);
}

bool WatchdogTest::FileExists(const std::string& relativePath) const {
  return std::filesystem::exists(root_.ObjectStore() + "/" + relativePath);
}

std::vector<std::string> WatchdogTest::LogEntries() const {
  // The lazy first group stops before the space that precedes the date, so "ERR " keeps its own
  // trailing blank and yields "ERR |text". A line of another shape is returned unchanged.
  static const std::regex kLine(R"(^(.*?) \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d (.*)$)");
  std::vector<std::string> entries;
  std::istringstream in(ReadFile("ResidentFlash/WD_ZOR.LOG"));
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    entries.push_back(std::regex_match(line, match, kLine) ? match[1].str() + "|" + match[2].str() : line);
  }
  return entries;
}

}  // namespace wd::testing
