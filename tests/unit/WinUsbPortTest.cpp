// The Windows port's call order on a fake of its calls: pipe classification, every failing step
// with what it releases and traces, the device path limit, the release of an open link, and
// the reads (a pending read goes on, a cancel ends a waiting read).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Fakes.h"

namespace {

using Pipe = WinUsbCalls::PipeInfo;
using Step = FakeWinUsbCalls::Step;
using ReadStatus = WinUsbCalls::ReadStatus;
using Outcome = DevicePort::ReadOutcome;

constexpr Guid kGuid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
// reportLength left by an earlier open; an open that finds no interrupt-IN pipe keeps it.
constexpr std::uint16_t kEarlierReportLength = 77;

constexpr std::uint8_t kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3;

// A port that an earlier open left with kEarlierReportLength, closed again.
struct PortAfterAnOpen {
  PortAfterAnOpen() {
    calls.pipes = {{kInterrupt, 0x85, kEarlierReportLength}};
    port.Open(kGuid);
    port.Close();
    calls.pipes = {};
    calls.calls.Clear();
  }
  FakeWinUsbCalls calls;
  WinUsbPort port{calls};
};

struct LayoutCase {
  const char* name;
  std::vector<Pipe> pipes;
  Step failAt = Step::kNone;
  unsigned failPipeIndex = 0;
  // Expected link fields.
  std::uint8_t interruptPipeId = 0;
  std::uint16_t reportLength = kEarlierReportLength;
  int pipesQueried = 0;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayouts[] = {
    {.name = "NoEndpoints", .pipes = {}},
    {.name = "InterruptInThenBulkOut",
     .pipes = {{kInterrupt, 0x81, 8}, {kBulk, 0x02, 64}},
     .interruptPipeId = 0x81,
     .reportLength = 8,
     .pipesQueried = 2},
    {.name = "InterruptInThenIsochronousEndsAtIndex1",
     .pipes = {{kInterrupt, 0x81, 8}, {kIsochronous, 0x83, 192}, {kBulk, 0x02, 64}},
     .interruptPipeId = 0x81,
     .reportLength = 8,
     .pipesQueried = 2},
    {.name = "IsochronousThenInterruptInEndsAtIndex0",
     .pipes = {{kIsochronous, 0x83, 192}, {kInterrupt, 0x81, 8}},
     .pipesQueried = 1},
    {.name = "InterruptOutChangesNothing",
     .pipes = {{kInterrupt, 0x81, 8}, {kInterrupt, 0x01, 64}},
     .interruptPipeId = 0x81,
     .reportLength = 8,
     .pipesQueried = 2},
    {.name = "TwoInterruptInTheLaterWins",
     .pipes = {{kInterrupt, 0x81, 8}, {kInterrupt, 0x82, 6}},
     .interruptPipeId = 0x82,
     .reportLength = 6,
     .pipesQueried = 2},
    {.name = "BulkPipesArePassedOver",
     .pipes = {{kBulk, 0x86, 64}, {kBulk, 0x02, 64}, {kBulk, 0x04, 64}},
     .pipesQueried = 3},
    {.name = "DirectionIsBit7Alone",
     .pipes = {{kInterrupt, 0xFF, 12}, {kInterrupt, 0x7F, 64}},
     .interruptPipeId = 0xFF,
     .reportLength = 12,
     .pipesQueried = 2},
    {.name = "ControlPipeEndsTheClassification",
     .pipes = {{kBulk, 0x82, 64}, {kControl, 0x00, 64}, {kInterrupt, 0x81, 8}},
     .pipesQueried = 2},
    {.name = "QueryPipeFailingAtIndex1KeepsIndex0",
     .pipes = {{kInterrupt, 0x81, 8}, {kBulk, 0x02, 64}, {kBulk, 0x83, 64}},
     .failAt = Step::kQueryPipe,
     .failPipeIndex = 1,
     .interruptPipeId = 0x81,
     .reportLength = 8,
     .pipesQueried = 2},
    {.name = "QueryPipeFailingAtIndex0",
     .pipes = {{kInterrupt, 0x81, 8}},
     .failAt = Step::kQueryPipe,
     .failPipeIndex = 0,
     .pipesQueried = 1},
    {.name = "SpeedQueryFailing",
     .pipes = {{kInterrupt, 0x81, 8}},
     .failAt = Step::kQueryDeviceSpeed},
    {.name = "SettingsQueryFailing",
     .pipes = {{kInterrupt, 0x81, 8}},
     .failAt = Step::kQueryEndpointCount},
};

class PipeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PipeLayout, OpensAndClassifies) {
  const LayoutCase& c = GetParam();
  PortAfterAnOpen t;
  t.calls.pipes = c.pipes;
  t.calls.failAt = c.failAt;
  t.calls.failPipeIndex = c.failPipeIndex;

