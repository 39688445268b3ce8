// The libusb adapter in this process against emulated boxes: discovery by each naming, the
// order of candidates, the per-device cache, the link it opens and its blocking reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "device/DeviceLog.h"
#include "device/DeviceOpen.h"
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

constexpr const char* kDravminoText = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
constexpr const char* kKorvelanixText = "{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}";
constexpr Guid kDravmino = {
    0x6994685B, 0xE45C, 0x41DB, {0x8F, 0x3B, 0x2C, 0xEE, 0xF4, 0x75, 0x94, 0xF4}};

class CapturedDebugOutput : public DebugOutput {
 public:
  void Write(std::u16string_view text) override { texts.emplace_back(text); }
  std::vector<std::u16string> texts;
};

// The lines the program's log writes: one DeviceLog per attempt, as the reader worker has.
class LogLines : public DebugOutput {
 public:
  void Write(std::u16string_view) override {}
  void WriteLine(LogPriority, std::u16string_view line) override { lines.emplace_back(line); }
  // Records a failed attempt made by `attempt(log)`, with the adapter's problem and note.
  template <typename Attempt>
  void Failed(DeviceAccess& device, Attempt attempt) {
    DeviceLog log(*this, m_settings, m_memory);
    attempt(log);
    log.Record(DeviceEvent::kOpenFailed, device.LastProblem(), device.LastProblemNote());
  }
  std::vector<std::u16string> lines;

 private:
  DeviceLogSettings m_settings{DeviceLogMode::kChanges};
  DeviceLogMemory m_memory;
};

std::u16string Ascii(const std::string& text) { return {text.begin(), text.end()}; }

std::u16string FoundPath(DeviceAccess& device, DebugOutput& debug) {
  char16_t path[kDevicePathChars] = {};
  if (!FindDevicePath(device, debug, kDravmino, path)) return u"(none)";
  return path;
}

class LibusbAdapter : public testing::Test {
 protected:
  // Declared first so that it outlives the adapter and the boxes.
  UsbTestbed m_testbed;
  std::unique_ptr<LibusbDeviceAccess> m_device = std::make_unique<LibusbDeviceAccess>();
  CapturedDebugOutput m_debug;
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

  EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-2:1.0");
  DeviceLink link;
  ASSERT_TRUE(OpenDeviceLink(*m_device, m_debug, link, kDravmino));
  EXPECT_EQ(box.ClaimCount(), 1);
  EXPECT_EQ(link.interruptPipeId, 0x81);
  EXPECT_EQ(link.reportLength, 8);
  std::uint8_t speed = 0;
  EXPECT_TRUE(m_device->QueryDeviceSpeed(link.interfaceHandle, speed));
  EXPECT_EQ(speed, 1u);  // full speed, as WinUSB reports it

  // A report of fewer bytes than asked for.
  box.SendReport({0x00, 0x00, 0x05, 0x00});
  std::uint8_t buffer[12] = {};
  std::uint32_t transferred = 0;
  EXPECT_EQ(m_device->ReadPipe(link.interfaceHandle, link.interruptPipeId, buffer, 8, transferred),
            DeviceAccess::ReadStatus::kOk);
  EXPECT_EQ(transferred, 4u);
  EXPECT_EQ(buffer[2], 0x05);

