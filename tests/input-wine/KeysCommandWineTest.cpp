// The Windows program's --keys and --debounce under Wine: the settings stored in the user's
// %APPDATA%, printed, and a wrong value refused with one line and status 2, storing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The Roaming folder of the prefix's user, where %APPDATA% points.
std::optional<fs::path> RoamingFolder() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) return std::nullopt;
  // With the error code, a prefix without drive_c/users gives an empty iteration instead of an
  // exception, and the result is nullopt.
  std::error_code error;
  for (const auto& user : fs::directory_iterator(fs::path(prefix) / "drive_c/users", error)) {
    if (user.path().filename() == "Public") continue;
    const fs::path roaming = user.path() / "AppData/Roaming";
    if (fs::is_directory(roaming)) return roaming;
  }
  return std::nullopt;
}

// An empty status compares unequal to 0 and to 2, so a run that yields none fails either check.
struct Outcome {
  std::optional<int> status;
  std::string output;
};

Outcome RunOnce(const std::vector<std::string>& args) {
  ChildProcess child(WineOptions(WineBinDir() + "/KORVELANIX.EXE", args));
  Outcome run;
  run.status = child.WaitExit(60s);
  run.output = child.Output();
  return run;
}

// The program never fails without a line that says why. Under a loaded machine Wine now and
// then ends a program before it ran, with status 1 and nothing written: such a run tells
// nothing of the program, and is made once more.
Outcome Keys(const std::vector<std::string>& args) {
  Outcome run = RunOnce(args);
  if (run.status == 1 && run.output.empty()) run = RunOnce(args);
  return run;
}

TEST(KeysCommandWine, StoresPrintsAndRefusesAWrongValueWithoutStoring) {
  if (Wine64Loader().empty() || WineBinDir().empty()) GTEST_SKIP() << "no Wine build";
  const std::optional<fs::path> roaming = RoamingFolder();
  if (!roaming) GTEST_SKIP() << "no Wine prefix with a user profile";
  const fs::path file = *roaming / "korvelanix-keys.conf";
  fs::remove(file);

  const std::string kTimes = "long-press=800\r\npointer-speed=300\r\n";
  Outcome run = Keys({"--keys", "1=Space/pulse,long1=enter,3=ctrl+c,4=pointer-right/latch"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "profile=default\r\nkeys=1=space,long1=enter,3=ctrl+c,4=pointer-right/latch\r\n"
            "accept-time=0\r\nignore-repeat=0\r\ndebounce=0\r\n" +
                kTimes);
  run = Keys({"--debounce=20"});
  EXPECT_EQ(run.status, 0) << run.output;
  run = Keys({"--profile", "two", "--keys", "1=a", "--accept-time", "150"});
  EXPECT_EQ(run.status, 0) << run.output;
  run = Keys({"--profiles"});
  EXPECT_EQ(run.output, "* default\r\n  two\r\n");
  const std::string stored = fs::exists(file) ? ReadFile(file.string()) : "";
  EXPECT_NE(stored.find("\n[default]\nkeys=1=space,long1=enter,3=ctrl+c,4=pointer-right/latch\n"
                        "accept-time=0\nignore-repeat=0\ndebounce=20\n"),
            std::string::npos)
      << stored;
  EXPECT_NE(stored.find("\n[two]\nkeys=1=a\naccept-time=150\n"), std::string::npos) << stored;

  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--keys", "9=space"},
                                                {"--keys", "1=nokey"},
                                                {"--keys", "1=a/toggle"},
                                                {"--keys", "1=ctrl+"},
                                                {"--keys", "long6=a"},
                                                {"--keys", "1=a/hold,long1=b"},
                                                {"--debounce", "x"},
                                                {"--long-press", "100"},
                                                {"--profile", "a/b"},
                                                {"--show"}}) {
    SCOPED_TRACE(wrong[0] + " " + (wrong.size() > 1 ? wrong[1] : ""));
    run = Keys(wrong);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output.rfind("KORVELANIX.EXE: ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_EQ(ReadFile(file.string()), stored);
  }

  run = Keys({"--profile", "two"});
  EXPECT_EQ(run.status, 0) << run.output;
  run = Keys({"--keys"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(
      run.output,
      "profile=two\r\nkeys=1=a\r\naccept-time=150\r\nignore-repeat=0\r\ndebounce=0\r\n" + kTimes);
  fs::remove(file);
}

}  // namespace