  const DevicePort::OpenResult result = t.port.Open(kGuid);

  EXPECT_TRUE(result.opened);
  EXPECT_EQ(result.problem, DeviceProblem::kNone);
  EXPECT_EQ(result.reportLength, c.reportLength);
  const WinUsbPort::Link& link = t.port.CurrentLink();
  EXPECT_EQ(link.interfaceHandle, FakeWinUsbCalls::kInterface);
  EXPECT_EQ(link.fileHandle, FakeWinUsbCalls::kFile);
  EXPECT_EQ(link.interruptPipeId, c.interruptPipeId);
  EXPECT_EQ(link.reportLength, c.reportLength);
  EXPECT_EQ(t.calls.calls.Count("QueryPipe("), c.pipesQueried);
  // Pipes are queried in index order, each once.
  for (int i = 0; i < c.pipesQueried; ++i) {
    EXPECT_EQ(t.calls.calls.Count("QueryPipe(4," + std::to_string(i) + ")"), 1) << i;
  }
  // Nothing is released and nothing traced while the link stays open.
  EXPECT_EQ(t.calls.calls.Count("CloseDeviceFile("), 0);
  EXPECT_EQ(t.calls.calls.Count("FreeInterface("), 0);
  EXPECT_FALSE(result.systemText);
}

INSTANTIATE_TEST_SUITE_P(WinUsbPort, PipeLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  Step failAt;
  std::size_t pathLength = 0;  // 0: the fake's default path
  bool systemHasText = true;
  bool tracesText = false;  // one system text, written before the list is released
  bool listTaken = true;
  bool detailTaken = false;
  bool fileOpened = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {.name = "NoList", .failAt = Step::kGetPresentInterfaces, .listTaken = false},
    {.name = "NoPresentInterface", .failAt = Step::kEnumFirstInterface, .tracesText = true},
    {.name = "NoPresentInterfaceAndNoSystemText",
     .failAt = Step::kEnumFirstInterface,
     .systemHasText = false},
    {.name = "DetailSizeZero", .failAt = Step::kQueryDetailSize, .tracesText = true},
    {.name = "AllocationFails", .failAt = Step::kAllocateDetail},
    {.name = "DetailReadFails", .failAt = Step::kReadInterfaceDetail, .detailTaken = true},
    {.name = "PathOf512Chars", .failAt = Step::kNone, .pathLength = 512, .detailTaken = true},
    {.name = "PathOf600Chars", .failAt = Step::kNone, .pathLength = 600, .detailTaken = true},
    {.name = "CreateFileFails", .failAt = Step::kOpenDeviceFile, .detailTaken = true},
    {.name = "InitializeFails",
     .failAt = Step::kInitializeInterface,
     .detailTaken = true,
     .fileOpened = true},
};

class OpenFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailure, ReleasesWhatWasTakenAndHoldsNothing) {
  const FailureCase& c = GetParam();
  PortAfterAnOpen t;
  t.calls.failAt = c.failAt;
  t.calls.failProblem = DeviceProblem::kBusy;
  if (c.pathLength != 0) t.calls.devicePath = std::u16string(c.pathLength, u'p');
  if (!c.systemHasText) t.calls.errorText.reset();
  t.calls.pipes = {{kInterrupt, 0x81, 8}};

  const DevicePort::OpenResult result = t.port.Open(kGuid);

  EXPECT_FALSE(result.opened);
  // The problem is the calls' kind of the failing step's error.
  EXPECT_EQ(result.problem, DeviceProblem::kBusy);
  const WinUsbPort::Link& link = t.port.CurrentLink();
  EXPECT_EQ(link.interfaceHandle, kInvalidHandle);
  EXPECT_EQ(link.fileHandle, kInvalidHandle);
  EXPECT_EQ(link.reportLength, kEarlierReportLength);
  EXPECT_EQ(link.interruptPipeId, 0);

