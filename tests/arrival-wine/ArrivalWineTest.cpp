// The Windows program under Wine tries the device at once when the system announces an
// arrival of its interface class: one more failed enumeration ("No more data available." on
// the debugger output) right after the announcement, long before the 3 s retry.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/Process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoMoreItems = "No more data available.";

int CountAttempts(const std::string& output) {
  int n = 0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.find("warn:seh:OutputDebugString") != std::string::npos &&
        line.find(kNoMoreItems) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

TEST(ArrivalWine, AnnouncedArrivalMakesTheProgramTryAtOnce) {
  if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
  if (Wine64Loader().empty()) GTEST_SKIP() << "Wine is not installed";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";

  ChildProcess program(WineOptions(WineBinDir() + "/KORVELANIX.EXE", {}, "-all,warn+seh"));
  // The first attempt (the first timer tick): the next retry is 3 s after it.
  ASSERT_TRUE(WaitUntil([&] { return CountAttempts(program.Output()) >= 1; }, 60s))
      << program.Output();
  const auto first = Clock::now();
  const int before = CountAttempts(program.Output());

  ChildProcess driver(WineOptions(WineBinDir() + "/arrival-driver.exe", {"korvelanix"}));
  ASSERT_EQ(driver.WaitExit(30s), 0) << driver.Output();
  EXPECT_NE(driver.Output().find("sent=1"), std::string::npos) << driver.Output();

  ASSERT_TRUE(WaitUntil([&] { return CountAttempts(program.Output()) > before; }, 10s))
      << program.Output();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first);
  // The retry alone comes no earlier than 3000 ms after the first attempt.
  EXPECT_LT(elapsed.count(), 2500) << "first attempt to the attempt after the announcement";
  EXPECT_EQ(CountAttempts(program.Output()), before + 1) << program.Output();

  program.Signal(SIGTERM);
  program.WaitExit(10s);
}

}  // namespace
