// --show as the application menu's launcher uses it: the first start brings the status window
// up at once, on the tests' X display.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"

using namespace std::chrono_literals;

namespace {

TEST(ShowOption, TheFirstStartShowsTheStatusWindow) {
  X11Driver x;
  if (!x.Connected()) GTEST_SKIP() << "no X display in DISPLAY";
  TempDir runtime;
  chmod(runtime.Path().c_str(), 0700);
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/korvelanix.exe", "--show"};
  options.env = {{"XDG_RUNTIME_DIR", runtime.Path()}, {"LANG", "C"}};
  options.unsetEnv = {"WAYLAND_DISPLAY"};
  ChildProcess program(options);

  const std::string title = "ポルカリンクスUSB ユーティリティ";
  auto statusWindowShown = [&] {
    for (const WindowInfo& w : x.MappedTopLevelsOf(program.Pid())) {
      if (w.name == title) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return statusWindowShown() || !program.Running(); }, 20s))
      << program.Output();
  EXPECT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(10s), 0);
}

}  // namespace
