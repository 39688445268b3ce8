// The libusb adapter in this process against emulated boxes: discovery by each naming, the
// order of candidates, the per-device cache, the connection it opens and its blocking reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "device/DeviceLog.h"
#include "platform/DebugOutput.h"
#include "platform/linux/usb/LibusbDeviceAccess.h"
#include "platform/linux/system/LinuxSystem.h"
#include "tests/support/Fakes.h"
#include "tests/support/PermissionOverride.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

using namespace std::chrono_literals;
using Naming = EmulatedSwitchBox::Naming;

namespace {

// The boxes are configured with the text forms. kDravmino below is the same GUID as this text in
// binary form, and the two must change together, or the lookups would find no box.
constexpr const char* kDravminoText = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
constexpr const char* kKorvelanixText = "{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}";
// The first three groups of the text are integers here; the last two are single bytes in the order
// they are written, so "8F3B" becomes 0x8F, 0x3B.
constexpr Guid kDravmino = {
    0x6994685B, 0xE45C, 0x41DB, {0x8F, 0x3B, 0x2C, 0xEE, 0xF4, 0x75, 0x94, 0xF4}};

// The lines the program's log writes: one DeviceLog per attempt, as the reader has.
class LogLines : public DebugOutput {
 public:
  void Write(std::u16string_view) override {}
  void WriteLine(LogPriority, std::u16string_view line) override { lines.emplace_back(line); }
  // Records a failed open as the reader does: its system text, then its problem and note.
  void Failed(const DevicePort::OpenResult& result) {
    DeviceLog log(*this, m_settings, m_memory);
    if (result.systemText) log.Write(*result.systemText);
    log.Record(DeviceEvent::kOpenFailed, result.problem, result.note);
  }
  std::vector<std::u16string> lines;

 private:
  DeviceLogSettings m_settings{DeviceLogMode::kChanges};
  DeviceLogMemory m_memory;
};

// Widens char by char, which is right for 7-bit text and no other.
std::u16string Ascii(const std::string& text) { return {text.begin(), text.end()}; }

class LibusbAdapter : public testing::Test {
 protected:
  // Whether an attempt opens the box of `guid`; the connection is closed again.
  bool Opens(const Guid& guid = kDravmino) {
    const bool opened = m_device->Open(guid).opened;
    m_device->Close();
    return opened;
  }

  // Declared first so that it outlives the adapter and the boxes.
  UsbTestbed m_testbed;
  std::unique_ptr<LibusbDeviceAccess> m_device = std::make_unique<LibusbDeviceAccess>();
};

struct NamingCase {
  const char* name;
  Naming naming;
  std::string udevGuid;
};

class LibusbAdapterNaming : public LibusbAdapter, public testing::WithParamInterface<NamingCase> {};

TEST_P(LibusbAdapterNaming, FindsOpensAndReadsTheBox) {
  EmulatedSwitchBox::Config config{kDravminoText};
  config.naming = GetParam().naming;
  config.udevGuid = GetParam().udevGuid;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();

  const DevicePort::OpenResult opened = m_device->Open(kDravmino);
  ASSERT_TRUE(opened.opened);
  EXPECT_EQ(box.ClaimCount(), 1);
  EXPECT_EQ(opened.reportLength, 8);
  EXPECT_FALSE(opened.systemText);

  // A report of fewer bytes than asked for.
  box.SendReport({0x00, 0x00, 0x05, 0x00});
  std::uint8_t buffer[8] = {};
  DevicePort::ReadResult read = m_device->Read(buffer);
  EXPECT_EQ(read.outcome, DevicePort::ReadOutcome::kReport);
  EXPECT_EQ(read.length, 4u);
  EXPECT_EQ(buffer[2], 0x05);

  // A read that waits is ended by the unplug, with libusb's text for it.
  auto waiting = std::async(std::launch::async, [&] { return m_device->Read(buffer); });
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);  // no time-out of its own
  box.Unplug();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  read = waiting.get();
  EXPECT_EQ(read.outcome, DevicePort::ReadOutcome::kFailed);
  EXPECT_EQ(read.systemText, u"No such device (it may have been disconnected)");
  m_device->Close();
}

