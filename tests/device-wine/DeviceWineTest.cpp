// The WinUSB adapter under Wine, where no switch box is present: every open attempt writes
// exactly one system text (that of the failed enumeration) to the debugger output, gives the
// device-information list back, and opens no file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wine shows the debugger output as this, with the text quoted.
constexpr const char* kDebugLine = "warn:seh:OutputDebugStringA \"";
// Wine's text for the failed enumeration's code (ERROR_NO_MORE_ITEMS).
constexpr const char* kNoMoreItems = "No more data available.";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsDebugLine(const std::string& line) { return line.find(kDebugLine) != std::string::npos; }

std::string WindowsProgram(const std::string& name) { return WineBinDir() + "/" + name; }

#define SKIP_WITHOUT_WINE()                                                                \
  do {                                                                                     \
    if (WineBinDir().empty()) GTEST_SKIP() << "configured without KSW_WINE_BIN_DIR";       \
    if (Wine64Loader().empty()) GTEST_SKIP() << "the 64-bit Wine loader is not installed"; \
  } while (false)

TEST(DeviceWine, EveryAttemptWritesOneSystemTextAndOpensNothing) {
  SKIP_WITHOUT_WINE();
  constexpr int kAttempts = 4;
  ChildProcess probe(WineOptions(WindowsProgram("device_open_probe.exe"),
                                 {std::to_string(kAttempts)}, "warn+seh"));
  ASSERT_EQ(probe.WaitExit(180s), 0) << probe.Output();

  const std::regex attemptLine(
      R"(attempt (\d+) (\w+) result=(\d) interface=(\w+) file=(\w+) lists=(\d+)/(\d+) )"
      R"(details=(\d+)/(\d+) files=(\d+))");
  int attempts = 0;
  std::vector<std::string> textsOfAttempt;
  bool done = false;
  for (const std::string& line : Lines(probe.Output())) {
    if (IsDebugLine(line)) {
      textsOfAttempt.push_back(line);
      continue;
    }
    if (line == "done") done = true;
    std::smatch m;
    if (!std::regex_search(line, m, attemptLine)) continue;
    ++attempts;
    SCOPED_TRACE(line);
    EXPECT_EQ(std::stoi(m[1]), attempts);
    EXPECT_EQ(m[3], "0") << "nothing can open without a device";
    EXPECT_EQ(m[4], "invalid");
    EXPECT_EQ(m[5], "invalid");
    EXPECT_EQ(m[6], "1") << "one list taken";
    EXPECT_EQ(m[7], "1") << "and given back";
    EXPECT_EQ(m[8], "0");
    EXPECT_EQ(m[9], "0");
    EXPECT_EQ(m[10], "0") << "no file opened";
    ASSERT_EQ(textsOfAttempt.size(), 1u) << "exactly one debugger text per attempt";
    EXPECT_NE(textsOfAttempt[0].find(kNoMoreItems), std::string::npos) << textsOfAttempt[0];
    textsOfAttempt.clear();
  }
  EXPECT_EQ(attempts, kAttempts) << probe.Output();
  EXPECT_TRUE(done);
  EXPECT_TRUE(textsOfAttempt.empty()) << "nothing is written after the attempts";
}

// The product itself: with no device present the supervisor starts a worker at the first timer
// tick and then at the first tick more than 3000 ms after each start; each worker's failed
// open writes one system text.
TEST(DeviceWine, ProductRetriesTheAbsentDeviceEvery3100Ms) {
  SKIP_WITHOUT_WINE();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "the product needs DISPLAY";

  ChildProcess product(WineOptions(WindowsProgram("KORVELANIX.EXE"), {}, "warn+seh"));
  // Each debugger line with the moment it was first seen.
  std::vector<std::pair<std::string, Clock::time_point>> seen;
  auto poll = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(product.Output())) {
      if (IsDebugLine(line)) lines.push_back(line);
    }
    for (std::size_t i = seen.size(); i < lines.size(); ++i) {
      seen.emplace_back(lines[i], Clock::now());
    }
  };
  // Wine may take a while to start; the first attempt follows the first tick.
  ASSERT_TRUE(WaitUntil(
      [&] {
        poll();
        return !seen.empty() || !product.Running();
      },
      120s))
      << product.Output();
  ASSERT_FALSE(seen.empty()) << "the product ended without an attempt:\n" << product.Output();
  const Clock::time_point first = seen.front().second;
  while (Clock::now() - first < 7s && product.Running()) {
    poll();
    std::this_thread::sleep_for(20ms);
  }
  poll();
  ASSERT_TRUE(product.Running()) << "the product must stay resident:\n" << product.Output();

  std::vector<std::pair<std::string, Clock::time_point>> inWindow;
  for (const auto& s : seen) {
    if (s.second - first <= 7s) inWindow.push_back(s);
  }
  for (const auto& s : inWindow)
    EXPECT_NE(s.first.find(kNoMoreItems), std::string::npos) << s.first;
  // Starts at 0, 3.1 and 6.2 s; allow for a slow machine stretching a period.
  EXPECT_GE(inWindow.size(), 2u);
  EXPECT_LE(inWindow.size(), 3u);
  for (std::size_t i = 1; i < inWindow.size(); ++i) {
    const auto gap = inWindow[i].second - inWindow[i - 1].second;
    // About 3.1 s apart. The texts come after each open's enumeration, whose first run is
    // slower, so the gap between texts may fall a little short of the start spacing; a start
    // on every 100 ms tick would show as gaps far below it.
    EXPECT_GE(gap, 2500ms) << "attempt " << i;
    EXPECT_LE(gap, 4500ms) << "attempt " << i;
  }
}

}  // namespace