  // Each resource taken is given back exactly once; the others are never touched.
  EXPECT_EQ(t.calls.calls.Count("DestroyInterfaceList(1)"), c.listTaken ? 1 : 0);
  EXPECT_EQ(t.calls.calls.Count("DestroyInterfaceList("), c.listTaken ? 1 : 0);
  EXPECT_EQ(t.calls.calls.Count("FreeDetail(2)"), c.detailTaken ? 1 : 0);
  EXPECT_EQ(t.calls.calls.Count("FreeDetail("), c.detailTaken ? 1 : 0);
  const bool fileAttempted = c.fileOpened || c.failAt == Step::kOpenDeviceFile;
  EXPECT_EQ(t.calls.calls.Count("OpenDeviceFile"), fileAttempted ? 1 : 0);
  EXPECT_EQ(t.calls.calls.Count("CloseDeviceFile(3)"), c.fileOpened ? 1 : 0);
  EXPECT_EQ(t.calls.calls.Count("CloseDeviceFile("), c.fileOpened ? 1 : 0);
  EXPECT_EQ(t.calls.calls.Count("FreeInterface("), 0);
  EXPECT_EQ(t.calls.calls.Count("QueryDeviceSpeed("), 0);

  if (c.tracesText) {
    EXPECT_EQ(result.systemText, std::optional<std::u16string>(u"No more data available."));
    const int traced = t.calls.calls.IndexOf("LastErrorText");
    const int released = t.calls.calls.IndexOf("DestroyInterfaceList(1)");
    ASSERT_GE(traced, 0);
    EXPECT_LT(traced, released) << "the text must be taken while the list is still held";
  } else {
    EXPECT_FALSE(result.systemText);
  }

  // Releasing the failed link releases nothing, however often.
  t.calls.calls.Clear();
  t.port.Close();
  t.port.Close();
  EXPECT_TRUE(t.calls.calls.Entries().empty());
  EXPECT_EQ(link.interfaceHandle, kNullHandle);
}

