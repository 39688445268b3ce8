#pragma once

// The real program (korvelanix.exe) against an emulated switch box and an emulated
// /dev/uinput, started with a settings file of the test's: the fixture of the end-to-end tests
// of the switches as keys.
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"
#include "tests/support/usb/EmulatedUinput.h"

inline constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
inline constexpr UinputEvent kSync{EV_SYN, SYN_REPORT, 0};

inline std::vector<std::uint8_t> Report(std::uint8_t bits) {
  return {0x00, 0x00, bits, 0, 0, 0, 0, 0};
}

class SwitchKeysProgram : public testing::Test {
 protected:
  // `throughXTest`: the uinput node is of a kernel too old for the program (version 4), so the
  // keys go through the X test extension on the test run's display.
  explicit SwitchKeysProgram(std::string settings, bool throughXTest = false)
      : m_settings(std::move(settings)),
        m_throughXTest(throughXTest),
        m_uinput(m_testbed, EmulatedUinput::Config{.version = throughXTest ? 4u : 5u}) {}

  void SetUp() override {
    chmod(m_runtime.Path().c_str(), 0700);
    WriteFile(SettingsFile(), m_settings);
    m_uinput.SetNodeMode(0666);
    m_box.Plug();
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/korvelanix.exe"};
    options.env = m_testbed.ChildEnvironment();
    options.env.emplace_back("LANG", "C");
    options.env.emplace_back("XDG_RUNTIME_DIR", m_runtime.Path());
    options.env.emplace_back("XDG_CONFIG_HOME", m_config.Path());
    // No display: the keys can only go through the emulated uinput device.
    options.unsetEnv = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    if (!m_throughXTest) options.unsetEnv.push_back("DISPLAY");
    m_program = std::make_unique<ChildProcess>(options);
    ASSERT_TRUE(WaitUntil([&] { return m_box.ReadPending(); }, std::chrono::seconds(15)))
        << m_program->Output();
  }
  void TearDown() override {
    if (m_program && m_program->Running()) {
      m_program->Signal(SIGTERM);
      m_program->WaitExit(std::chrono::seconds(5));
    }
  }

  // Sends one report and waits until the program reads again (it has taken this one).
  void Send(std::uint8_t bits) {
    m_box.SendReport(Report(bits));
    ASSERT_TRUE(WaitUntil([&] { return m_box.ReadPending(); }, std::chrono::seconds(5)))
        << m_program->Output();
  }

  std::vector<UinputEvent> Events() {
    const auto devices = m_uinput.Devices();
    return devices.size() == 1 ? devices[0].events : std::vector<UinputEvent>{};
  }

  bool WaitForEvents(std::size_t count) {
    return WaitUntil([&] { return Events().size() >= count; }, std::chrono::seconds(5));
  }
  // The events from `from` on, once there are `count` of them (fewer after 5 s).
  std::vector<UinputEvent> EventsAfter(std::size_t from, std::size_t count) {
    WaitForEvents(from + count);
    const std::vector<UinputEvent> all = Events();
    return std::vector<UinputEvent>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  std::string SettingsFile() const { return m_config.Path() + "/korvelanix-keys.conf"; }
  // As --keys writes it: a new file renamed into place.
  void ReplaceSettings(const std::string& text) {
    WriteFile(SettingsFile() + ".new", text);
    ASSERT_EQ(rename((SettingsFile() + ".new").c_str(), SettingsFile().c_str()), 0);
  }

  std::string m_settings;  // the file the program starts with
  bool m_throughXTest;
  UsbTestbed m_testbed;
  EmulatedUinput m_uinput;
  EmulatedSwitchBox m_box{m_testbed, {kKorvelanixGuid, 1, 4, 1}};
  TempDir m_runtime;
  TempDir m_config;
  std::unique_ptr<ChildProcess> m_program;
};
