// Which of the worker's news wake the sleeping refresh (its descriptor becomes readable), and
// that every piece reaches the next observer all the same.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "platform/linux/ui/RefreshWake.h"

namespace {

// Each call becomes one string, in order of arrival, so a missing, extra or swapped call shows up
// when the test compares the list as a whole.
class Recorder : public StateObserver {
 public:
  void ConnectionChanged(bool connected) override {
    calls.push_back("connection " + std::to_string(connected));
  }
  void SwitchesPublished(std::uint8_t previous, std::uint8_t bits) override {
    calls.push_back("switches " + std::to_string(previous) + ">" + std::to_string(bits));
  }
  void AttemptEnded(bool connected, DeviceProblem problem) override {
    // The problem is written as its enum number, so the expected strings rest on those values:
    // kNotFound gives "ended 0 1" and kBusy "ended 0 3".
    calls.push_back("ended " + std::to_string(connected) + " " +
                    std::to_string(static_cast<int>(problem)));
  }
  std::vector<std::string> calls;
};

// Whether news wait (the descriptor is readable now); takes them.
bool Woken() {
  RefreshWake& wake = RefreshWake::Instance();
  pollfd p{wake.Descriptor(), POLLIN, 0};
  // A timeout of 0 makes poll return at once, so a step that does not wake costs no waiting.
  const bool readable = poll(&p, 1, 0) == 1;
  // Taken after the look, so that news left by one step cannot make the next seem to wake.
  wake.Take();
  return readable;
}

TEST(RefreshWake, WakesForChangesAndForTheEndItWasAskedFor) {
  RefreshWake& wake = RefreshWake::Instance();
  ASSERT_GE(wake.Descriptor(), 0);
  Recorder next;
  wake.SetNext(&next);
  // Drops whatever the shared instance held before the first step.
  Woken();

  struct Step {
    const char* what;
    void (*tell)(RefreshWake&);
    bool wakes;
  };
  // The order matters, since a step is judged against what earlier ones told: the second kNotFound
  // is silent only because the first was the same.
  const Step steps[] = {
      {"first end", [](RefreshWake& w) { w.AttemptEnded(false, DeviceProblem::kNotFound); }, true},
      {"same end", [](RefreshWake& w) { w.AttemptEnded(false, DeviceProblem::kNotFound); }, false},
      {"other problem", [](RefreshWake& w) { w.AttemptEnded(false, DeviceProblem::kBusy); }, true},
      {"asked for",
       [](RefreshWake& w) {
         // The request covers one end: this repeated kBusy wakes, the identical one after it does
         // not.
         w.WantAttemptEnd();
         w.AttemptEnded(false, DeviceProblem::kBusy);
       },
       true},
      {"asked once only", [](RefreshWake& w) { w.AttemptEnded(false, DeviceProblem::kBusy); },
       false},
      {"connected", [](RefreshWake& w) { w.ConnectionChanged(true); }, true},
      {"switch change", [](RefreshWake& w) { w.SwitchesPublished(0, 4); }, false},
      {"same switches", [](RefreshWake& w) { w.SwitchesPublished(4, 4); }, false},
      {"connection over", [](RefreshWake& w) { w.ConnectionChanged(false); }, true},
      {"ends connected", [](RefreshWake& w) { w.AttemptEnded(true, DeviceProblem::kNone); }, true},
  };
  for (const Step& step : steps) {
    step.tell(wake);
    EXPECT_EQ(Woken(), step.wakes) << step.what;
  }
  // The instance outlives `next`, a local, and must not keep a pointer to it.
  wake.SetNext(nullptr);
  // Ten steps give ten calls, the four silent ones included.
  const std::vector<std::string> passed = {
      "ended 0 1",    "ended 0 1",    "ended 0 3",    "ended 0 3",    "ended 0 3",
      "connection 1", "switches 0>4", "switches 4>4", "connection 0", "ended 1 0",
  };
  EXPECT_EQ(next.calls, passed);
}

}  // namespace