  // A read that waits is ended by the unplug, with libusb's text for it (the last error is
  // the reading thread's own).
  auto read = std::async(std::launch::async, [&] {
    std::uint32_t n = 0;
    const auto status =
        m_device->ReadPipe(link.interfaceHandle, link.interruptPipeId, buffer, 8, n);
    return std::make_pair(status, m_device->LastErrorText());
  });
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
  EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);  // no time-out of its own
  box.Unplug();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  const auto [status, text] = read.get();
  EXPECT_EQ(status, DeviceAccess::ReadStatus::kFailed);
  EXPECT_EQ(text, u"No such device (it may have been disconnected)");

  CloseDeviceLink(*m_device, link);
  EXPECT_EQ(link.interfaceHandle, kNullHandle);
  EXPECT_TRUE(m_debug.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Namings, LibusbAdapterNaming,
                         testing::Values(NamingCase{"MsOs20", Naming::kMsOs20, ""},
                                         NamingCase{"MsOs10", Naming::kMsOs10, ""},
                                         NamingCase{"UdevPropertyOnly", Naming::kNone,
                                                    "6994685b-e45c-41db-8f3b-2ceef47594f4"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
  const char* name;
  std::string sysfsSpeed;
  std::uint32_t expected;
};

class LibusbAdapterSpeed : public LibusbAdapter, public testing::WithParamInterface<SpeedCase> {};

TEST_P(LibusbAdapterSpeed, ReportsWinUsbSpeedValues) {
  EmulatedSwitchBox::Config config{kDravminoText};
  config.speed = GetParam().sysfsSpeed;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  DeviceLink link;
  ASSERT_TRUE(OpenDeviceLink(*m_device, m_debug, link, kDravmino));
  std::uint8_t speed = 0;
  EXPECT_TRUE(m_device->QueryDeviceSpeed(link.interfaceHandle, speed));
  EXPECT_EQ(speed, GetParam().expected);
  CloseDeviceLink(*m_device, link);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LibusbAdapterSpeed,
                         testing::Values(SpeedCase{"Low", "1.5", 1}, SpeedCase{"Full", "12", 1},
                                         SpeedCase{"High", "480", 3}, SpeedCase{"Super", "5000", 3},
                                         // Speed is informational: unknown counts as 1.
                                         SpeedCase{"Unknown", "0", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibusbAdapter, NoBoxOfTheGuidTracesNoSuchDevice) {
  EmulatedSwitchBox other(m_testbed, {kKorvelanixText});
  other.Plug();
  DeviceLink link;
  EXPECT_FALSE(OpenDeviceLink(*m_device, m_debug, link, kDravmino));
  EXPECT_EQ(link.interfaceHandle, kInvalidHandle);
  EXPECT_EQ(m_debug.texts, std::vector<std::u16string>{u"No such device"});
  EXPECT_EQ(other.ClaimCount(), 0);
}

TEST_F(LibusbAdapter, FirstIsTheLowestPortPath) {
  EmulatedSwitchBox later(m_testbed, {kDravminoText, 1, 2, 4});
  EmulatedSwitchBox earlier(m_testbed, {kDravminoText, 1, 3, 3});
  later.Plug();
  earlier.Plug();
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-3:1.0");
  earlier.Unplug();
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-4:1.0");
}

TEST_F(LibusbAdapter, UdevPropertyIsPreferredAndSparesTheDevice) {
  // The descriptors name the other product; the packager's property names ours.
  EmulatedSwitchBox::Config config{kKorvelanixText};
  config.udevGuid = kDravminoText;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-2:1.0");
  EXPECT_EQ(box.ControlRequests(), 0);
  EXPECT_EQ(box.OpenCount(), 0);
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
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-2:1.0");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(box.OpenCount(), 1);
  const std::vector<FakeDebugOutput::Line> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LogPriority::kWarning);
  EXPECT_EQ(lines[0].text,
            "USB device 1-2: ignoring KSW_INTERFACE_GUID, which is not a list of GUIDs");
}

TEST_F(LibusbAdapter, AsksEachAttachedDeviceOnlyOnce) {
  EmulatedSwitchBox other(m_testbed, {kKorvelanixText, 1, 2, 2});
  other.Plug();
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
  EXPECT_EQ(other.OpenCount(), 1);
  EXPECT_EQ(other.DescriptorSetRequests(), 1);
  EXPECT_EQ(m_device->DescriptorProbeCount(), 1u);

  // Attached again (a new address): a new device, asked again once.
  other.Unplug();
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
  EmulatedSwitchBox again(m_testbed, {kKorvelanixText, 1, 7, 2});
  again.Plug();
  for (int poll = 0; poll < 2; ++poll) EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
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
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
  EXPECT_EQ(plain.OpenCount(), 0);
  EXPECT_EQ(m_device->DescriptorProbeCount(), 0u);
}

TEST_F(LibusbAdapter, OpenOfAGonePathFails) {
  EmulatedSwitchBox box(m_testbed, {kDravminoText});
  box.Plug();
  const std::u16string path = FoundPath(*m_device, m_debug);
  box.Unplug();
  EXPECT_EQ(m_device->OpenDeviceFile(path.c_str()), kInvalidHandle);
  EXPECT_EQ(m_device->OpenDeviceFile(u"/sys/bus/usb/devices/nonsense"), kInvalidHandle);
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
      log.Failed(*m_device, [&](DebugOutput& debug) {
        DeviceLink link;
        EXPECT_FALSE(OpenDeviceLink(*m_device, debug, link, kDravmino));
        EXPECT_EQ(link.interfaceHandle, kInvalidHandle);
        EXPECT_EQ(m_device->LastErrorText(), u"Access denied (insufficient permissions)");
        EXPECT_EQ(m_device->LastProblem(), DeviceProblem::kNoPermission);
      });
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
      log.Failed(*m_device,
                 [&](DebugOutput& debug) { EXPECT_EQ(FoundPath(*m_device, debug), u"(none)"); });
      EXPECT_EQ(m_device->LastProblem(), DeviceProblem::kNoPermission);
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
  std::chrono::steady_clock::time_point now{};
  UsbIdentifier::Clock Function() {
    return [this] { return now; };
  }
};

class LibusbAdapterRetries : public LibusbAdapter {
 protected:
  void SetUp() override { m_device = std::make_unique<LibusbDeviceAccess>(m_clock.Function()); }
  ManualClock m_clock;
};

TEST_F(LibusbAdapterRetries, UnansweredRequestsAreAskedAgainWithGrowingDelays) {
  EmulatedSwitchBox box(m_testbed, {kDravminoText});
  box.AnswerControlRequests(false);
  box.Plug();

  // The first request times out; nothing more is asked of the device in that attempt.
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
  EXPECT_EQ(m_device->LastProblem(), DeviceProblem::kUnanswered);
  EXPECT_EQ(box.ControlRequests(), 1);
  // Not due yet: the device is left alone.
  m_clock.now += 999ms;
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
  EXPECT_EQ(box.ControlRequests(), 1);
  // Due after 1 s, then after 2 s more.
  m_clock.now += 1ms;
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
  EXPECT_EQ(box.ControlRequests(), 2);
  m_clock.now += 1999ms;
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
  EXPECT_EQ(box.ControlRequests(), 2);

  // It answers now: found at the next due attempt, and remembered from then on.
  box.AnswerControlRequests(true);
  m_clock.now += 1ms;
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-2:1.0");
  const int asked = box.ControlRequests();
  m_clock.now += 1h;
  EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-2:1.0");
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
    EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
    EXPECT_EQ(m_device->LastProblem(), DeviceProblem::kNoPermission);
    // Nothing changed: not asked again, however much time passes.
    m_clock.now += 1h;
    EXPECT_EQ(FoundPath(*m_device, m_debug), u"(none)");
    EXPECT_EQ(m_device->DescriptorProbeCount(), 1u);

    box.SetNodeMode(0666);
    EXPECT_EQ(FoundPath(*m_device, m_debug), u"/sys/bus/usb/devices/1-2:1.0");
    DeviceLink link;
    EXPECT_TRUE(OpenDeviceLink(*m_device, m_debug, link, kDravmino));
    CloseDeviceLink(*m_device, link);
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
    log.Failed(*m_device, [&](DebugOutput& debug) {
      DeviceLink link;
      EXPECT_FALSE(OpenDeviceLink(*m_device, debug, link, kDravmino));
      EXPECT_EQ(link.interfaceHandle, kInvalidHandle);
      EXPECT_EQ(m_device->LastProblem(), DeviceProblem::kBusy);
    });
  }
  EXPECT_EQ(log.lines,
            std::vector<std::u16string>{
                u"switch box 1-2 is held by another program (claiming interface 0 failed: "
                u"Resource busy); close that program and the box is taken within 3 s"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(box.ClaimCount(), 3);

  box.RefuseClaims(0);
  DeviceLink link;
  EXPECT_TRUE(OpenDeviceLink(*m_device, m_debug, link, kDravmino));
  CloseDeviceLink(*m_device, link);
}

TEST_F(LibusbAdapter, ClaimRefusedForADriverThatStaysIsSaidSo) {
  EmulatedSwitchBox::Config config{kDravminoText};
  config.kernelDriver = "usbhid";
  EmulatedSwitchBox box(m_testbed, config);
  box.RefuseClaims(EBUSY);  // the driver holds the interface
  box.Plug();

  LogLines log;
  for (int attempt = 0; attempt < 2; ++attempt) {
    log.Failed(*m_device, [&](DebugOutput& debug) {
      DeviceLink link;
      EXPECT_FALSE(OpenDeviceLink(*m_device, debug, link, kDravmino));
      EXPECT_EQ(m_device->LastProblem(), DeviceProblem::kBusy);
    });
  }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind(u"switch box 1-2: a kernel driver holds interface 0 and could not "
                               u"be detached",
                               0),
            0u);
}

TEST_F(LibusbAdapter, NoBoxIsNotFound) {
  DeviceLink link;
  EXPECT_FALSE(OpenDeviceLink(*m_device, m_debug, link, kDravmino));
  EXPECT_EQ(m_device->LastProblem(), DeviceProblem::kNotFound);
}

TEST_F(LibusbAdapter, ReadsAPacketOfAnySizeAndOverflowsOnlyPastTheBuffer) {
  EmulatedSwitchBox::Config config{kDravminoText};
  config.reportBytes = 64;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  DeviceLink link;
  ASSERT_TRUE(OpenDeviceLink(*m_device, m_debug, link, kDravmino));
  ASSERT_EQ(link.reportLength, 64);

  std::vector<std::uint8_t> report(64, 0x11);
  report[2] = 0x15;
  box.SendReport(report);
  std::uint8_t buffer[64] = {};
  std::uint32_t transferred = 0;
  EXPECT_EQ(m_device->ReadPipe(link.interfaceHandle, 0x81, buffer, 64, transferred),
            DeviceAccess::ReadStatus::kOk);
  EXPECT_EQ(transferred, 64u);
  EXPECT_EQ(buffer[2], 0x15);

  // A device that sends more than asked for: the bytes that fit, and an overflow.
  box.SendReport(std::vector<std::uint8_t>(64, 0x22));
  EXPECT_EQ(m_device->ReadPipe(link.interfaceHandle, 0x81, buffer, 12, transferred),
            DeviceAccess::ReadStatus::kFailed);
  EXPECT_EQ(transferred, 12u);
  EXPECT_EQ(m_device->LastErrorText(), u"Overflow");
  CloseDeviceLink(*m_device, link);
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
