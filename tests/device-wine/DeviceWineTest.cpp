// The WinUSB adapter under Wine, where no switch box is present: every open attempt writes
// exactly one system text (that of the failed enumeration) to the debugger output, gives the
// device-information list back, and opens no file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/WineDebugger.h"

namespace {

using namespace std::chrono_literals;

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

// The product itself, with no device present: the reader makes attempt after attempt, each
// failed open writes one system text, and nothing else reaches the debugger output (no arrival
// is announced). When the attempts come (the first at the start, then each more than
// kWorkerRetryMs after the one before) is shown on a fake clock in
// tests/unit/ReaderServiceTest.cpp; here only their order and content count.
TEST(DeviceWine, ProductKeepsRetryingTheAbsentDeviceWithOneTextPerAttempt) {
  SKIP_WITHOUT_WINE();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "the product needs DISPLAY";

  ChildProcess product(WineOptions(WindowsProgram("KORVELANIX.EXE"), {}, "warn+seh"));
  constexpr std::size_t kAttempts = 3;
  std::vector<std::string> texts;
  // Wine's start and two retries; the time-out only guards against a hang.
  ASSERT_TRUE(WaitUntil(
      [&] {
        texts = WineDebuggerTexts(product.Output());
        return texts.size() >= kAttempts || !product.Running();
      },
      180s))
      << product.Output();
  ASSERT_TRUE(product.Running()) << "the product must stay resident:\n" << product.Output();
  ASSERT_GE(texts.size(), kAttempts) << product.Output();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_NE(texts[i].find(kNoMoreItems), std::string::npos)
        << "attempt " << i + 1 << ": " << texts[i];
  }
}

}  // namespace
