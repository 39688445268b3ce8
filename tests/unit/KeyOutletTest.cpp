// Switches as keys in a running program, on fakes and a real key thread: the settings file
// read at start and on a change, the switches heard on the reader's thread through the relay,
// the debounce on the key thread's own deadline, the notice when the backend cannot be opened,
// a key thread that falls behind, and the releases at the end. Under the thread sanitizer
// (the tsan group) these are the data-race checks of the key outlet as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/KeyOutlet.h"
#include "publish/SwitchChanges.h"
#include "tests/support/FakeInput.h"
#include "tests/support/Process.h"

using namespace std::chrono_literals;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class FakeHost : public KeyOutletHost, public Recorder {
 public:
  void LogLine(LogPriority, const std::string& line) override { Record("Log(" + line + ")"); }
  void TellUnavailable(const std::string& whyNot) override { Record("Tell(" + whyNot + ")"); }
  void SettingsApplied(const KeyProfiles& settings) override {
    const KeyProfile& active = settings.Active();
    Record("Applied(" + FormatBindings(active.bindings) + "," +
           std::to_string(active.timings.debounceMs) + ")");
  }
};

// The backend the outlet's factory makes, with the thread of each of its calls and of its end.
class ThreadedInput : public FakeSyntheticInput {
 public:
  explicit ThreadedInput(std::set<std::thread::id>& threads, std::mutex& mutex)
      : m_threads(threads), m_mutex(mutex) {
    Note();
  }
  ~ThreadedInput() override { Note(); }
  bool Open(std::string& whyNot) override {
    Note();
    return FakeSyntheticInput::Open(whyNot);
  }
  bool Send(InputKey key, bool down) override {
    Note();
    return FakeSyntheticInput::Send(key, down);
  }

 private:
  void Note() {
    std::lock_guard lock(m_mutex);
    m_threads.insert(std::this_thread::get_id());
  }
  std::set<std::thread::id>& m_threads;
  std::mutex& m_mutex;
};

// An outlet heard through a relay, the test's thread standing in for the reader's.
struct Outlet {
  FakeKeySettingsStore store;
  FakeClock clock;
  FakeDebugOutput log;
  FakeHost host;
  NewsRelay relay;
  TestWakeSignal* wake = nullptr;              // owned by the outlet
  std::atomic<ThreadedInput*> input{nullptr};  // while the key thread has it
  std::atomic<int> made{0};
  bool openResult = true;
  std::function<void(const std::string&)> onSend;  // set before the backend is made
  CallLog sent;                                    // the backend's calls, kept after its end
  std::mutex threadsMutex;
  std::set<std::thread::id> backendThreads;
  std::unique_ptr<KeyOutlet> outlet;

  Outlet() {
    auto signal = std::make_unique<TestWakeSignal>();
    wake = signal.get();
    outlet = std::make_unique<KeyOutlet>(
        store,
        [this] {
          ++made;
          auto backend = std::make_unique<ThreadedInput>(backendThreads, threadsMutex);
          backend->openResult = openResult;
          backend->openWhyNot = "/dev/uinput is closed to this user";
          backend->journal = &sent;
          backend->onCall = onSend;
          input = backend.get();
          return backend;
        },
        clock, log, std::move(signal), host);
    outlet->HearFrom(relay);
    relay.ConnectionChanged(true);  // the box is there
  }
  ~Outlet() {
    if (outlet) outlet->End();
  }
  void File(const std::string& text) {
    store.present = true;
    store.text = text;
  }
  // A new file, taken by the key thread before the switches move again.
  void Reload(const std::string& text) {
    File(text);
    outlet->Reload();
    Settle();
  }
  void Switches(std::uint8_t bits) {
    relay.SwitchesPublished(PublishSwitches(previous, bits));
    previous = bits;
  }
  std::uint8_t previous = 0;
  // The key thread has taken everything handed to it.
  void Settle() { EXPECT_TRUE(wake->WaitUntilAsleep()); }
  std::vector<std::string> Sent() { return sent.Entries(); }
  bool WaitForSent(std::size_t count) {
    return WaitUntil([&] { return Sent().size() >= count; }, 5s);
  }
};

TEST(KeyOutlet, WithoutSettingsNoBackendIsEverMade) {
  for (const char* file : {"", "keys=off\ndebounce=0\n"}) {
    SCOPED_TRACE(file);
    Outlet o;
    if (*file) o.File(file);
    o.outlet->Reload();
    o.Switches(1);
    o.Switches(0);
    o.relay.ConnectionChanged(false);
    o.Settle();
    o.outlet->End();
    EXPECT_EQ(o.made, 0);
    EXPECT_THAT(o.host.calls.Entries(), IsEmpty());
  }
}

