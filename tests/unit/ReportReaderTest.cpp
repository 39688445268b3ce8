// One step of the read loop: what a report publishes, in which order, and what the result of
// each kind of read is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/ReportReader.h"
#include "publish/CompanionNotifier.h"
#include "publish/SharedBlock.h"
#include "tests/support/Fakes.h"

namespace {

using Read = FakeWinUsbCalls::Read;
using Status = WinUsbCalls::ReadStatus;
using Outcome = DevicePort::ReadOutcome;

constexpr CompanionWindows::WindowRef kCompanion = 0x5150;
constexpr std::uint8_t kPreviousBits = 0x01;  // switch 0 was on before the read
constexpr std::uint8_t kUntouched = FakeSharedMemory::kUntouched;

// The port open on interrupt-IN 0x81 of `reportLength` bytes and, unless told otherwise, a
// mapped block whose switch byte is kUntouched (so any write shows) and a previous switch byte
// of kPreviousBits.
void OpenLink(TestContext& t, std::uint16_t reportLength, bool mapBlock = true) {
  t.device.pipes = {{3, 0x81, reportLength}};
  ASSERT_TRUE(t.port.Open(ProfileOf(t.state.variant).deviceInterfaceGuid).opened);
  if (mapBlock) {
    ASSERT_TRUE(PrepareSharedBlock(t.ctx));
    t.sharedMemory.block[1] = kUntouched;
  }
  t.state.switchBits.store(kPreviousBits);
  t.companion.window = kCompanion;
}

struct ReadCase {
  const char* name;
  Read read;
  std::uint16_t reportLength = 8;
  ProductVariant variant = ProductVariant::Dravmino;
  bool blockMapped = true;
  Outcome result = Outcome::kReport;
  std::optional<std::uint8_t> published{};  // the switch byte that reached block and state
  std::uint32_t requested = 8;
  std::vector<std::u16string> texts{};
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReads[] = {
    {.name = "FourByteReport", .read = {.bytes = {0, 0, 0x05, 0}}, .published = 0x05},
    {.name = "HighBitsPassUnchanged",
     .read = {.bytes = {9, 9, 0xE1, 9, 9, 9, 9, 9}},
     .published = 0xE1},
    {.name = "ThreeBytesCarryTheSwitchByte", .read = {.bytes = {0, 0, 0x10}}, .published = 0x10},
    {.name = "TwoBytesPublishNothing", .read = {.bytes = {0xAA, 0x1F}}},
    {.name = "OneBytePublishesNothing", .read = {.bytes = {0x1F}}},
    {.name = "EmptyReadPublishesNothing", .read = {.bytes = {}}},
    {.name = "PendingGoesOnWithoutText",
     .read = {.bytes = {}, .status = Status::kPending, .errorText = u"Overlapped I/O."}},
    {.name = "FailedReadTracesOnceAndStops",
     .read = {.bytes = {}, .status = Status::kFailed, .errorText = u"The device is gone."},
     .result = Outcome::kFailed,
     .texts = {u"The device is gone."}},
    {.name = "FailedReadStillPublishesWhatArrived",
     .read = {.bytes = {0, 0, 0x04, 0}, .status = Status::kFailed, .errorText = u"Cut off."},
     .result = Outcome::kFailed,
     .published = 0x04,
     .texts = {u"Cut off."}},
    {.name = "BlockNotMappedDropsTheReport",
     .read = {.bytes = {0, 0, 0x1F, 0}},
     .blockMapped = false},
    {.name = "KorvelanixPublishesWithoutCompanion",
     .read = {.bytes = {0, 0, 0x1E, 0}},
     .variant = ProductVariant::Korvelanix,
     .published = 0x1E},
    // Any packet size is read whole, up to the largest interrupt packet USB allows.
    {.name = "ReportLength64AsksFor64",
     .read = {.bytes = std::vector<std::uint8_t>(64, 0x03)},
     .reportLength = 64,
     .published = 0x03,
     .requested = 64},
    {.name = "ReportLength1024AsksFor1024",
     .read = {.bytes = std::vector<std::uint8_t>(1024, 0x02)},
     .reportLength = 1024,
     .published = 0x02,
     .requested = 1024},
    {.name = "ReportLengthAbove1024AsksFor1024",
     .read = {.bytes = std::vector<std::uint8_t>(2047, 0x06)},
     .reportLength = 2047,
     .published = 0x06,
     .requested = 1024},
    // The system claims more bytes than were asked for: only the asked-for bytes count, and
    // with two of them there is no switch byte.
    {.name = "ClaimedBytesBeyondTheRequestAreIgnored",
     .read = {.bytes = {0, 0, 0x1F, 0, 0, 0, 0, 0}},
     .reportLength = 2,
     .requested = 2},
    // A link without an interrupt-IN pipe asks for its (zero) report length.
    {.name = "ZeroReportLengthAsksForNothing",
     .read = {.bytes = {0, 0, 0x1F}},
     .reportLength = 0,
     .requested = 0},
};

class ReadOne : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadOne, PublishesAndAnswers) {
  const ReadCase& c = GetParam();
  TestContext t(c.variant);
  OpenLink(t, c.reportLength, c.blockMapped);
  t.device.Push(c.read);

