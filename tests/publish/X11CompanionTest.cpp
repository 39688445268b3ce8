// The X11 companion adapter against real windows under an X server without a window manager
// (the tests set _NET_CLIENT_LIST and WM_STATE as a manager would): exact class matching, a
// reparented client, a companion that starts, restarts, is covered and goes away, a huge client
// list, and no display at all. Each answer is checked against the rule applied afresh.
// gtest first: Xlib's macros (None, Bool...) would break its headers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/x11/X11CompanionWindows.h"
#include "publish/CompanionNotifier.h"
#include "tests/publish/PublishTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The rule without any kept state, as plain Xlib calls: the last _NET_CLIENT_LIST entry whose
// WM_CLASS class is the name, else the topmost child of the root with that class or, below a
// frame, the topmost child with WM_STATE and that class.
class FreshLookup {
 public:
  explicit FreshLookup(Display* display) : m_display(display) {
    m_wmState = XInternAtom(display, "WM_STATE", False);
    m_clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  }

  Window Find(const char* className) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), m_clientList, 0, 1 << 20, False,
                           XA_WINDOW, &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
      std::vector<Window> list(reinterpret_cast<long*>(data),
                               reinterpret_cast<long*>(data) + count);
      XFree(data);
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (HasClass(*it, className)) return *it;
      }
    }
    for (const Window top : Children(DefaultRootWindow(m_display))) {
      if (HasClass(top, className)) return top;
      for (const Window child : Children(top)) {
        if (HasWmState(child) && HasClass(child, className)) return child;
      }
    }
    return None;
  }

 private:
  // Topmost first.
  std::vector<Window> Children(Window window) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(m_display, window, &root, &parent, &children, &count) == 0) return {};
    std::vector<Window> result(children, children + count);
    if (children != nullptr) XFree(children);
    std::reverse(result.begin(), result.end());
    return result;
  }
  bool HasClass(Window window, const char* className) {
    XClassHint hint{};
    if (XGetClassHint(m_display, window, &hint) == 0) return false;
    const bool match = hint.res_class != nullptr && std::strcmp(hint.res_class, className) == 0;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return match;
  }
  bool HasWmState(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, m_wmState, 0, 0, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) != Success) {
      return false;
    }
    if (data != nullptr) XFree(data);
    return type != None;
  }

  Display* m_display;
  Atom m_wmState;
  Atom m_clientList;
};

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

