// The real program (korvelanix.exe) with switches mapped to keys, against an emulated switch
// box and an emulated /dev/uinput: exactly the presses and releases the reports ask for, a key
// released when its box goes and when the program is told to end, and nothing else typed.
#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"
#include "tests/support/usb/EmulatedUinput.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
constexpr UinputEvent kSync{EV_SYN, SYN_REPORT, 0};

std::vector<UinputEvent> Space(std::vector<bool> downs) {
  std::vector<UinputEvent> events;
  for (bool down : downs) {
    events.push_back({EV_KEY, KEY_SPACE, down ? 1 : 0});
    events.push_back(kSync);
  }
  return events;
}

std::vector<std::uint8_t> Report(std::uint8_t bits) { return {0x00, 0x00, bits, 0, 0, 0, 0, 0}; }

class SwitchKeysEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    chmod(m_runtime.Path().c_str(), 0700);
    WriteFile(m_config.Path() + "/korvelanix-keys.conf", "keys=1=space\n");
    m_uinput.SetNodeMode(0666);
    m_box.Plug();
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/korvelanix.exe"};
    options.env = m_testbed.ChildEnvironment();
    options.env.emplace_back("LANG", "C");
    options.env.emplace_back("XDG_RUNTIME_DIR", m_runtime.Path());
    options.env.emplace_back("XDG_CONFIG_HOME", m_config.Path());
    // No display: the keys can only go through the emulated uinput device.
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    m_program = std::make_unique<ChildProcess>(options);
    ASSERT_TRUE(WaitUntil([&] { return m_box.ReadPending(); }, 15s)) << m_program->Output();
  }
  void TearDown() override {
    if (m_program && m_program->Running()) {
      m_program->Signal(SIGTERM);
      m_program->WaitExit(5s);
    }
  }

  // Sends one report and waits until the program reads again (it has taken this one).
  void Send(std::uint8_t bits) {
    m_box.SendReport(Report(bits));
    ASSERT_TRUE(WaitUntil([&] { return m_box.ReadPending(); }, 5s)) << m_program->Output();
  }

  std::vector<UinputEvent> Events() {
    const auto devices = m_uinput.Devices();
    return devices.size() == 1 ? devices[0].events : std::vector<UinputEvent>{};
  }

  bool WaitForEvents(std::size_t count) {
    return WaitUntil([&] { return Events().size() >= count; }, 5s);
  }

  UsbTestbed m_testbed;
  EmulatedUinput m_uinput{m_testbed};
  EmulatedSwitchBox m_box{m_testbed, {kKorvelanixGuid, 1, 4, 1}};
  TempDir m_runtime;
  TempDir m_config;
  std::unique_ptr<ChildProcess> m_program;
};

TEST_F(SwitchKeysEndToEnd, ReportsTypeExactlyTheirPressesAndReleasesAndUnplugReleases) {
  for (std::uint8_t bits : {0x01, 0x00, 0x01, 0x00}) Send(bits);
  ASSERT_TRUE(WaitForEvents(8)) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false, true, false}));
  EXPECT_EQ(m_uinput.Devices().size(), 1u);
  EXPECT_EQ(m_uinput.Devices()[0].name, Utf8(ProfileOf(ProductVariant::Korvelanix).displayName));

  // Switch 2 has no key: nothing. Then switch 1 held while the box goes away.
  Send(0x02);
  Send(0x03);
  ASSERT_TRUE(WaitForEvents(10));
  m_box.Unplug();
  ASSERT_TRUE(WaitForEvents(12)) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false, true, false, true, false}));

  // The end of the program: the device goes, and nothing else was ever typed.
  m_program->Signal(SIGTERM);
  ASSERT_EQ(m_program->WaitExit(5s), 0) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false, true, false, true, false}));
  EXPECT_EQ(m_uinput.Devices().size(), 1u);
}

TEST_F(SwitchKeysEndToEnd, AKeyHeldWhenTheProgramIsToldToEndIsReleased) {
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(2)) << m_program->Output();
  m_program->Signal(SIGTERM);
  ASSERT_EQ(m_program->WaitExit(5s), 0) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false}));
}

TEST_F(SwitchKeysEndToEnd, ANewMappingReleasesTheHeldKeyAndTakesEffectAtOnce) {
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(2)) << m_program->Output();
  // As --keys writes it: a new file renamed into place.
  WriteFile(m_config.Path() + "/korvelanix-keys.conf.new", "keys=1=enter\n");
  ASSERT_EQ(rename((m_config.Path() + "/korvelanix-keys.conf.new").c_str(),
                   (m_config.Path() + "/korvelanix-keys.conf").c_str()),
            0);
  ASSERT_TRUE(WaitForEvents(4)) << m_program->Output();
  Send(0x00);
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(6)) << m_program->Output();
  EXPECT_EQ(Events(), (std::vector<UinputEvent>{{EV_KEY, KEY_SPACE, 1},
                                                kSync,
                                                {EV_KEY, KEY_SPACE, 0},
                                                kSync,
                                                {EV_KEY, KEY_ENTER, 1},
                                                kSync}));
}

}  // namespace