// Cancel, from another thread, ends the read that waits and every later one of the connection;
// the next open forgets it.
TEST_F(LibusbAdapter, CancelEndsAWaitingReadUntilTheNextOpen) {
  EmulatedSwitchBox box(m_testbed, {kDravminoText});
  box.Plug();
  ASSERT_TRUE(m_device->Open(kDravmino).opened);
  std::uint8_t buffer[8] = {};
  auto waiting = std::async(std::launch::async, [&] { return m_device->Read(buffer); });
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
  m_device->Cancel();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const DevicePort::ReadResult cancelled = waiting.get();
  EXPECT_EQ(cancelled.outcome, DevicePort::ReadOutcome::kCancelled);
  EXPECT_FALSE(cancelled.systemText);
  EXPECT_EQ(m_device->Read(buffer).outcome, DevicePort::ReadOutcome::kCancelled);
  m_device->Close();

  ASSERT_TRUE(m_device->Open(kDravmino).opened);
  box.SendReport({0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(m_device->Read(buffer).outcome, DevicePort::ReadOutcome::kReport);
  m_device->Close();
}

// The third case has no naming in its descriptors, so the udev property alone identifies the box.
// Its GUID is in lower case without braces, while other tests set the property in the braced form,
// so both spellings must be accepted.
INSTANTIATE_TEST_SUITE_P(Namings, LibusbAdapterNaming,
                         testing::Values(NamingCase{"MsOs20", Naming::kMsOs20, ""},
                                         NamingCase{"MsOs10", Naming::kMsOs10, ""},
                                         NamingCase{"UdevPropertyOnly", Naming::kNone,
                                                    "6994685b-e45c-41db-8f3b-2ceef47594f4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibusbAdapter, NoBoxOfTheGuidTracesNoSuchDevice) {
  EmulatedSwitchBox other(m_testbed, {kKorvelanixText});
  other.Plug();
  const DevicePort::OpenResult result = m_device->Open(kDravmino);
  EXPECT_FALSE(result.opened);
  EXPECT_EQ(result.problem, DeviceProblem::kNotFound);
  EXPECT_EQ(result.systemText, u"No such device");
  EXPECT_EQ(other.ClaimCount(), 0);
}

TEST_F(LibusbAdapter, FirstIsTheLowestPortPath) {
  EmulatedSwitchBox later(m_testbed, {kDravminoText, 1, 2, 4});
  EmulatedSwitchBox earlier(m_testbed, {kDravminoText, 1, 3, 3});
  later.Plug();
  earlier.Plug();
  EXPECT_TRUE(Opens());
  EXPECT_EQ(earlier.ClaimCount(), 1);
  EXPECT_EQ(later.ClaimCount(), 0);
  earlier.Unplug();
  EXPECT_TRUE(Opens());
  EXPECT_EQ(later.ClaimCount(), 1);
}

TEST_F(LibusbAdapter, UdevPropertyIsPreferredAndSparesTheDevice) {
  // The descriptors name the other product; the packager's property names ours.
  EmulatedSwitchBox::Config config{kKorvelanixText};
  config.udevGuid = kDravminoText;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  EXPECT_TRUE(Opens());
  EXPECT_EQ(box.ControlRequests(), 0);
  EXPECT_EQ(m_device->DescriptorProbeCount(), 0u);
}

TEST_F(LibusbAdapter, UdevPropertyThatIsNoGuidListIsSaidInTheLogAndTheDeviceIsAsked) {
  // A rule that sets the property to something else: the device's own descriptors decide,
  // and the program's log says why the property was not taken, once, at warning.
  EmulatedSwitchBox::Config config{kDravminoText};
  config.udevGuid = "not-a-guid";
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  FakeDebugOutput log;
  m_device = std::make_unique<LibusbDeviceAccess>(&std::chrono::steady_clock::now, &log);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Opens());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(m_device->DescriptorProbeCount(), 1u);
  const std::vector<FakeDebugOutput::Line> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LogPriority::kWarning);
  EXPECT_EQ(lines[0].text,
            "USB device 1-2: ignoring KSW_INTERFACE_GUID, which is not a list of GUIDs");
}

TEST_F(LibusbAdapter, AsksEachAttachedDeviceOnlyOnce) {
  EmulatedSwitchBox other(m_testbed, {kKorvelanixText, 1, 2, 2});
  other.Plug();
  for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(Opens());
  EXPECT_EQ(other.OpenCount(), 1);
  EXPECT_EQ(other.DescriptorSetRequests(), 1);
  EXPECT_EQ(m_device->DescriptorProbeCount(), 1u);

  // Attached again (a new address): a new device, asked again once.
  other.Unplug();
  EXPECT_FALSE(Opens());
  EmulatedSwitchBox again(m_testbed, {kKorvelanixText, 1, 7, 2});
  again.Plug();
  for (int poll = 0; poll < 2; ++poll) EXPECT_FALSE(Opens());
  EXPECT_EQ(again.DescriptorSetRequests(), 1);
  EXPECT_EQ(m_device->DescriptorProbeCount(), 2u);
}

TEST_F(LibusbAdapter, NeverOpensADeviceThatCannotNameAGuid) {
  // USB 2.00 (no BOS) and no vendor-specific interface: nothing to ask, so it stays asleep.
  EmulatedSwitchBox::Config config{kDravminoText};
  config.naming = Naming::kNone;
  config.vendorInterface = false;
  EmulatedSwitchBox plain(m_testbed, config);
  plain.Plug();
  EXPECT_FALSE(Opens());
  EXPECT_EQ(plain.OpenCount(), 0);
  EXPECT_EQ(m_device->DescriptorProbeCount(), 0u);
}

TEST_F(LibusbAdapter, PermissionDeniedIsTracedPlainly) {
  // Named by the udev property, so found without opening; its node is closed to the user.
  EmulatedSwitchBox::Config config{kDravminoText};
  config.udevGuid = kDravminoText;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  ASSERT_EQ(chmod((m_testbed.RootDir() + box.Devnode()).c_str(), 0), 0);

  testing::internal::CaptureStderr();
  LogLines log;
  WithoutPermissionOverride([&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const DevicePort::OpenResult result = m_device->Open(kDravmino);
      EXPECT_FALSE(result.opened);
      EXPECT_EQ(result.problem, DeviceProblem::kNoPermission);
      log.Failed(result);
    }
  });
  // One line for the three attempts, the adapter's own, and nothing besides it.
  EXPECT_EQ(log.lines, std::vector<std::u16string>{Ascii(
                           std::string("permission denied opening USB device 1-2: see the udev "
                                       "rule in ") +
                           PermissionsGuidePath())});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(box.ClaimCount(), 0);
}

TEST_F(LibusbAdapter, PermissionDeniedWhileAskingIsTracedOncePerDevice) {
  EmulatedSwitchBox box(m_testbed, {kDravminoText});
  box.Plug();
  ASSERT_EQ(chmod((m_testbed.RootDir() + box.Devnode()).c_str(), 0), 0);

  testing::internal::CaptureStderr();
  LogLines log;
  WithoutPermissionOverride([&] {
    for (int poll = 0; poll < 3; ++poll) {
      const DevicePort::OpenResult result = m_device->Open(kDravmino);
      EXPECT_FALSE(result.opened);
      EXPECT_EQ(result.problem, DeviceProblem::kNoPermission);
      log.Failed(result);
    }
  });
  EXPECT_EQ(log.lines, std::vector<std::u16string>{Ascii(
                           std::string("permission denied opening USB device 1-2 (1209:5701) to "
                                       "read its descriptors: see the udev rule in ") +
                           PermissionsGuidePath())});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(box.ControlRequests(), 0);
}

// A clock the test moves by hand, for the retry delays.
struct ManualClock {
  // Starts at the clock's epoch; the tests move it by relative steps, so the starting point does
  // not matter.
  std::chrono::steady_clock::time_point now{};
  UsbIdentifier::Clock Function() {
    // Captures the object itself, so a later change of `now` reaches an adapter that was built
    // earlier. The clock must stay where it is while the function is in use.
    return [this] { return now; };
  }
};

class LibusbAdapterRetries : public LibusbAdapter {
 protected:
  // Replaces the fixture's adapter before the test body runs, so no lookup has used the real
  // clock.
  void SetUp() override { m_device = std::make_unique<LibusbDeviceAccess>(m_clock.Function()); }
  ManualClock m_clock;
};

TEST_F(LibusbAdapterRetries, UnansweredRequestsAreAskedAgainWithGrowingDelays) {
  EmulatedSwitchBox box(m_testbed, {kDravminoText});
  box.AnswerControlRequests(false);
  box.Plug();

  // The first request times out; nothing more is asked of the device in that attempt.
  EXPECT_EQ(m_device->Open(kDravmino).problem, DeviceProblem::kUnanswered);
  EXPECT_EQ(box.ControlRequests(), 1);
  // Not due yet: the device is left alone.
  m_clock.now += 999ms;
  EXPECT_FALSE(Opens());
  EXPECT_EQ(box.ControlRequests(), 1);
  // Due after 1 s, then after 2 s more.
  m_clock.now += 1ms;
  EXPECT_FALSE(Opens());
  EXPECT_EQ(box.ControlRequests(), 2);
  m_clock.now += 1999ms;
  EXPECT_FALSE(Opens());
  EXPECT_EQ(box.ControlRequests(), 2);

  // It answers now: found at the next due attempt, and remembered from then on.
  box.AnswerControlRequests(true);
  m_clock.now += 1ms;
  EXPECT_TRUE(Opens());
  const int asked = box.ControlRequests();
  m_clock.now += 1h;
  EXPECT_TRUE(Opens());
  EXPECT_EQ(box.ControlRequests(), asked);
}

TEST_F(LibusbAdapterRetries, RefusedOpenIsAskedAgainOnceThePermissionsChange) {
  // The node appears before the uaccess rule has opened it to the user.
  EmulatedSwitchBox::Config config{kDravminoText};
  config.nodeMode = 0;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();

  testing::internal::CaptureStderr();
  WithoutPermissionOverride([&] {
    EXPECT_EQ(m_device->Open(kDravmino).problem, DeviceProblem::kNoPermission);
    // Nothing changed: not asked again, however much time passes.
    m_clock.now += 1h;
    EXPECT_FALSE(Opens());
    EXPECT_EQ(m_device->DescriptorProbeCount(), 1u);

    box.SetNodeMode(0666);
    EXPECT_TRUE(Opens());
  });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(box.ClaimCount(), 1);
}

TEST_F(LibusbAdapter, RefusedClaimIsBusyAndSaidOnce) {
  EmulatedSwitchBox box(m_testbed, {kDravminoText});
  box.RefuseClaims(EBUSY);
  box.Plug();

  testing::internal::CaptureStderr();
  LogLines log;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DevicePort::OpenResult result = m_device->Open(kDravmino);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.problem, DeviceProblem::kBusy);
    log.Failed(result);
  }
  EXPECT_EQ(log.lines,
            std::vector<std::u16string>{
                u"switch box 1-2 is held by another program (claiming interface 0 failed: "
                u"Resource busy); close that program and the box is taken within 3 s"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(box.ClaimCount(), 3);

  box.RefuseClaims(0);
  EXPECT_TRUE(Opens());
}

TEST_F(LibusbAdapter, ClaimRefusedForADriverThatStaysIsSaidSo) {
  EmulatedSwitchBox::Config config{kDravminoText};
  config.kernelDriver = "usbhid";
  EmulatedSwitchBox box(m_testbed, config);
  box.RefuseClaims(EBUSY);  // the driver holds the interface
  box.Plug();

  LogLines log;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DevicePort::OpenResult result = m_device->Open(kDravmino);
    EXPECT_EQ(result.problem, DeviceProblem::kBusy);
    log.Failed(result);
  }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind(u"switch box 1-2: a kernel driver holds interface 0 and could not "
                               u"be detached",
                               0),
            0u);
}

