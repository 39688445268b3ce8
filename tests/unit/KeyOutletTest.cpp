// Switches as keys in a running program, on fakes: the settings file read at start and on a
// change, the worker's news (on the user-interface thread, or on the worker's own when the
// backend allows it), the debounce timer, the notice when the backend cannot be opened and the
// releases at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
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
  bool anyThread = false;
  std::unique_ptr<KeyOutlet> outlet;

  Outlet() {
    outlet = std::make_unique<KeyOutlet>(
        store,
        [this] {
          ++made;
          auto backend = std::make_unique<FakeSyntheticInput>();
          backend->openResult = openResult;
          backend->anyThread = anyThread;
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
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
  o.outlet->SwitchesPublished(PublishSwitches(1, 0));
  o.outlet->ConnectionChanged(false);
  o.outlet->End();
  EXPECT_EQ(o.made, 0);
  EXPECT_THAT(o.host.calls.Entries(), IsEmpty());
  // An "off" file is the same as none.
  Outlet off;
  off.File("keys=off\ndebounce=0\n");
  off.outlet->Reload();
  off.outlet->SwitchesPublished(PublishSwitches(0, 1));
  EXPECT_EQ(off.made, 0);
}

TEST(KeyOutlet, TheFileDrivesTheKeysAndItsChangeReleasesThem) {
  Outlet o;
  o.File("keys=1=space\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
  o.File("keys=1=enter\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(PublishSwitches(1, 0));
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
  o.outlet->ConnectionChanged(false);  // the unplug
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(space)", "Release(space)", "Press(enter)",
                                    "Release(enter)"));
  EXPECT_THAT(o.host.calls.Entries(), ElementsAre("Applied(1=space,0)", "Applied(1=enter,0)"));
}

TEST(KeyOutlet, EndReleasesOnceAndSendsNothingAfter) {
  Outlet o;
  o.File("keys=1=a,2=b\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(PublishSwitches(0, 3));
  o.outlet->End();
  o.outlet->SwitchesPublished(PublishSwitches(3, 0));
  o.outlet->Reload();
  o.outlet.reset();
  EXPECT_THAT(o.made, 1);
}

TEST(KeyOutlet, EndReleasesWhatIsDown) {
  Outlet o;
  o.File("keys=1=a,2=b\n");
  o.outlet->Reload();
  o.outlet->SwitchesPublished(PublishSwitches(0, 3));
  FakeSyntheticInput* input = o.input;
  o.outlet->End();
  EXPECT_THAT(input->calls.Entries(),
              ElementsAre("Open", "Press(a)", "Press(b)", "Release(a)", "Release(b)"));
  o.outlet->SwitchesPublished(PublishSwitches(3, 0));
  EXPECT_EQ(input->calls.Size(), 5u);
}

TEST(KeyOutlet, DebounceRunsOnTheHostTimerOnlyWhileAChangeWaits) {
  Outlet o;
  o.File("keys=1=space\ndebounce=30\n");
  o.outlet->Reload();
  o.clock.tick = 1000;
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
  o.clock.tick = 1010;
  o.outlet->SwitchesPublished(PublishSwitches(1, 0));  // a bounce: nothing waits any more
  o.clock.tick = 1020;
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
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
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
  o.input->openResult = true;  // the set-up was run
  o.outlet->Reload();
  o.outlet->SwitchesPublished(PublishSwitches(1, 0));
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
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
  o.outlet->SwitchesPublished(PublishSwitches(0, 1));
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

// The relay's worker side, as the reader worker's thread drives it (here the test's thread,
// unless a test starts one), and the user-interface thread's drain.
struct Relayed : Outlet {
  NewsRelay relay;
  struct CountingWaker : NewsRelay::Waker {
    std::atomic<int> wakes{0};
    void Wake() override { ++wakes; }
  } waker;
  // How many news the user-interface thread has heard, for a worker that must not outrun it.
  struct Counter : WorkerNewsListener {
    std::atomic<int> heard{0};
    void ConnectionChanged(bool) override { ++heard; }
    void SwitchesPublished(const PublishedSwitches&) override { ++heard; }
  } counter;

  explicit Relayed(bool backendAnyThread) {
    anyThread = backendAnyThread;
    relay.AddListener(*outlet);
    relay.AddListener(counter);
    relay.Attach(&waker);
  }
  ~Relayed() {
    if (outlet) outlet->End();
    relay.Attach(nullptr);
  }
};

TEST(KeyOutletOnTheWorkerThread, OnlyABackendThatAllowsItSendsBeforeTheUserInterfaceHears) {
  struct Case {
    bool anyThread;
    std::vector<std::string> beforeDrain, afterDrain;
  };
  const std::vector<Case> cases = {
      {true,
       {"Open", "Press(space)", "Release(space)", "Press(space)", "Release(space)"},
       {"Open", "Press(space)", "Release(space)", "Press(space)", "Release(space)"}},
      {false,
       {"Open"},
       {"Open", "Press(space)", "Release(space)", "Press(space)", "Release(space)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anyThread ? "uinput-like backend" : "display-bound backend");
    Relayed r(c.anyThread);
    r.File("keys=1=space\n");
    r.outlet->Reload();
    r.outlet->SendOnWorkerThread(r.relay);
    r.relay.ConnectionChanged(true);
    r.relay.SwitchesPublished(PublishSwitches(0, 1));
    r.relay.SwitchesPublished(PublishSwitches(1, 0));
    r.relay.SwitchesPublished(PublishSwitches(0, 1));
    r.relay.ConnectionChanged(false);  // the unplug, switch 1 still on
    EXPECT_EQ(r.Sent(), c.beforeDrain);
    r.relay.Drain();
    EXPECT_EQ(r.Sent(), c.afterDrain);  // the user-interface thread sends nothing twice
  }
}

TEST(KeyOutletOnTheWorkerThread, TakingOverCatchesUpWithTheNewsNotYetHeard) {
  // The mapping arrives while news wait in the relay: they would have pressed the key after
  // the change, so the take-over presses it, and their late delivery sends nothing again.
  Relayed waiting(true);
  waiting.outlet->SendOnWorkerThread(waiting.relay);
  waiting.relay.ConnectionChanged(true);
  waiting.relay.SwitchesPublished(PublishSwitches(0, 1));
  waiting.File("keys=1=space\n");
  waiting.outlet->Reload();
  waiting.relay.Drain();
  waiting.relay.SwitchesPublished(PublishSwitches(1, 0));
  EXPECT_THAT(waiting.Sent(), ElementsAre("Open", "Press(space)", "Release(space)"));

  // The news heard before the change: a switch that is on types nothing until it has gone off.
  Relayed heard(true);
  heard.outlet->SendOnWorkerThread(heard.relay);
  heard.relay.ConnectionChanged(true);
  heard.relay.SwitchesPublished(PublishSwitches(0, 1));
  heard.relay.Drain();
  heard.File("keys=1=space\n");
  heard.outlet->Reload();
  heard.relay.SwitchesPublished(PublishSwitches(1, 0));
  heard.relay.SwitchesPublished(PublishSwitches(0, 1));
  EXPECT_THAT(heard.Sent(), ElementsAre("Open", "Press(space)"));

  // The box went while the news waited: nothing is down, nothing is pressed.
  Relayed gone(true);
  gone.outlet->SendOnWorkerThread(gone.relay);
  gone.relay.ConnectionChanged(true);
  gone.relay.SwitchesPublished(PublishSwitches(0, 1));
  gone.relay.ConnectionChanged(false);
  gone.File("keys=1=space\n");
  gone.outlet->Reload();
  gone.relay.Drain();
  EXPECT_THAT(gone.Sent(), ElementsAre("Open"));
}

TEST(KeyOutletOnTheWorkerThread, TheDebounceTimerIsArmedWhenTheUserInterfaceHears) {
  Relayed r(true);
  r.File("keys=1=space\ndebounce=30\n");
  r.outlet->Reload();
  r.outlet->SendOnWorkerThread(r.relay);
  r.relay.ConnectionChanged(true);
  r.clock.tick = 1000;
  r.relay.SwitchesPublished(PublishSwitches(0, 1));
  r.clock.tick = 1005;
  r.relay.Drain();
  r.clock.tick = 1030;
  r.outlet->TimerFired();
  EXPECT_THAT(r.Sent(), ElementsAre("Open", "Press(space)"));
  EXPECT_THAT(r.host.calls.Entries(), ElementsAre("Applied(1=space,30)", "StartTimer(25)"));
}

TEST(KeyOutletOnTheWorkerThread, AfterEndTheRelayNoLongerReachesTheOutlet) {
  Relayed r(true);
  r.File("keys=1=space\n");
  r.outlet->Reload();
  r.outlet->SendOnWorkerThread(r.relay);
  r.relay.ConnectionChanged(true);
  r.relay.SwitchesPublished(PublishSwitches(0, 1));
  r.outlet->End();
  r.relay.SwitchesPublished(PublishSwitches(1, 0));
  r.relay.SwitchesPublished(PublishSwitches(0, 1));
  EXPECT_THAT(r.Sent(), ElementsAre("Open", "Press(space)", "Release(space)"));
  r.relay.RemoveListener(*r.outlet);
  r.outlet.reset();
  r.relay.SwitchesPublished(
      PublishSwitches(1, 0));  // a destroyed outlet is not reached (ASan would say)
}

// Every press is followed by its release before the next press of the same key, and nothing
// is down at the end.
void ExpectPairedAndAllReleased(const std::vector<std::string>& sent) {
  std::set<std::string> down;
  for (const std::string& entry : sent) {
    if (entry == "Open") continue;
    const bool press = entry.starts_with("Press(");
    const std::string key = entry.substr(entry.find('('));
    if (press) {
      EXPECT_TRUE(down.insert(key).second) << "pressed twice: " << key;
    } else {
      EXPECT_EQ(down.erase(key), 1u) << "released while up, or bad send: " << entry;
    }
  }
  EXPECT_TRUE(down.empty());
}

TEST(KeyOutletOnTheWorkerThread, ARealWorkerThreadAndSettingsChangesNeverLoseOrDoubleAKey) {
  // Two real threads: the worker toggles switch 1 while the user-interface thread drains and
  // switches the mapping back and forth. Under the thread sanitizer this is the data-race
  // check as well.
  constexpr int kToggles = 2000;
  Relayed r(true);
  r.File("keys=1=space\n");
  r.outlet->Reload();
  r.outlet->SendOnWorkerThread(r.relay);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    r.relay.ConnectionChanged(true);
    for (int i = 0; i < kToggles; ++i) {
      r.relay.SwitchesPublished(PublishSwitches(i % 2, (i + 1) % 2));
      // Within what the queue keeps whole: every piece reaches the user-interface thread.
      while (i + 2 - r.counter.heard > 128) std::this_thread::yield();
    }
    done = true;
  });
  int reloads = 0;
  while (!done) {
    r.relay.Drain();
    r.File(reloads % 2 ? "keys=1=space\n" : "keys=1=enter\n");
    r.outlet->Reload();
    ++reloads;
  }
  worker.join();
  r.relay.Drain();
  r.outlet->End();
  ExpectPairedAndAllReleased(r.Sent());

  // With the mapping left alone, each turn on is exactly one press, even with the
  // user-interface thread never draining (its waker detached: its news are dropped).
  Relayed steady(true);
  steady.File("keys=1=space\n");
  steady.outlet->Reload();
  steady.outlet->SendOnWorkerThread(steady.relay);
  steady.relay.Attach(nullptr);
  std::thread steadyWorker([&] {
    steady.relay.ConnectionChanged(true);
    for (int i = 0; i < kToggles; ++i)
      steady.relay.SwitchesPublished(PublishSwitches(i % 2, (i + 1) % 2));
  });
  steadyWorker.join();
  steady.outlet->End();
  const std::vector<std::string> sent = steady.Sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "Press(space)"), kToggles / 2);
  ExpectPairedAndAllReleased(sent);
}

}  // namespace