class X11CompanionTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no DISPLAY";
    m_display = XOpenDisplay(nullptr);
    ASSERT_NE(m_display, nullptr);
    // The fresh lookup may meet a window that another process has just destroyed.
    XSetErrorHandler(&IgnoreXErrors);
    m_fresh = std::make_unique<FreshLookup>(m_display);
  }
  void TearDown() override {
    if (m_display != nullptr) {
      XDeleteProperty(m_display, DefaultRootWindow(m_display),
                      XInternAtom(m_display, "_NET_CLIENT_LIST", False));
      XCloseDisplay(m_display);
    }
  }

  Window MakeWindow(Window parent, const char* className) {
    const Window window = XCreateSimpleWindow(m_display, parent, 0, 0, 50, 50, 0, 0, 0);
    if (className != nullptr) {
      char instanceName[] = "decoy";
      std::string classText = className;
      XClassHint hint{instanceName, classText.data()};
      XSetClassHint(m_display, window, &hint);
    }
    XMapWindow(m_display, window);
    return window;
  }

  void SetClientList(const std::vector<Window>& windows) {
    std::vector<long> values(windows.begin(), windows.end());
    const Atom clientList = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
    XChangeProperty(m_display, DefaultRootWindow(m_display), clientList, XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  }

  // The kept answer equals what the rule finds now. The server sends the events of a change
  // to the adapter's connection as it makes the change; they may reach its socket a moment
  // after this process has seen its own request done, hence the wait.
  ::testing::AssertionResult AgreesWithFreshLookup(X11CompanionWindows& companion,
                                                   Window expected) {
    XSync(m_display, False);
    const Window fresh = m_fresh->Find("Lumistrider");
    if (fresh != expected) {
      return ::testing::AssertionFailure()
             << "the rule finds 0x" << std::hex << fresh << ", the test expected 0x" << expected;
    }
    CompanionWindows::WindowRef kept = 0;
    if (WaitUntil([&] { return (kept = companion.FindTopLevelWindow("Lumistrider")) == fresh; },
                  std::chrono::seconds(2))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "kept answer 0x" << std::hex << kept << ", the rule finds 0x" << fresh;
  }

  // Whether `calls` calls all answer `expected` from the kept answer, asking the server nothing:
  // they run while this process holds the server grabbed, so a call that waits for a reply
  // (any lookup does) would not come back before the grab ends.
  ::testing::AssertionResult AnswersWithoutAskingTheServer(X11CompanionWindows& companion,
                                                           Window expected, int calls) {
    XGrabServer(m_display);
    XSync(m_display, False);
    auto answers = std::async(std::launch::async, [&] {
      for (int i = 0; i < calls; ++i) {
        if (companion.FindTopLevelWindow("Lumistrider") != expected) return false;
      }
      return true;
    });
    const bool returned = answers.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    XUngrabServer(m_display);
    XSync(m_display, False);
    if (!returned) return ::testing::AssertionFailure() << "a call waited for the server";
    if (!answers.get()) return ::testing::AssertionFailure() << "a call gave another window";
    return ::testing::AssertionSuccess();
  }

  Display* m_display = nullptr;
  std::unique_ptr<FreshLookup> m_fresh;
};

TEST_F(X11CompanionTest, MatchesTheClassExactlyAndFindsAReparentedClient) {
  const Window root = DefaultRootWindow(m_display);
  const Window wrongCase = MakeWindow(root, "lumistrider");
  const Window longer = MakeWindow(root, "LumistriderX");
  const Window prefix = MakeWindow(root, "Lumi");
  XSync(m_display, False);

  X11CompanionWindows companion;
  EXPECT_TRUE(AgreesWithFreshLookup(companion, None));

  // A frame as a reparenting window manager makes it: the client below carries WM_STATE.
  const Window frame = MakeWindow(root, nullptr);
  const Window client = MakeWindow(frame, "Lumistrider");
  XSync(m_display, False);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, None));  // no WM_STATE yet
  const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
  const long state[2] = {1, 0};
  XChangeProperty(m_display, client, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state), 2);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, client));

  // A class set after the window exists counts as soon as it is set.
  char instanceName[] = "late";
  char className[] = "Lumistrider";
  XClassHint hint{instanceName, className};
  XSetClassHint(m_display, longer, &hint);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, client));  // below the frame in the stack
  XRaiseWindow(m_display, longer);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, longer));

  for (Window window : {wrongCase, longer, prefix, frame}) XDestroyWindow(m_display, window);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, None));
}

