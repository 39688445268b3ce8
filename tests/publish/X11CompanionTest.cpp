// The X11 companion adapter against real windows under an X server without a window manager
// (no _NET_CLIENT_LIST, no WM_STATE from a manager): exact class matching, a reparented
// client, a companion that comes and goes, and no display at all.
// gtest first: Xlib's macros (None, Bool...) would break its headers.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/X11CompanionWindows.h"
#include "publish/CompanionNotifier.h"
#include "tests/publish/PublishTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class X11CompanionTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no DISPLAY";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Window MakeWindow(Window parent, const char* className) {
    const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 50, 50, 0, 0, 0);
    if (className != nullptr) {
      char instanceName[] = "decoy";
      std::string classText = className;
      XClassHint hint{instanceName, classText.data()};
      XSetClassHint(display_, window, &hint);
    }
    XMapWindow(display_, window);
    return window;
  }

  Display* display_ = nullptr;
};

TEST_F(X11CompanionTest, MatchesTheClassExactlyAndFindsAReparentedClient) {
  const Window root = DefaultRootWindow(display_);
  const Window wrongCase = MakeWindow(root, "lumistrider");
  const Window longer = MakeWindow(root, "LumistriderX");
  const Window prefix = MakeWindow(root, "Lumi");
  XSync(display_, False);

  X11CompanionWindows companion;
  EXPECT_EQ(companion.FindTopLevelWindow("Lumistrider"), 0u);

  // A frame as a reparenting window manager makes it: the client below carries WM_STATE.
  const Window frame = MakeWindow(root, nullptr);
  const Window client = MakeWindow(frame, "Lumistrider");
  const Atom wmState = XInternAtom(display_, "WM_STATE", False);
  const long state[2] = {1, 0};
  XChangeProperty(display_, client, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state), 2);
  XSync(display_, False);
  EXPECT_EQ(companion.FindTopLevelWindow("Lumistrider"), client);

  for (Window window : {wrongCase, longer, prefix, frame}) XDestroyWindow(display_, window);
  XSync(display_, False);
  EXPECT_EQ(companion.FindTopLevelWindow("Lumistrider"), 0u);
}

TEST_F(X11CompanionTest, CompanionAbsentThenPresentThenGoneAgain) {
  X11CompanionWindows companion;
  EXPECT_EQ(companion.FindTopLevelWindow("Lumistrider"), 0u);

  auto sample =
      std::make_unique<ChildProcess>(ProgramOptions(NativeBinDir() + "/sample-companion"));
  ASSERT_TRUE(WaitForLine(*sample, "ready")) << sample->Output();
  const CompanionWindows::WindowRef window = companion.FindTopLevelWindow("Lumistrider");
  ASSERT_NE(window, 0u);
  companion.Post(window, kMsgSwitchOn, 4, 0);
  companion.Post(window, kMsgSwitchOff, 4, 0);
  ASSERT_TRUE(
      WaitUntil([&] { return MessageLines(*sample).size() >= 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(MessageLines(*sample), (std::vector<std::string>{"message=0x92A wParam=4 lParam=0",
                                                             "message=0x929 wParam=4 lParam=0"}));

  // The window vanishes between lookup and post: the X error stays on this connection.
  sample->Signal(SIGKILL);
  sample->WaitExit(std::chrono::seconds(5));
  sample.reset();
  ASSERT_TRUE(WaitUntil([&] { return companion.FindTopLevelWindow("Lumistrider") == 0; },
                        std::chrono::seconds(5)));
  companion.Post(window, kMsgSwitchOn, 0, 0);

  // The same connection goes on working.
  ChildProcess again(ProgramOptions(NativeBinDir() + "/sample-companion"));
  ASSERT_TRUE(WaitForLine(again, "ready")) << again.Output();
  const CompanionWindows::WindowRef newWindow = companion.FindTopLevelWindow("Lumistrider");
  ASSERT_NE(newWindow, 0u);
  companion.Post(newWindow, kMsgSwitchOn, 1, 0);
  ASSERT_TRUE(WaitUntil([&] { return !MessageLines(again).empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(MessageLines(again), (std::vector<std::string>{"message=0x92A wParam=1 lParam=0"}));
}

TEST(X11CompanionNoDisplayTest, WithoutADisplayNothingIsFoundOrPosted) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  X11CompanionWindows companion;
  EXPECT_EQ(companion.FindTopLevelWindow("Lumistrider"), 0u);
  companion.Post(0x200001, kMsgSwitchOn, 0, 0);  // must neither block nor crash
  if (saved != nullptr) setenv("DISPLAY", previous.c_str(), 1);
}

}  // namespace
