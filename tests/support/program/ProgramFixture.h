#pragma once

// The real Linux program under the emulated switch box, for the arrival and D-Bus tests.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

inline constexpr const char* kDravminoGuid = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
inline constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";

using Block = std::array<std::uint8_t, 8>;

// The product's block, read (or one byte written) through the name other programs use.
std::optional<Block> ReadBlock(const std::string& program);
std::string BlockText(const std::optional<Block>& block);
bool WriteBlockByte(const std::string& program, int index, std::uint8_t value);
// The product's block mapped once, for a test that reads it at every report (an open per read
// goes through the emulation's preload library each time).
class MappedBlock {
 public:
  explicit MappedBlock(const std::string& program);
  ~MappedBlock();
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;
  bool Ok() const { return m_view != nullptr; }
  std::uint8_t Byte(int index) const { return m_view[index]; }

 private:
  volatile std::uint8_t* m_view;
};
// Waits until a new worker has initialised the block: marks its last byte, then waits for the
// worker's initialisation to overwrite the mark. False when none came within `timeout`.
bool WaitForNextAttempt(const std::string& program, std::chrono::milliseconds timeout);

std::vector<std::uint8_t> Report(std::uint8_t bits);
std::vector<std::string> OutputLines(const std::string& text);

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program ("dravmino.exe" or "korvelanix.exe") under the emulated bus, with these
  // additions to its environment (and these variables removed).
  std::unique_ptr<ChildProcess> Start(const std::string& program,
                                      std::vector<std::pair<std::string, std::string>> env = {},
                                      std::vector<std::string> unset = {},
                                      std::vector<std::string> args = {});
  // The sample companion, ready to receive; nothing without a display.
  std::unique_ptr<ChildProcess> StartCompanion();
  // The companion's received messages, "message=0x92A wParam=0 lParam=0".
  static std::vector<std::string> CompanionMessages(const ChildProcess& companion);

  UsbTestbed m_testbed;
  std::unique_ptr<ChildProcess> m_program;
};