TEST_F(X11CompanionTest, KeptAnswerFollowsACompanionThatStartsRestartsIsCoveredAndGoesAway) {
  X11CompanionWindows companion;
  EXPECT_TRUE(AgreesWithFreshLookup(companion, None));

  // Starts.
  auto first = std::make_unique<ChildProcess>(ProgramOptions(NativeBinDir() + "/sample-companion"));
  ASSERT_TRUE(WaitForLine(*first, "ready")) << first->Output();
  const Window firstWindow = m_fresh->Find("Lumistrider");
  ASSERT_NE(firstWindow, None);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, firstWindow));

  // Nothing changes: the kept answer serves every report without a new lookup.
  EXPECT_TRUE(AnswersWithoutAskingTheServer(companion, firstWindow, 1000));
  // Neither do changes that cannot alter the answer: a move and an unrelated property.
  const Window decoy = MakeWindow(DefaultRootWindow(m_display), "Other");
  XSync(m_display, False);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, firstWindow));
  XMoveWindow(m_display, decoy, 20, 20);
  XStoreName(m_display, decoy, "renamed");
  XSync(m_display, False);
  EXPECT_TRUE(AnswersWithoutAskingTheServer(companion, firstWindow, 1));

  companion.Post(firstWindow, kMsgSwitchOn, 4, 0);
  ASSERT_TRUE(WaitUntil([&] { return MessageLines(*first).size() >= 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(MessageLines(*first), (std::vector<std::string>{"message=0x92A wParam=4 lParam=0"}));

  // Covered by a second window of the class: the topmost wins, the first again once it is
  // raised.
  ChildProcess second(ProgramOptions(NativeBinDir() + "/sample-companion"));
  ASSERT_TRUE(WaitForLine(second, "ready")) << second.Output();
  const Window secondWindow = m_fresh->Find("Lumistrider");
  ASSERT_NE(secondWindow, firstWindow);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, secondWindow));
  XRaiseWindow(m_display, firstWindow);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, firstWindow));
  // A window manager's client list decides before the stacking order, last entry first.
  SetClientList({firstWindow, secondWindow, decoy});
  EXPECT_TRUE(AgreesWithFreshLookup(companion, secondWindow));
  SetClientList({secondWindow, firstWindow});
  EXPECT_TRUE(AgreesWithFreshLookup(companion, firstWindow));
  SetClientList({});
  EXPECT_TRUE(AgreesWithFreshLookup(companion, firstWindow));

  // Restarts: the old window goes, a new one comes.
  first->Signal(SIGKILL);
  first->WaitExit(std::chrono::seconds(5));
  first.reset();
  EXPECT_TRUE(AgreesWithFreshLookup(companion, secondWindow));
  // A post to the vanished window fails quietly and the connection goes on working.
  companion.Post(firstWindow, kMsgSwitchOn, 0, 0);
  ChildProcess restarted(ProgramOptions(NativeBinDir() + "/sample-companion"));
  ASSERT_TRUE(WaitForLine(restarted, "ready")) << restarted.Output();
  const Window restartedWindow = m_fresh->Find("Lumistrider");
  EXPECT_TRUE(AgreesWithFreshLookup(companion, restartedWindow));
  companion.Post(restartedWindow, kMsgSwitchOn, 1, 0);
  ASSERT_TRUE(WaitUntil([&] { return !MessageLines(restarted).empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(MessageLines(restarted), (std::vector<std::string>{"message=0x92A wParam=1 lParam=0"}));

  // Goes away: no window, no message.
  restarted.Signal(SIGKILL);
  restarted.WaitExit(std::chrono::seconds(5));
  second.Signal(SIGKILL);
  second.WaitExit(std::chrono::seconds(5));
  XDestroyWindow(m_display, decoy);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, None));
}

TEST_F(X11CompanionTest, AHugeClientListIsReadOnceAndBounded) {
  auto sample =
      std::make_unique<ChildProcess>(ProgramOptions(NativeBinDir() + "/sample-companion"));
  ASSERT_TRUE(WaitForLine(*sample, "ready")) << sample->Output();
  const Window window = m_fresh->Find("Lumistrider");
  ASSERT_NE(window, None);

  // 65,536 entries, the companion last (so the rule finds it there) among windows that do
  // not exist.
  std::vector<Window> list;
  for (Window bogus = 0x1fe00000; list.size() < 65535; ++bogus) list.push_back(bogus);
  list.push_back(window);
  SetClientList(list);
  X11CompanionWindows companion;
  EXPECT_TRUE(AgreesWithFreshLookup(companion, window));
  EXPECT_TRUE(AnswersWithoutAskingTheServer(companion, window, 100));

  // Beyond the bound the list is not examined; the companion is still found in the tree, by
  // the kept answer and by a lookup from nothing.
  std::rotate(list.begin(), list.end() - 1, list.end());
  SetClientList(list);
  EXPECT_TRUE(AgreesWithFreshLookup(companion, window));
  X11CompanionWindows fromNothing;
  EXPECT_EQ(fromNothing.FindTopLevelWindow("Lumistrider"), window);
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
