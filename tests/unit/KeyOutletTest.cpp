// Switches as keys in a running program, on fakes: the settings file read at start and on a
// change, the worker's news, the debounce timer, the notice when the backend cannot be opened
// and the releases at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input/KeyOutlet.h"
#include "tests/support/FakeInput.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeHost : public KeyOutletHost, public Recorder {
 public:
  void StartTimer(std::uint32_t ms) override { Record("StartTimer(" + std::to_string(ms) + ")"); }
  void StopTimer() override { Record("StopTimer"); }
  void LogLine(LogPriority, const std::string& line) override { Record("Log(" + line + ")"); }
  void TellUnavailable(const std::string& whyNot) override { Record("Tell(" + whyNot + ")"); }
  void SettingsApplied(const KeySettings& settings) override {
    Record("Applied(" + FormatKeyList(settings.keys) + "," + std::to_string(settings.debounceMs) +
           ")");
  }
};

// A backend made by the outlet's factory; the test keeps a view of it.
struct Outlet {
  FakeKeySettingsStore store;
  FakeClock clock;
  FakeDebugOutput log;
  FakeHost host;
  FakeSyntheticInput* input = nullptr;  // owned by the outlet once made
  int made = 0;
  bool openResult = true;
  std::unique_ptr<KeyOutlet> outlet;

  Outlet() {
    outlet = std::make_unique<KeyOutlet>(
        store,
        [this] {
          ++made;
          auto backend = std::make_unique<FakeSyntheticInput>();
          backend->openResult = openResult;
          backend->openWhyNot = "/dev/uinput is closed to this user";
          input = backend.get();
          return backend;
        },
        clock, log, host);
  }
  void File(const std::string& text) {
    store.present = true;
    store.text = text;
  }
  std::vector<std::string> Sent() const {
    return input ? input->calls.Entries() : std::vector<std::string>{};
  }
};

TEST(KeyOutlet, WithoutSettingsNoBackendIsEverMade) {
  Outlet o;
  o.outlet->Reload();
  o.outlet->ConnectionChanged(true);
  o.outlet->SwitchesPublished(0, 1);
  o.outlet->SwitchesPublished(1, 0);
  o.outlet->ConnectionChanged(false);
  o.outlet->End();
  EXPECT_EQ(o.made, 0);
  EXPECT_THAT(o.host.calls.Entries(), IsEmpty());
  // An "off" file is the same as none.
  Outlet off;
  off.File("keys=off\ndebounce=0\n");
  off.outlet->Reload();
  off.outlet->SwitchesPublished(0, 1);
  EXPECT_EQ(off.made, 0);
}

TEST(KeyOutlet, TheFileDrivesTheKeysAndItsChangeReleasesThem) {
  Outlet o;
  o.File("keys=1=space\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(0, 1);
  o.File("keys=1=enter\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(1, 0);
  o.outlet->SwitchesPublished(0, 1);
  o.outlet->ConnectionChanged(false);  // the unplug
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(space)", "Release(space)", "Press(enter)",
                                    "Release(enter)"));
  EXPECT_THAT(o.host.calls.Entries(), ElementsAre("Applied(1=space,0)", "Applied(1=enter,0)"));
}

TEST(KeyOutlet, EndReleasesOnceAndSendsNothingAfter) {
  Outlet o;
  o.File("keys=1=a,2=b\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(0, 3);
  o.outlet->End();
  o.outlet->SwitchesPublished(3, 0);
  o.outlet->Reload();
  o.outlet.reset();
  EXPECT_THAT(o.made, 1);
}

TEST(KeyOutlet, EndReleasesWhatIsDown) {
  Outlet o;
  o.File("keys=1=a,2=b\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(0, 3);
  FakeSyntheticInput* input = o.input;
  o.outlet->End();
  EXPECT_THAT(input->calls.Entries(),
              ElementsAre("Open", "Press(a)", "Press(b)", "Release(a)", "Release(b)"));
  o.outlet->SwitchesPublished(3, 0);
  EXPECT_EQ(input->calls.Size(), 5u);
}

TEST(KeyOutlet, DebounceRunsOnTheHostTimerOnlyWhileAChangeWaits) {
  Outlet o;
  o.File("keys=1=space\ndebounce=30\n");
  o.outlet->Reload();
  o.clock.tick = 1000;
  o.outlet->SwitchesPublished(0, 1);
  o.clock.tick = 1010;
  o.outlet->SwitchesPublished(1, 0);  // a bounce: nothing waits any more
  o.clock.tick = 1020;
  o.outlet->SwitchesPublished(0, 1);
  o.clock.tick = 1050;
  o.outlet->TimerFired();
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(space)"));
  EXPECT_THAT(o.host.calls.Entries(),
              ElementsAre("Applied(1=space,30)", "StartTimer(30)", "StopTimer", "StartTimer(30)"));
}

TEST(KeyOutlet, ABackendThatCannotOpenIsToldOnceAndTriedAgainOnEachReload) {
  Outlet o;
  o.openResult = false;
  o.File("keys=1=space\n");
  o.outlet->Reload();
  o.outlet->Reload();  // the same reason: tried, not told again
  o.outlet->SwitchesPublished(0, 1);
  o.input->openResult = true;  // the set-up was run
  o.outlet->Reload();
  o.outlet->SwitchesPublished(1, 0);
  o.outlet->SwitchesPublished(0, 1);
  EXPECT_THAT(o.host.calls.Entries(),
              ElementsAre("Log(/dev/uinput is closed to this user)",
                          "Tell(/dev/uinput is closed to this user)", "Applied(1=space,0)"));
  EXPECT_EQ(o.made, 1);
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Open", "Open", "Press(space)"));
}

TEST(KeyOutlet, ABadFileIsLoggedAndTypesNothing) {
  Outlet o;
  o.File("keys=1=space,7=a\ncolour=red\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(0, 1);
  EXPECT_EQ(o.made, 0);
  EXPECT_THAT(o.host.calls.Entries(),
              ElementsAre("Log(/home/user/.config/korvelanix-keys.conf, line 1: '7' is no switch: "
                          "the switches are 1 to 5; no switch types a key)",
                          "Log(/home/user/.config/korvelanix-keys.conf, line 2: 'colour=red' is "
                          "not keys=... or debounce=...; skipped)"));
}

TEST(KeyOutlet, TheNoticeNamesTheProductAndSaysWhy) {
  const DesktopNoticeText text =
      KeysUnavailableNotice(ProductVariant::Korvelanix, u"run 'sudo korvelanix --setup --keys'");
  EXPECT_EQ(text.title, ProfileOf(ProductVariant::Korvelanix).displayName);
  EXPECT_TRUE(text.body.ends_with(u"run 'sudo korvelanix --setup --keys'"));
}

}  // namespace
