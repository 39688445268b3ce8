// The device log: which line each attempt's outcome gives, after what went before (a table of
// event sequences), and the reader worker writing through it over the fake device, attempt
// after attempt, in both modes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceLog.h"
#include "device/ReaderService.h"
#include "tests/support/Fakes.h"

namespace {

using Step = FakeWinUsbCalls::Step;

// One call of NextDeviceLogLine. The texts are raw pointers, so they must outlive the table;
// string literals do.
struct Event {
  DeviceEvent event;
  DeviceProblem problem = DeviceProblem::kNone;
  const char16_t* detail = u"";
  const char16_t* note = u"";  // the adapter's own line on the failure
};

// The detail is the system's text for the failure. The defaults let a row name only what matters
// to it.
Event Failed(DeviceProblem problem, const char16_t* detail = u"", const char16_t* note = u"") {
  return {DeviceEvent::kOpenFailed, problem, detail, note};
}
const Event kConnected{DeviceEvent::kConnected};
Event Disconnected(const char16_t* detail = u"") {
  return {DeviceEvent::kDisconnected, DeviceProblem::kNone, detail};
}

// A line is given as a prefix, so a row can stop before the hint that follows, and a null pointer
// means that the event must stay silent.
struct SequenceCase {
  const char* name;
  std::vector<Event> events;
  // One entry per event: the start of the line it writes, or nothing for no line.
  std::vector<const char*> lines;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

// A failure is silent while it equals the last one said. For other failures the system text is
// part of that comparison, but a trailing line break is not: "Input/output error" with and without
// it count as one. A note replaces the standard line and is compared too, so losing the note is a
// change even with the same problem and detail. A connection in between makes the old failure news
// again. A failed open reported with kNone is treated as kOther, which is why the kOther after it
// writes nothing.
const SequenceCase kSequences[] = {
    {"AbsentForLongIsSaidOnce",
     {Failed(DeviceProblem::kNotFound), Failed(DeviceProblem::kNotFound),
      Failed(DeviceProblem::kNotFound), Failed(DeviceProblem::kNotFound)},
     {"switch box not found; plug it in", nullptr, nullptr, nullptr}},
    {"EachChangeOfProblemIsSaid",
     {Failed(DeviceProblem::kNotFound), Failed(DeviceProblem::kNoPermission),
      Failed(DeviceProblem::kNoPermission), Failed(DeviceProblem::kBusy),
      Failed(DeviceProblem::kBusy), Failed(DeviceProblem::kNotFound)},
     {"switch box not found", "no permission to open the switch box", nullptr,
      "switch box held by another program", nullptr, "switch box not found"}},
    {"ConnectAndDisconnectAreSaidEachTime",
     {Failed(DeviceProblem::kNotFound), kConnected, Disconnected(u"No such device"),
      Failed(DeviceProblem::kNotFound), Failed(DeviceProblem::kNotFound), kConnected,
      Disconnected()},
     {"switch box not found", "switch box connected", "switch box disconnected (No such device)",
      "switch box not found", nullptr, "switch box connected", "switch box disconnected"}},
    {"QuickReconnectsAreAllSaid",
     {kConnected, Disconnected(), kConnected, Disconnected()},
     {"switch box connected", "switch box disconnected", "switch box connected",
      "switch box disconnected"}},
    {"OtherFailuresAreToldApartByTheirText",
     {Failed(DeviceProblem::kOther, u"Input/output error"),
      Failed(DeviceProblem::kOther, u"Input/output error\r\n"),
      Failed(DeviceProblem::kOther, u"Out of memory"),
      Failed(DeviceProblem::kOther, u"Out of memory")},
     {"switch box cannot be opened: Input/output error (", nullptr,
      "switch box cannot be opened: Out of memory (", nullptr}},
    {"AnUnnamedProblemIsAnOtherFailure",
     {Failed(DeviceProblem::kNone), Failed(DeviceProblem::kOther)},
     {"switch box cannot be opened (it is tried again every 3 s)", nullptr}},
    // The adapter's note is the failure's one line; a different note is a different failure.
    {"AnAdapterNoteIsTheOneLineOfItsFailure",
     {Failed(DeviceProblem::kBusy, u"Resource busy", u"switch box 1-2 is held by another program"),
      Failed(DeviceProblem::kBusy, u"Resource busy", u"switch box 1-2 is held by another program"),
      Failed(DeviceProblem::kBusy, u"Resource busy", u"switch box 1-2: a kernel driver holds it"),
      Failed(DeviceProblem::kBusy, u"Resource busy", u"switch box 1-2: a kernel driver holds it"),
      Failed(DeviceProblem::kBusy, u"Resource busy"),
      Failed(DeviceProblem::kNoPermission, u"Access denied", u"permission denied opening 1-2\n"),
      Failed(DeviceProblem::kNoPermission, u"Access denied", u"permission denied opening 1-2")},
     {"switch box 1-2 is held by another program", nullptr,
      "switch box 1-2: a kernel driver holds it", nullptr, "switch box held by another program",
      "permission denied opening 1-2", nullptr}},
    {"UnansweredThenFound",
     {Failed(DeviceProblem::kUnanswered), Failed(DeviceProblem::kUnanswered), kConnected},
     {"switch box does not answer", nullptr, "switch box connected"}},
};

class DeviceLogSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(DeviceLogSequence, SaysEachChangeOnce) {
  const SequenceCase& c = GetParam();
  // The loop uses one index for both vectors, so a row with unequal lengths has to stop here.
  ASSERT_EQ(c.events.size(), c.lines.size());
  // One memory serves the whole sequence; a new one per event would make each repeated failure
  // look like the first.
  DeviceLogMemory memory;
  const DeviceLogSettings settings{DeviceLogMode::kChanges, "/usr/share/doc/x/usb-permissions.md"};
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    const auto line = NextDeviceLogLine(memory, settings, c.events[i].event, c.events[i].problem,
                                        c.events[i].detail, c.events[i].note);
    if (c.lines[i] == nullptr) {
      // The message is built only if the expectation fails, which means that a line exists, so the
      // dereference does not touch an empty optional.
      EXPECT_FALSE(line.has_value()) << Utf8(line->text);
      continue;
    }
    // This has to be an assertion that ends the test, because the next statement dereferences the
    // line.
    ASSERT_TRUE(line.has_value());
    // A reverse search starting at position 0 can match only at position 0, so this tests for a
    // prefix: "switch box not found" accepts "switch box not found; plug it in".
    EXPECT_EQ(Utf8(line->text).rfind(c.lines[i], 0), 0u) << Utf8(line->text);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, DeviceLogSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The text is searched for anywhere in the line, unlike the prefixes of the sequence table.
struct ProblemCase {
  const char* name;
  DeviceProblem problem;
  LogPriority priority;
  const char* says;  // a part of the line that tells the user what to do
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

// The path in the permission row must match the one in the test's settings, since the line is
// expected to quote it.
const ProblemCase kProblems[] = {
    {"NotFound", DeviceProblem::kNotFound, LogPriority::kNotice, "plug it in"},
    {"NoPermission", DeviceProblem::kNoPermission, LogPriority::kError,
     "give this user access to it, see /usr/share/doc/x/usb-permissions.md"},
    {"Busy", DeviceProblem::kBusy, LogPriority::kWarning, "close that program"},
    {"Unanswered", DeviceProblem::kUnanswered, LogPriority::kWarning,
     "unplug it and plug it in again"},
    {"Other", DeviceProblem::kOther, LogPriority::kWarning, "tried again every 3 s"},
};

class DeviceLogProblem : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(DeviceLogProblem, SaysWhatToDoAtItsPriority) {
  const ProblemCase& c = GetParam();
  // A new memory for each problem makes it the first failure, which gives a line whatever the
  // problem is.
  DeviceLogMemory memory;
  const DeviceLogSettings settings{DeviceLogMode::kChanges, "/usr/share/doc/x/usb-permissions.md"};
  const auto line = NextDeviceLogLine(memory, settings, DeviceEvent::kOpenFailed, c.problem, u"");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->priority, c.priority);
  EXPECT_NE(Utf8(line->text).find(c.says), std::string::npos) << Utf8(line->text);
}

INSTANTIATE_TEST_SUITE_P(Problems, DeviceLogProblem, ::testing::ValuesIn(kProblems),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceLog, ConnectionLinesHaveTheirPriorities) {
  // Both calls use this memory in order, so the disconnection follows a connection, as it does in
  // a real run.
  DeviceLogMemory memory;
  const DeviceLogSettings settings;
  EXPECT_EQ(NextDeviceLogLine(memory, settings, DeviceEvent::kConnected, DeviceProblem::kNone, u"")
                ->priority,
            LogPriority::kInfo);
  EXPECT_EQ(
      NextDeviceLogLine(memory, settings, DeviceEvent::kDisconnected, DeviceProblem::kNone, u"")
          ->priority,
      LogPriority::kNotice);
}

// The real worker, attempt after attempt over the fake device: the box absent for five
// attempts, then plugged in (its arrival starts the attempt that connects), then unplugged,
// then absent again.
struct WorkerModeCase {
  const char* name;
  DeviceLogMode mode;
  std::size_t systemTexts;  // how many of the device calls' system texts pass
  bool arrivalTraced;       // the arrival's start goes out among them
};

void PrintTo(const WorkerModeCase& c, std::ostream* os) { *os << c.name; }

class DeviceLogWorker : public ::testing::TestWithParam<WorkerModeCase> {};

TEST_P(DeviceLogWorker, WritesEachChangeOnceAndTheTextsAsTheModeSays) {
  const WorkerModeCase& c = GetParam();
  TestContext test(ProductVariant::Korvelanix);
  test.state.deviceLogSettings.mode = c.mode;
  ReaderService reader(test.ctx);
  std::size_t attempts = 0;
  // The next attempt, by the retry or by an arrival; it has ended once the reader waits again.
  auto attempt = [&](bool byArrival = false) {
    if (attempts == 0) {
      ASSERT_TRUE(reader.Start());
    } else if (byArrival) {
      reader.Arrival();
    } else {
      test.clock.tick = test.clock.tick + kWorkerRetryMs + 1;
      test.threads.TimeOut();
    }
    ASSERT_TRUE(test.threads.WaitForWaits(++attempts, std::chrono::seconds(20)));
  };

  test.device.failAt = Step::kEnumFirstInterface;
  test.device.errorText = u"No such device";
  test.device.failProblem = DeviceProblem::kNotFound;
  for (int i = 0; i < 5; ++i) attempt();
  EXPECT_EQ(test.state.deviceProblem.load(), DeviceProblem::kNotFound);

  test.device.failAt = Step::kNone;
  FakeWinUsbCalls::Read unplugged;
  unplugged.status = WinUsbCalls::ReadStatus::kFailed;
  unplugged.errorText = u"No such device (it may have been disconnected)";
  test.device.Push(unplugged);
  attempt(true);

  test.device.failAt = Step::kEnumFirstInterface;
  for (int i = 0; i < 3; ++i) attempt();

  std::vector<std::string> lines;
  for (const auto& line : test.debug.Lines()) lines.push_back(line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "switch box not found; plug it in (it is looked for every 3 s)",
                       "switch box connected",
                       "switch box disconnected (No such device (it may have been disconnected))",
                       "switch box not found; plug it in (it is looked for every 3 s)",
                   }));
  // Not a line of the log: a trace of the attempt, before its own texts.
  const std::vector<std::u16string> texts = test.debug.Texts();
  ASSERT_EQ(texts.size(), c.systemTexts);
  if (c.arrivalTraced) {
    EXPECT_EQ(Utf8(texts[5]), kArrivalStartText);
    EXPECT_EQ(Utf8(texts[6]), "No such device (it may have been disconnected)");
  }
}

// Ten is eight failed opens, one failed read and one arrival trace.
INSTANTIATE_TEST_SUITE_P(Modes, DeviceLogWorker,
                         ::testing::Values(
                             // Eight failed opens and one failed read, each with its system text,
                             // and the arrival's start, as the debugger output of Windows has
                             // them.
                             WorkerModeCase{"EveryAttempt", DeviceLogMode::kEveryAttempt, 10, true},
                             WorkerModeCase{"Changes", DeviceLogMode::kChanges, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