TEST(KeyOutlet, TheFileDrivesTheKeysAndItsChangeReleasesThem) {
  Outlet o;
  o.Reload("keys=1=space\n");
  o.Switches(1);
  ASSERT_TRUE(o.WaitForSent(2));
  o.Reload("keys=1=enter\n");
  o.Switches(0);
  o.Switches(1);
  o.relay.ConnectionChanged(false);  // the unplug
  ASSERT_TRUE(o.WaitForSent(5));
  o.outlet->End();
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(space)", "Release(space)", "Press(enter)",
                                    "Release(enter)"));
  EXPECT_THAT(o.host.calls.Entries(), ElementsAre("Applied(1=space,0)", "Applied(1=enter,0)"));
}

TEST(KeyOutlet, ASwitchOnAtAChangeTypesNothingUntilItHasGoneOff) {
  // Switch 1 went on before there was a mapping, and is still on when it comes.
  Outlet o;
  o.outlet->Reload();
  o.Switches(1);
  o.Settle();
  o.Reload("keys=1=space,5=z\n");
  o.Switches(0x11);  // switch 5 as a marker: everything before it has been taken
  ASSERT_TRUE(o.WaitForSent(2));
  o.Switches(0x10);
  o.Switches(0x11);
  ASSERT_TRUE(o.WaitForSent(3));
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(z)", "Press(space)"));
}

TEST(KeyOutlet, EndReleasesWhatIsDownAndSendsNothingAfter) {
  Outlet o;
  o.Reload("keys=1=a,2=b\n");
  o.Switches(3);
  ASSERT_TRUE(o.WaitForSent(3));
  o.outlet->End();
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(a)", "Press(b)", "Release(a)", "Release(b)"));
  o.Switches(0);
  o.Switches(3);
  o.outlet->Reload();
  EXPECT_EQ(o.Sent().size(), 5u);
  EXPECT_EQ(o.made, 1);
}

TEST(KeyOutlet, TheDebounceRunsOnTheKeyThreadsOwnDeadline) {
  Outlet o;
  o.Reload("keys=1=space\ndebounce=30\n");
  o.clock.tick = 1000;
  o.Switches(1);
  o.clock.tick = 1010;
  o.Switches(0);  // a bounce: nothing goes out
  o.clock.tick = 1020;
  o.Switches(1);
  o.Settle();
  EXPECT_THAT(o.Sent(), ElementsAre("Open"));
  o.clock.tick = 1050;  // the key thread's deadline of 30 ms comes without a wake-up
  ASSERT_TRUE(o.WaitForSent(2));
  o.Settle();
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(space)"));
}

TEST(KeyOutlet, StopDuringADebounceSendsNothingMore) {
  Outlet o;
  o.Reload("keys=1=space\ndebounce=1000\n");
  o.clock.tick = 1000;
  o.Switches(1);
  o.Settle();  // the key thread waits for the debounce's deadline
  o.outlet->End();
  o.clock.tick = 5000;
  EXPECT_THAT(o.Sent(), ElementsAre("Open"));
}

TEST(KeyOutlet, ABackendThatCannotOpenIsToldOnceAndTriedAgainOnEachReload) {
  Outlet o;
  o.openResult = false;
  o.Reload("keys=1=space\n");
  o.outlet->Reload();  // the same reason: tried, not told again
  o.Settle();
  o.Switches(1);
  o.Settle();
  o.input.load()->openResult = true;  // the set-up was run
  o.outlet->Reload();
  o.Settle();
  o.Switches(0);
  o.Switches(1);
  ASSERT_TRUE(o.WaitForSent(4));
  // Applied on the user-interface thread, told on the key thread: in either order.
  EXPECT_THAT(o.host.calls.Entries(),
              UnorderedElementsAre("Applied(1=space,0)", "Log(/dev/uinput is closed to this user)",
                                   "Tell(/dev/uinput is closed to this user)"));
  EXPECT_EQ(o.made, 1);
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Open", "Open", "Press(space)"));
}

TEST(KeyOutlet, ABadFileIsLoggedInOneLineAndTypesNothing) {
  Outlet o;
  o.Reload("keys=1=space,7=a\ncolour=red\n");
  o.Switches(1);
  o.Settle();
  EXPECT_EQ(o.made, 0);
  EXPECT_THAT(
      o.host.calls.Entries(),
      ElementsAre(
          "Log(/home/user/.config/korvelanix-keys.conf, line 1: '7' is no switch: "
          "the switches are 1 to 5; no switch of 'default' does anything (2 problems in all))"));
}