TEST_F(LibusbAdapter, NoBoxIsNotFound) {
  EXPECT_EQ(m_device->Open(kDravmino).problem, DeviceProblem::kNotFound);
}

TEST_F(LibusbAdapter, ReadsAPacketOfAnySizeAndOverflowsOnlyPastTheBuffer) {
  EmulatedSwitchBox::Config config{kDravminoText};
  config.reportBytes = 64;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  ASSERT_EQ(m_device->Open(kDravmino).reportLength, 64);

  std::vector<std::uint8_t> report(64, 0x11);
  report[2] = 0x15;
  box.SendReport(report);
  std::uint8_t buffer[64] = {};
  DevicePort::ReadResult read = m_device->Read(buffer);
  EXPECT_EQ(read.outcome, DevicePort::ReadOutcome::kReport);
  EXPECT_EQ(read.length, 64u);
  EXPECT_EQ(buffer[2], 0x15);

  // A device that sends more than asked for: the bytes that fit, and an overflow.
  box.SendReport(std::vector<std::uint8_t>(64, 0x22));
  read = m_device->Read(std::span(buffer, 12));
  EXPECT_EQ(read.outcome, DevicePort::ReadOutcome::kFailed);
  EXPECT_EQ(read.length, 12u);
  EXPECT_EQ(read.systemText, u"Overflow");
  m_device->Close();
}

}  // namespace

int main(int argc, char** argv) {
  // umockdev works through a preloaded library, which has to be in place before a test touches a
  // device. It also comes before InitGoogleTest because that call removes the flags it knows from
  // argv, and here the list is still complete.
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
