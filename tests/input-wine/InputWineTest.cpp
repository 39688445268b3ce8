// The SendInput adapter under Wine: a window of a Windows test program that has the focus and
// the pointer receives, in order and nothing else, a press and a release of each key with the
// virtual key the layout gives its scan code, the scan code and the extended flag, and of each
// mouse button.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace {

using namespace std::chrono_literals;

struct Expected {
  const char* name;
  unsigned vk;
  unsigned scan;
  bool extended;
};

// In InputKey's order, as the test program sends them; a vk of 0 names a button.
constexpr Expected kKeys[] = {
    {"space", 0x20, 0x39, false},     {"enter", 0x0D, 0x1C, false},
    {"tab", 0x09, 0x0F, false},       {"escape", 0x1B, 0x01, false},
    {"backspace", 0x08, 0x0E, false}, {"up", 0x26, 0x48, true},
    {"down", 0x28, 0x50, true},       {"left", 0x25, 0x4B, true},
    {"right", 0x27, 0x4D, true},      {"home", 0x24, 0x47, true},
    {"end", 0x23, 0x4F, true},        {"pageup", 0x21, 0x49, true},
    {"pagedown", 0x22, 0x51, true},   {"f1", 0x70, 0x3B, false},
    {"f2", 0x71, 0x3C, false},        {"f3", 0x72, 0x3D, false},
    {"f4", 0x73, 0x3E, false},        {"f5", 0x74, 0x3F, false},
    {"f6", 0x75, 0x40, false},        {"f7", 0x76, 0x41, false},
    {"f8", 0x77, 0x42, false},        {"f9", 0x78, 0x43, false},
    {"f10", 0x79, 0x44, false},       {"f11", 0x7A, 0x57, false},
    {"f12", 0x7B, 0x58, false},       {"a", 'A', 0x1E, false},
    {"b", 'B', 0x30, false},          {"c", 'C', 0x2E, false},
    {"d", 'D', 0x20, false},          {"e", 'E', 0x12, false},
    {"f", 'F', 0x21, false},          {"g", 'G', 0x22, false},
    {"h", 'H', 0x23, false},          {"i", 'I', 0x17, false},
    {"j", 'J', 0x24, false},          {"k", 'K', 0x25, false},
    {"l", 'L', 0x26, false},          {"m", 'M', 0x32, false},
    {"n", 'N', 0x31, false},          {"o", 'O', 0x18, false},
    {"p", 'P', 0x19, false},          {"q", 'Q', 0x10, false},
    {"r", 'R', 0x13, false},          {"s", 'S', 0x1F, false},
    {"t", 'T', 0x14, false},          {"u", 'U', 0x16, false},
    {"v", 'V', 0x2F, false},          {"w", 'W', 0x11, false},
    {"x", 'X', 0x2D, false},          {"y", 'Y', 0x15, false},
    {"z", 'Z', 0x2C, false},          {"0", '0', 0x0B, false},
    {"1", '1', 0x02, false},          {"2", '2', 0x03, false},
    {"3", '3', 0x04, false},          {"4", '4', 0x05, false},
    {"5", '5', 0x06, false},          {"6", '6', 0x07, false},
    {"7", '7', 0x08, false},          {"8", '8', 0x09, false},
    {"9", '9', 0x0A, false},          {"left", 0, 0, false},
    {"middle", 0, 0, false},          {"right", 0, 0, false},
};

std::string KeyLine(const Expected& key, bool down) {
  if (key.vk == 0) return std::string("button ") + (down ? "down " : "up ") + key.name;
  char line[80];
  std::snprintf(line, sizeof line, "key %s vk=0x%02X scan=0x%02X extended=%d", down ? "down" : "up",
                key.vk, key.scan, key.extended ? 1 : 0);
  return line;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("key ", 0) == 0 || line.rfind("button ", 0) == 0 ||
        line.rfind("refused=", 0) == 0 || line == "end" || line == "no end" ||
        line.rfind("focus=", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(InputWine, WindowWithFocusReceivesEachKeyAndButtonExactly) {
  if (WineBinDir().empty()) GTEST_SKIP() << "configured without KSW_WINE_BIN_DIR";
  if (Wine64Loader().empty()) GTEST_SKIP() << "the 64-bit Wine loader is not installed";
  ChildProcess target(WineOptions(WineBinDir() + "/input_target.exe"));
  ASSERT_EQ(target.WaitExit(120s), 0) << target.Output();

  std::vector<std::string> expected;
  for (const Expected& key : kKeys) {
    expected.push_back(KeyLine(key, true));
    expected.push_back(KeyLine(key, false));
  }
  expected.push_back("refused=0");
  expected.push_back("end");
  EXPECT_EQ(Lines(target.Output()), expected) << target.Output();
}

}  // namespace