TEST(KeyOutlet, TheNoticeNamesTheProductAndSaysWhy) {
  const DesktopNoticeText text =
      KeysUnavailableNotice(ProductVariant::Korvelanix, u"run 'sudo korvelanix --setup --keys'");
  EXPECT_EQ(text.title, ProfileOf(ProductVariant::Korvelanix).displayName);
  EXPECT_TRUE(text.body.ends_with(u"run 'sudo korvelanix --setup --keys'"));
}

// Holds the key thread inside its next send until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, inside = false;
  void Pass() {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    inside = false;
  }
  bool WaitInside() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [this] { return inside; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
};

TEST(KeyOutlet, AKeyThreadThatFellBehindConvergesInsteadOfReplaying) {
  struct Case {
    const char* name;
    int toggles;             // switch 2 on and off while the key thread is held
    std::uint32_t heldMs;    // how long, by the clock
    std::uint8_t finalBits;  // then the switches as they stay
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      // More changes than the ring holds.
      {"overflow", 500, 0, 0x02, {"Release(a)", "Press(b)"}},
      {"overflow, back as before", 501, 0, 0x01, {}},
      // Few changes, but older than kStaleMs when taken.
      {"stale", 3, KeyOutlet::kStaleMs + 50, 0x02, {"Release(a)", "Press(b)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outlet o;
    Gate gate;
    gate.held = true;
    o.onSend = [&gate](const std::string& entry) {
      if (entry == "Press(a)") gate.Pass();
    };
    o.Reload("keys=1=a,2=b\n");
    o.clock.tick = 1000;
    o.Switches(1);  // Press(a): held in the send
    ASSERT_TRUE(gate.WaitInside());
    for (int i = 0; i < c.toggles; ++i) o.Switches(i % 2 == 0 ? 0x03 : 0x01);
    o.Switches(c.finalBits);
    o.clock.tick = 1000 + c.heldMs;
    gate.Open();
    o.Settle();
    std::vector<std::string> expected = {"Open", "Press(a)"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(o.Sent(), expected);
  }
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

TEST(KeyOutlet, SettingsThatChangeWhileTheSwitchesMoveNeverLoseOrDoubleAKey) {
  // A real reader's thread toggles switch 1 while the user-interface thread switches the
  // mapping back and forth.
  constexpr int kToggles = 2000;
  Outlet o;
  o.Reload("keys=1=space\n");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < kToggles; ++i)
      o.relay.SwitchesPublished(PublishSwitches(i % 2, (i + 1) % 2));
    done = true;
  });
  for (int reloads = 0; !done; ++reloads) {
    o.File(reloads % 2 ? "keys=1=space\n" : "keys=1=enter\n");
    o.outlet->Reload();
  }
  reader.join();
  o.outlet->End();
  ExpectPairedAndAllReleased(o.Sent());

  // With the mapping left alone, each turn on is one press.
  Outlet steady;
  steady.Reload("keys=1=space\n");
  std::thread steadyReader([&] {
    steady.relay.ConnectionChanged(true);
    for (int i = 0; i < kToggles; ++i) {
      steady.relay.SwitchesPublished(PublishSwitches(i % 2, (i + 1) % 2));
      // No faster than the key thread: this case is about order, not about falling behind.
      if (i % 32 == 31) {
        ASSERT_TRUE(WaitUntil([&] { return steady.Sent().size() > 0u + i; }, 5s));
      }
    }
  });
  steadyReader.join();
  ASSERT_TRUE(steady.WaitForSent(kToggles + 1));
  steady.outlet->End();
  const std::vector<std::string> sent = steady.Sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "Press(space)"), kToggles / 2);
  ExpectPairedAndAllReleased(sent);
}

// At its end the outlet is no longer reached, and its backend was made, used and destroyed on
// the key thread alone.
TEST(KeyOutlet, TheBackendLivesOnTheKeyThreadAloneAndTheEndIsFinal) {
  Outlet o;
  o.Reload("keys=1=space\n");
  o.Switches(1);
  ASSERT_TRUE(o.WaitForSent(2));
  o.outlet.reset();
  o.Switches(0);  // a destroyed outlet is not reached (ASan would say)
  EXPECT_THAT(o.Sent(), ElementsAre("Open", "Press(space)", "Release(space)"));
  std::lock_guard lock(o.threadsMutex);
  ASSERT_EQ(o.backendThreads.size(), 1u);
  EXPECT_NE(*o.backendThreads.begin(), std::this_thread::get_id());
}

}  // namespace