INSTANTIATE_TEST_SUITE_P(WinUsbPort, OpenFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(WinUsbPort, PathOf511CharsOpensWithTheWholePath) {
  PortAfterAnOpen t;
  std::u16string path(511, u'x');
  path.front() = u'\\';
  path.back() = u'z';
  t.calls.devicePath = path;

  EXPECT_TRUE(t.port.Open(kGuid).opened);
  EXPECT_EQ(t.calls.OpenedPaths().back(), path);
  EXPECT_EQ(t.calls.calls.Count("FreeDetail(2)"), 1);
  EXPECT_EQ(t.calls.calls.Count("DestroyInterfaceList(1)"), 1);
}

TEST(WinUsbPort, SuccessfulLookupReleasesDetailThenListBeforeOpeningTheFile) {
  PortAfterAnOpen t;
  ASSERT_TRUE(t.port.Open(kGuid).opened);

  const auto& calls = t.calls.calls;
  EXPECT_LT(calls.IndexOf("FreeDetail(2)"), calls.IndexOf("DestroyInterfaceList(1)"));
  EXPECT_LT(calls.IndexOf("DestroyInterfaceList(1)"), calls.IndexOf("OpenDeviceFile"));
  // The detail record is read into with the size that the query gave.
  EXPECT_EQ(calls.Count("AllocateDetail(600)"), 1);
  EXPECT_EQ(calls.Count("ReadInterfaceDetail(1,2,600)"), 1);
  EXPECT_EQ(calls.Count("InitializeInterface(3)"), 1);
  EXPECT_EQ(t.calls.OpenedPaths().back(), t.calls.devicePath);
}

TEST(WinUsbPort, CloseFreesInterfaceBeforeFileOnceOnly) {
  PortAfterAnOpen t;
  ASSERT_TRUE(t.port.Open(kGuid).opened);
  t.calls.calls.Clear();

  t.port.Close();
  EXPECT_EQ(t.calls.calls.Entries(),
            (std::vector<std::string>{"FreeInterface(4)", "CloseDeviceFile(3)"}));
  EXPECT_EQ(t.port.CurrentLink().interfaceHandle, kNullHandle);
  EXPECT_EQ(t.port.CurrentLink().fileHandle, kInvalidHandle);

  t.port.Close();
  EXPECT_EQ(t.calls.calls.Size(), 2u) << "a second close must release nothing";
}

TEST(WinUsbPort, SystemTextComesAsTheSystemGivesIt) {
  PortAfterAnOpen t;
  const std::u16string text = u"  Zugriff verweigert.\r\n";
  t.calls.errorText = text;
  t.calls.failAt = Step::kEnumFirstInterface;
  EXPECT_EQ(t.port.Open(kGuid).systemText, std::optional<std::u16string>(text));
}

// ---------------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  FakeWinUsbCalls::Read read;
  Outcome outcome;
  std::uint32_t length;
  std::optional<std::u16string> text;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReads[] = {
    {"Report", {.bytes = {1, 2, 3, 4}}, Outcome::kReport, 4, std::nullopt},
    {"EmptyReport", {.bytes = {}}, Outcome::kReport, 0, std::nullopt},
    // ERROR_IO_PENDING: the read goes on, without a text.
    {"PendingGoesOn",
     {.bytes = {}, .status = ReadStatus::kPending, .errorText = u"Pending."},
     Outcome::kReport,
     0,
     std::nullopt},
    {"FailureWithItsText",
     {.bytes = {}, .status = ReadStatus::kFailed, .errorText = u"Gone."},
     Outcome::kFailed,
     0,
     u"Gone."},
    // Bytes that came with a failure are still handed on.
    {"FailureWithBytes",
     {.bytes = {0, 0, 5}, .status = ReadStatus::kFailed, .errorText = u"Gone."},
     Outcome::kFailed,
     3,
     u"Gone."},
    // A system that says it wrote more than asked for is held to the request.
    {"LongerThanAsked",
     {.bytes = std::vector<std::uint8_t>(20, 7)},
     Outcome::kReport,
     8,
     std::nullopt},
};

class PortRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PortRead, AnswersInTheBoxsTerms) {
  const ReadCase& c = GetParam();
  FakeWinUsbCalls calls;
  calls.pipes = {{kInterrupt, 0x81, 8}};
  WinUsbPort port(calls);
  ASSERT_EQ(port.Open(kGuid).reportLength, 8);
  calls.Push(c.read);
  std::uint8_t buffer[64] = {};

  const DevicePort::ReadResult result = port.Read(buffer);

  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.length, c.length);
  EXPECT_EQ(result.systemText, c.text);
  // The read asks the interrupt pipe for the report length, however large the buffer.
  EXPECT_EQ(calls.calls.Count("ReadPipe(4,129,8)"), 1);
}

INSTANTIATE_TEST_SUITE_P(WinUsbPort, PortRead, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WinUsbPort, CancelAbortsTheWaitingReadAndEveryLaterOneUntilTheNextOpen) {
  FakeWinUsbCalls calls;
  calls.pipes = {{kInterrupt, 0x81, 8}};
  calls.blockWhenEmpty = true;
  WinUsbPort port(calls);
  ASSERT_TRUE(port.Open(kGuid).opened);
  std::uint8_t buffer[8];

  std::thread canceller([&] {
    ASSERT_TRUE(calls.WaitForBlockedRead(std::chrono::seconds(10)));
    port.Cancel();
  });
  const DevicePort::ReadResult ended = port.Read(buffer);
  canceller.join();
  EXPECT_EQ(ended.outcome, Outcome::kCancelled);
  EXPECT_FALSE(ended.systemText) << "a cancel is no failure to trace";
  EXPECT_EQ(calls.calls.Count("AbortPipe(4,129)"), 1);

  // Later reads of that connection end at once, without asking the system.
  EXPECT_EQ(port.Read(buffer).outcome, Outcome::kCancelled);
  EXPECT_EQ(calls.calls.Count("ReadPipe("), 1);

  // A cancel outside a read aborts nothing; the next open forgets it.
  port.Close();
  port.Cancel();
  EXPECT_EQ(calls.calls.Count("AbortPipe("), 1);
  ASSERT_TRUE(port.Open(kGuid).opened);
  calls.PushReport({0, 0, 1});
  EXPECT_EQ(port.Read(buffer).outcome, Outcome::kReport);
}

}  // namespace
