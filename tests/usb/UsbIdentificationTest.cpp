// The pure rules of the identification unit: the kernel's names of ports, which outcomes are
// remembered, the retry delays and what a failed lookup tells the user.
#include "platform/linux/usb/UsbIdentification.h"

#include <gtest/gtest.h>
#include <libusb.h>

namespace {

using namespace std::chrono_literals;

// Runs the identification rules on plain values, so no device is opened and libusb contributes
// only its error codes. Paths are parsed into bus, ports, configuration and interface and then
// written back. Error codes become outcomes; from an outcome and a repeat count follows whether it
// is final, and a list of outcomes is reduced to one problem for the user. This helper builds the
// port paths that the path and name tests share.
PortPath Ports(std::initializer_list<std::uint8_t> numbers) {
  PortPath path;
  // `depth` is both the next free index and the final count. Nothing here checks the bound, so a
  // list must fit the array; the longest one used has seven ports.
  for (std::uint8_t n : numbers) path.numbers[path.depth++] = n;
  return path;
}

TEST(PortNames, AreTheKernelsNames) {
  EXPECT_EQ(PortName(1, Ports({2})), "1-2");
  EXPECT_EQ(PortName(3, Ports({1, 4, 2})), "3-1.4.2");
  // Only the first `depth` numbers count, whatever the rest of the array holds.
  PortPath stale = Ports({1, 4});
  // Index 5 lies beyond the depth of 2, so this leftover must not affect equality.
  stale.numbers[5] = 9;
  EXPECT_EQ(stale, Ports({1, 4}));
  // A path sorts before the paths that extend it. Otherwise the first differing port decides, not
  // the depth: 1.3.9 comes before 1.4.
  EXPECT_LT(Ports({1, 4}), Ports({1, 4, 1}));
  EXPECT_LT(Ports({1, 3, 9}), Ports({1, 4}));
}

struct OutcomeCase {
  const char* name;
  int libusbError;
  AskOutcome outcome;
  // Expected answer of IsDefinite for a count of 1; larger counts matter for stalls and have their
  // own test.
  bool definiteAtFirst;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class Outcomes : public testing::TestWithParam<OutcomeCase> {};

// Only what the device itself said is remembered; every passing failure is asked again.
TEST_P(Outcomes, OnlyDefiniteAnswersAreKept) {
  const OutcomeCase& c = GetParam();
  EXPECT_EQ(OutcomeOfLibusbError(c.libusbError), c.outcome);
  EXPECT_EQ(IsDefinite(c.outcome, 1), c.definiteAtFirst);
}

// I/O errors and overflows count as timeouts, so they are asked again. A vanished device is final
// at once, while a first stall is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    testing::Values(OutcomeCase{"Answered", LIBUSB_SUCCESS, AskOutcome::kAnswered, true},
                    OutcomeCase{"TimedOut", LIBUSB_ERROR_TIMEOUT, AskOutcome::kTimedOut, false},
                    OutcomeCase{"IoError", LIBUSB_ERROR_IO, AskOutcome::kTimedOut, false},
                    OutcomeCase{"Overflow", LIBUSB_ERROR_OVERFLOW, AskOutcome::kTimedOut, false},
                    OutcomeCase{"Stalled", LIBUSB_ERROR_PIPE, AskOutcome::kStalled, false},
                    OutcomeCase{"Refused", LIBUSB_ERROR_ACCESS, AskOutcome::kNoPermission, false},
                    OutcomeCase{"Busy", LIBUSB_ERROR_BUSY, AskOutcome::kBusy, false},
                    OutcomeCase{"NoMemory", LIBUSB_ERROR_NO_MEM, AskOutcome::kNoMemory, false},
                    OutcomeCase{"Gone", LIBUSB_ERROR_NO_DEVICE, AskOutcome::kGone, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Outcomes, RepeatedStallsAreTheDevicesAnswer) {
  // Covers the counts just below the threshold, which must be above 1 because the table expects a
  // first stall not to be final.
  for (unsigned n = 1; n < kStallsBeforeDefinite; ++n) {
    EXPECT_FALSE(IsDefinite(AskOutcome::kStalled, n)) << n;
  }
  EXPECT_TRUE(IsDefinite(AskOutcome::kStalled, kStallsBeforeDefinite));
  // A device that keeps timing out is never written off.
  EXPECT_FALSE(IsDefinite(AskOutcome::kTimedOut, 1000));
}

TEST(RetryDelays, DoubleFromOneSecondUpToTheLongest) {
  // The delay is 2^(n-1) seconds up to 64: 3 failures give 4 s, 6 give 32 s, and from 7 on it
  // stays at 64 s. The counts 40 and ~0u make sure that the doubling neither overflows nor shifts
  // too far.
  const std::pair<unsigned, std::chrono::milliseconds> cases[] = {
      {1, 1s}, {2, 2s}, {3, 4s}, {6, 32s}, {7, 64s}, {8, 64s}, {40, 64s}, {~0u, 64s}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(RetryDelay(failures), delay) << failures;
}

TEST(Problems, TheMostActionableOutcomeWins) {
  using O = AskOutcome;
  using P = DeviceProblem;
  // Permission outranks busy, and busy outranks a timeout, wherever they stand in the list: in the
  // last row the winner is in the middle. With no failure to report, or no outcomes, the device
  // counts as not found.
  const std::pair<std::vector<O>, P> cases[] = {
      {{}, P::kNotFound},
      {{O::kAnswered, O::kGone}, P::kNotFound},
      {{O::kTimedOut}, P::kUnanswered},
      {{O::kStalled}, P::kUnanswered},
      {{O::kNoMemory}, P::kOther},
      {{O::kTimedOut, O::kBusy}, P::kBusy},
      {{O::kBusy, O::kNoPermission, O::kTimedOut}, P::kNoPermission},
  };
  for (const auto& [outcomes, problem] : cases) {
    EXPECT_EQ(ProblemOfOutcomes(outcomes), problem) << outcomes.size();
  }
}

}  // namespace