  EXPECT_EQ(ReadSwitchReport(t.ctx, c.reportLength), c.result);

  EXPECT_EQ(t.device.calls.Count("ReadPipe(4,129,"), 1);
  EXPECT_EQ(t.device.ReadLengths(), std::vector<std::uint32_t>{c.requested});
  EXPECT_EQ(t.debug.Texts(), c.texts);

  const bool notifies = c.variant == ProductVariant::Dravmino;
  if (c.published) {
    EXPECT_EQ(t.sharedMemory.Byte(1), *c.published);
    EXPECT_EQ(t.state.switchBits.load(), *c.published);
    // The companion hears of every switch that changed against the previous byte.
    std::vector<std::string> expected;
    const std::uint8_t changed = (*c.published ^ kPreviousBits) & 0x1F;
    for (unsigned i = 0; i < 5 && notifies; ++i) {
      if (changed & (1u << i)) {
        const std::uint32_t message = (kPreviousBits >> i) & 1u ? kMsgSwitchOff : kMsgSwitchOn;
        expected.push_back("Post(" + std::to_string(kCompanion) + "," + std::to_string(message) +
                           "," + std::to_string(i) + ",0)");
      }
    }
    std::vector<std::string> posts;
    for (const auto& e : t.companion.calls.Entries()) {
      if (e.starts_with("Post(")) posts.push_back(e);
    }
    EXPECT_EQ(posts, expected);
    if (!notifies) {
      EXPECT_TRUE(t.companion.calls.Entries().empty());
    }
  } else {
    if (c.blockMapped) {
      EXPECT_EQ(t.sharedMemory.Byte(1), kUntouched);
    }
    EXPECT_EQ(t.state.switchBits.load(), kPreviousBits);
    EXPECT_TRUE(t.companion.calls.Entries().empty());
  }
  // The connected byte is the attempt's, never the report step's.
  if (c.blockMapped) {
    EXPECT_EQ(t.sharedMemory.Byte(0), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ReportReader, ReadOne, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(ReportReader, BlockIsWrittenBeforeTheNotifierAndStateAfterIt) {
  TestContext t;
  OpenLink(t, 8);
  struct AtPost {
    std::uint8_t blockByte;
    std::uint8_t stateBits;
  };
  std::vector<AtPost> seen;
  t.companion.onPost = [&](const FakeCompanionWindows::Posted&) {
    seen.push_back({t.sharedMemory.Byte(1), t.state.switchBits.load()});
  };
  t.device.PushReport({0, 0, 0x06, 0});  // switches 1 and 2 on, 0 off: three posts

  ASSERT_EQ(ReadSwitchReport(t.ctx, 8), Outcome::kReport);

  ASSERT_EQ(seen.size(), 3u);
  for (const AtPost& s : seen) {
    EXPECT_EQ(s.blockByte, 0x06) << "the block must show the new byte before the notifier runs";
    EXPECT_EQ(s.stateBits, kPreviousBits) << "the notifier must compare with the previous byte";
  }
  EXPECT_EQ(t.state.switchBits.load(), 0x06);
}

TEST(ReportReader, RepeatedByteIsWrittenAgainButNotPostedAgain) {
  TestContext t;
  OpenLink(t, 8);
  t.device.PushReport({0, 0, 0x03});
  t.device.PushReport({0, 0, 0x03});

  ASSERT_EQ(ReadSwitchReport(t.ctx, 8), Outcome::kReport);
  const std::size_t postsAfterFirst = t.companion.Posts().size();
  EXPECT_EQ(postsAfterFirst, 1u);  // switch 1 came on
  t.sharedMemory.block[1] = kUntouched;

  ASSERT_EQ(ReadSwitchReport(t.ctx, 8), Outcome::kReport);
  EXPECT_EQ(t.sharedMemory.Byte(1), 0x03);
  EXPECT_EQ(t.state.switchBits.load(), 0x03);
  EXPECT_EQ(t.companion.Posts().size(), postsAfterFirst);
}

TEST(ReportReader, PendingThenReportThenFailureAsOneLoop) {
  TestContext t;
  OpenLink(t, 8);
  t.device.Push({.bytes = {}, .status = Status::kPending, .errorText = u"Pending."});
  t.device.PushReport({0, 0, 0x08});
  t.device.Push({.bytes = {}, .status = Status::kFailed, .errorText = u"Gone."});

  std::vector<Outcome> results;
  for (int i = 0; i < 3; ++i) results.push_back(ReadSwitchReport(t.ctx, 8));

  EXPECT_EQ(results, (std::vector<Outcome>{Outcome::kReport, Outcome::kReport, Outcome::kFailed}));
  EXPECT_EQ(t.debug.Texts(), std::vector<std::u16string>{u"Gone."});
  EXPECT_EQ(t.state.switchBits.load(), 0x08);
  EXPECT_EQ(t.sharedMemory.Byte(1), 0x08);
}

}  // namespace
