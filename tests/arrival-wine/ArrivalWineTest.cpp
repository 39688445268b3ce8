// The Windows program under Wine tries the device at once when the system announces an
// arrival of its interface class: the attempt that the announcement starts says so first on
// the debugger output (the device log's trace of an arrival's start), then fails like any
// other ("No more data available."). The retry's attempts never say so. That an arrival's
// start does not wait for the retry spacing, and that the retry does, is shown on a fake clock
// (tests/unit/DeviceArrivalTest.cpp, ReaderServiceTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/DeviceLog.h"
#include "tests/support/Process.h"
#include "tests/support/WineDebugger.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNoMoreItems = "No more data available.";

bool IsArrivalStart(const std::string& text) { return text == kArrivalStartText; }

TEST(ArrivalWine, AnnouncedArrivalStartsAnAttemptThatSaysSo) {
  if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
  if (Wine64Loader().empty()) GTEST_SKIP() << "Wine is not installed";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";

  ChildProcess program(WineOptions(WineBinDir() + "/KORVELANIX.EXE", {}, "-all,warn+seh"));
  // The first attempt (the first timer tick) has failed: the program waits for the box.
  ASSERT_TRUE(WaitUntil([&] { return !WineDebuggerTexts(program.Output()).empty(); }, 60s))
      << program.Output();
  const std::vector<std::string> before = WineDebuggerTexts(program.Output());
  EXPECT_EQ(std::count_if(before.begin(), before.end(), IsArrivalStart), 0)
      << "an attempt of the retry says it was started by an arrival:\n"
      << program.Output();

  ChildProcess driver(WineOptions(WineBinDir() + "/arrival-driver.exe", {"korvelanix"}));
  ASSERT_EQ(driver.WaitExit(30s), 0) << driver.Output();
  EXPECT_NE(driver.Output().find("sent=1"), std::string::npos) << driver.Output();

  // The attempt that the announcement started: its trace, then its failed enumeration. The
  // time-out only guards against a hang.
  std::vector<std::string> texts;
  const auto arrivalAttemptDone = [&] {
    texts = WineDebuggerTexts(program.Output());
    const auto start = std::find_if(texts.begin(), texts.end(), IsArrivalStart);
    return start != texts.end() && start + 1 != texts.end();
  };
  ASSERT_TRUE(WaitUntil(arrivalAttemptDone, 60s)) << program.Output();
  const auto start = std::find_if(texts.begin(), texts.end(), IsArrivalStart);
  EXPECT_NE(start[1].find(kNoMoreItems), std::string::npos) << program.Output();
  // One announcement, one attempt started by it; the other texts are the retry's failures.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), IsArrivalStart), 1) << program.Output();
  for (const std::string& text : texts) {
    if (IsArrivalStart(text)) continue;
    EXPECT_NE(text.find(kNoMoreItems), std::string::npos) << text;
  }

  program.Signal(SIGTERM);
  program.WaitExit(10s);
}

}  // namespace
