// Switches as keys on Windows under Wine.
//
// The SendInput adapter: a window of a Windows test program that has the focus and the pointer
// receives, in order and nothing else, a press and a release of each key with the virtual key
// the layout gives its scan code, the scan code and the extended flag, and of each mouse
// button; and the pointer's moves and the wheel's turns.
//
// The Windows program itself (a test build with an emulated box at the WinUSB adapter's seam,
// tests/input-wine/EmulatedWinUsbBox.h), its switches mapped through its own --keys command:
// the test program's window receives exactly the key and button messages that the box's
// reports ask for, a release when the box goes with a switch on, a press when it comes back
// with the switch still on, and a release of a held key whichever way the program ends.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Resources.h"
#include "tests/support/Process.h"
#include "ui/TrayCommands.h"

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
    {"space", 0x20, 0x39, false},
    {"enter", 0x0D, 0x1C, false},
    {"tab", 0x09, 0x0F, false},
    {"escape", 0x1B, 0x01, false},
    {"backspace", 0x08, 0x0E, false},
    {"up", 0x26, 0x48, true},
    {"down", 0x28, 0x50, true},
    {"left", 0x25, 0x4B, true},
    {"right", 0x27, 0x4D, true},
    {"home", 0x24, 0x47, true},
    {"end", 0x23, 0x4F, true},
    {"pageup", 0x21, 0x49, true},
    {"pagedown", 0x22, 0x51, true},
    {"delete", 0x2E, 0x53, true},
    {"insert", 0x2D, 0x52, true},
    {"menu", 0x5D, 0x5D, true},
    {"f1", 0x70, 0x3B, false},
    {"f2", 0x71, 0x3C, false},
    {"f3", 0x72, 0x3D, false},
    {"f4", 0x73, 0x3E, false},
    {"f5", 0x74, 0x3F, false},
    {"f6", 0x75, 0x40, false},
    {"f7", 0x76, 0x41, false},
    {"f8", 0x77, 0x42, false},
    {"f9", 0x78, 0x43, false},
    {"f10", 0x79, 0x44, false},
    {"f11", 0x7A, 0x57, false},
    {"f12", 0x7B, 0x58, false},
    {"a", 'A', 0x1E, false},
    {"b", 'B', 0x30, false},
    {"c", 'C', 0x2E, false},
    {"d", 'D', 0x20, false},
    {"e", 'E', 0x12, false},
    {"f", 'F', 0x21, false},
    {"g", 'G', 0x22, false},
    {"h", 'H', 0x23, false},
    {"i", 'I', 0x17, false},
    {"j", 'J', 0x24, false},
    {"k", 'K', 0x25, false},
    {"l", 'L', 0x26, false},
    {"m", 'M', 0x32, false},
    {"n", 'N', 0x31, false},
    {"o", 'O', 0x18, false},
    {"p", 'P', 0x19, false},
    {"q", 'Q', 0x10, false},
    {"r", 'R', 0x13, false},
    {"s", 'S', 0x1F, false},
    {"t", 'T', 0x14, false},
    {"u", 'U', 0x16, false},
    {"v", 'V', 0x2F, false},
    {"w", 'W', 0x11, false},
    {"x", 'X', 0x2D, false},
    {"y", 'Y', 0x15, false},
    {"z", 'Z', 0x2C, false},
    {"0", '0', 0x0B, false},
    {"1", '1', 0x02, false},
    {"2", '2', 0x03, false},
    {"3", '3', 0x04, false},
    {"4", '4', 0x05, false},
    {"5", '5', 0x06, false},
    {"6", '6', 0x07, false},
    {"7", '7', 0x08, false},
    {"8", '8', 0x09, false},
    {"9", '9', 0x0A, false},
    {"left", 0, 0, false},
    {"middle", 0, 0, false},
    {"right", 0, 0, false},
    {"ctrl", 0x11, 0x1D, false},
    {"shift", 0x10, 0x2A, false},
    {"alt", 0x12, 0x38, false},
    {"super", 0x5B, 0x5B, true},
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
        line.rfind("focus=", 0) == 0 || line == "mark" || line.rfind("move ", 0) == 0 ||
        line.rfind("wheel ", 0) == 0 || line.rfind("cursor ", 0) == 0 ||
        line.rfind("corner ", 0) == 0) {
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

// Moves by exactly their amounts from where the pointer is (the user's pointer speed and
// acceleration play no part), up to the screen's corners and no further; the wheel in notches
// of WHEEL_DELTA with the sign of the direction (positive away from the user); a move of
// nothing and a turn of no notch send nothing.
TEST(InputWine, WindowSeesThePointerMovedAndTheWheelTurned) {
  if (WineBinDir().empty()) GTEST_SKIP() << "configured without KSW_WINE_BIN_DIR";
  if (Wine64Loader().empty()) GTEST_SKIP() << "the 64-bit Wine loader is not installed";
  ChildProcess target(WineOptions(WineBinDir() + "/input_target.exe", {"pointer"}));
  ASSERT_EQ(target.WaitExit(120s), 0) << target.Output();
  EXPECT_EQ(
      Lines(target.Output()),
      (std::vector<std::string>{"move dx=30 dy=-20", "move dx=-15 dy=-20", "move dx=-15 dy=-8",
                                "cursor dx=-15 dy=-8", "wheel delta=120", "wheel delta=-240",
                                "corner dx=0 dy=0", "corner dx=0 dy=0", "refused=0", "end"}))
      << target.Output();
}

// --- The Windows program against the emulated box ------------------------------------------

constexpr Expected kSpace = kKeys[0];
constexpr Expected kLeftButton = {"left", 0, 0, false};

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The product's settings file in the Wine prefix: %APPDATA%\korvelanix-keys.conf, where Wine
// puts the user's roaming application data.
std::string SettingsFile() {
  const char* prefix = std::getenv("WINEPREFIX");
  const std::string root =
      prefix != nullptr && *prefix != '\0' ? prefix : std::string(std::getenv("HOME")) + "/.wine";
  const passwd* user = ::getpwuid(::getuid());
  return root + "/drive_c/users/" + (user != nullptr ? user->pw_name : "") +
         "/AppData/Roaming/korvelanix-keys.conf";
}

struct Finished {
  int exitCode;
  std::string output;
};
Finished RunWindows(const std::string& program, std::vector<std::string> args) {
  ChildProcess child(WineOptions(WineBinDir() + "/" + program, std::move(args)));
  const int code = child.WaitExit(60s).value_or(-1);
  return {code, child.Output()};
}

// The test's Windows driver of the product's windows (tests/winui/UiDriver.cpp).
Finished Drive(std::vector<std::string> args) {
  args.insert(args.begin() + 1, "korvelanix");
  return RunWindows("ui-driver.exe", std::move(args));
}

class ProgramSwitchKeysWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WineBinDir().empty()) GTEST_SKIP() << "configured without KSW_WINE_BIN_DIR";
    if (Wine64Loader().empty()) GTEST_SKIP() << "the 64-bit Wine loader is not installed";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the program needs DISPLAY";
    // The Wine session outlives each test: nothing of an earlier one may hold the product.
    if (Drive({"status"}).output.find("status.found=1") != std::string::npos) {
      Drive({"terminate"});
    }
    if (std::filesystem::exists(SettingsFile())) m_oldSettings = ReadFile(SettingsFile());

    const Finished keys =
        RunWindows("KORVELANIX.EXE", {"--keys", m_mapping, "--long-press", "1500"});
    ASSERT_EQ(keys.exitCode, 0) << keys.output;
    EXPECT_NE(keys.output.find("keys=" + m_mapping), std::string::npos) << keys.output;
    ASSERT_NE(ReadFile(SettingsFile()).find("keys=" + m_mapping), std::string::npos)
        << "--keys stored nothing in " << SettingsFile();

    WriteFile(Box("script"), "");
    ChildProcess::Options options = WineOptions(WineBinDir() + "/emulated-box/KORVELANIX.EXE");
    options.env.emplace_back("KSW_EMULATED_BOX", WindowsPath(m_box.Path()));
    m_program = std::make_unique<ChildProcess>(options);
    ASSERT_TRUE(WaitForBox("reading 0", 1)) << "the program did not open the box\n"
                                            << m_program->Output();

    m_window =
        std::make_unique<ChildProcess>(WineOptions(WineBinDir() + "/input_target.exe", {"listen"}));
    ASSERT_TRUE(WaitUntil([&] { return Contains(m_window->Output(), "ready"); }, 60s))
        << "the test window did not get the focus\n"
        << m_window->Output();
  }

  void TearDown() override {
    m_window.reset();
    if (m_program && m_program->Running()) {
      Drive({"terminate"});
      m_program->WaitExit(10s);
    }
    if (m_oldSettings) {
      WriteFile(SettingsFile(), *m_oldSettings);
    } else {
      std::filesystem::remove(SettingsFile());
    }
  }

  static bool Contains(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l == line) return true;
    }
    return false;
  }

  std::string Box(const std::string& name) const { return m_box.Path() + "/" + name; }

  // Waits until the box's log holds `line` `count` times.
  bool WaitForBox(const std::string& line, int count) {
    return WaitUntil(
        [&] {
          std::istringstream in(ReadFile(Box("log")));
          int seen = 0;
          for (std::string l; std::getline(in, l);) seen += l == line ? 1 : 0;
          return seen >= count;
        },
        60s);
  }

  void Script(const std::string& line) {
    std::ofstream(Box("script"), std::ios::app) << line << "\n";
  }

  // The box sends a report with this switch byte; returns once the program reads again, so
  // that it has taken the report and handed its news on.
  void Report(unsigned bits) {
    char line[64];
    std::snprintf(line, sizeof line, "report 00 00 %02X 00 00 00 00 00", bits);
    Script(line);
    ++m_reports;
    ASSERT_TRUE(WaitForBox("reading " + std::to_string(m_reports), 1))
        << "the program did not take the report " << line << "\n"
        << ReadFile(Box("log"));
  }

  // What the test window received, once everything sent before this call has arrived: a mark
  // goes through the system's input behind it (after the program has handled all the news it
  // was given, when it still runs).
  std::vector<std::string> Received() {
    if (m_program->Running()) {
      const Finished sync = Drive({"sync"});
      EXPECT_NE(sync.output.find("handled=1"), std::string::npos) << sync.output;
    }
    const std::size_t marks = Count(Lines(m_window->Output()), "mark");
    EXPECT_EQ(RunWindows("input_target.exe", {"mark"}).exitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return Count(Lines(m_window->Output()), "mark") > marks; }, 30s))
        << m_window->Output();
    std::vector<std::string> lines = Lines(m_window->Output());
    std::erase(lines, "mark");
    return lines;
  }

  static std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  std::string m_mapping = "1=space,2=button1";  // as the program prints it back
  TempDir m_box;
  std::optional<std::string> m_oldSettings;
  std::unique_ptr<ChildProcess> m_program;
  std::unique_ptr<ChildProcess> m_window;
  int m_reports = 0;
};

std::vector<std::string> Messages(std::initializer_list<std::pair<Expected, bool>> presses) {
  std::vector<std::string> lines;
  for (const auto& [key, down] : presses) lines.push_back(KeyLine(key, down));
  return lines;
}

TEST_F(ProgramSwitchKeysWine, ReportsGiveExactlyTheirKeysAndClicksAndAnUnplugReleases) {
  const std::vector<std::string> press = Messages({{kSpace, true}, {kSpace, false}});
  std::vector<std::string> expected;
  for (unsigned bits : {0x01, 0x00, 0x01, 0x00, 0x02, 0x00}) Report(bits);
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), press.begin(), press.end());
  for (const std::string& click : Messages({{kLeftButton, true}, {kLeftButton, false}})) {
    expected.push_back(click);
  }
  EXPECT_EQ(Received(), expected);

  // Switch 1 on when the box goes: its key goes up.
  Report(0x01);
  Script("unplug");
  ASSERT_TRUE(WaitForBox("closed", 1)) << ReadFile(Box("log"));
  expected.insert(expected.end(), press.begin(), press.end());
  EXPECT_EQ(Received(), expected);

  // The box comes back with the switch still on: a press, then the release with the switch.
  Script("plug");
  ASSERT_TRUE(WaitForBox("open", 2)) << ReadFile(Box("log"));
  Report(0x01);
  Report(0x00);
  expected.insert(expected.end(), press.begin(), press.end());
  EXPECT_EQ(Received(), expected);
}

const Expected& KeyNamed(std::string_view name) {
  for (const Expected& key : kKeys) {
    if (key.name == name) return key;
  }
  ADD_FAILURE() << "no key " << name;
  return kKeys[0];
}

// A pulse, a combination and a long press (1.5 s) through SendInput.
class ProgramSwitchBehaviourWine : public ProgramSwitchKeysWine {
 protected:
  ProgramSwitchBehaviourWine() { m_mapping = "1=space/pulse,2=ctrl+c,3=a,long3=enter"; }
};

TEST_F(ProgramSwitchBehaviourWine, APulseACombinationAndALongPressGiveTheirKeys) {
  // The pulse: down and up as the switch turns on, nothing at its release.
  Report(0x01);
  const std::vector<std::string> pulse = Messages({{kSpace, true}, {kSpace, false}});
  EXPECT_EQ(Received(), pulse);
  Report(0x00);
  // The combination: ctrl down before c, up after it.
  Report(0x02);
  Report(0x00);
  std::vector<std::string> expected = pulse;
  for (const std::string& line : Messages({{KeyNamed("ctrl"), true},
                                           {KeyNamed("c"), true},
                                           {KeyNamed("c"), false},
                                           {KeyNamed("ctrl"), false}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(Received(), expected);
  // Switch 3 let go at once: its own key, as a pulse at the release.
  Report(0x04);
  Report(0x00);
  for (const std::string& line : Messages({{KeyNamed("a"), true}, {KeyNamed("a"), false}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(Received(), expected);
  // Held: the long action goes out while the switch is still on, nothing at the release.
  Report(0x04);
  for (const std::string& line :
       Messages({{KeyNamed("enter"), true}, {KeyNamed("enter"), false}})) {
    expected.push_back(line);
  }
  ASSERT_TRUE(WaitUntil([&] { return Received() == expected; }, 10s)) << m_window->Output();
  Report(0x00);
  EXPECT_EQ(Received(), expected);
}

// The tray menu's profiles under Wine: a second profile made while the program runs shows up as
// a radio item, and choosing it with the keyboard makes it active at once.
TEST_F(ProgramSwitchKeysWine, ATrayMenuProfileChosenIsKeptAndDrivesTheSwitches) {
  const Finished made = RunWindows("KORVELANIX.EXE", {"--profile", "reading", "--keys", "1=enter"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The program looks at the file on its refresh tick (every 0.1 s).
  std::this_thread::sleep_for(1s);
  const std::size_t fixed = TrayMenuItems(ProductVariant::Korvelanix).size();
  Drive({"tray", "0x204"});
  ASSERT_TRUE(WaitUntil([&] { return Contains(Drive({"menu"}).output, "menu.found=1"); }, 10s));
  // Down past the fixed items and the profile "default" (the separator takes no stop).
  std::vector<std::string> keys = {"keys"};
  for (std::size_t i = 0; i < fixed + 2; ++i) keys.push_back("down");
  keys.push_back("return");
  Drive(keys);
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadFile(SettingsFile()).find("profile=reading\n") != std::string::npos; }, 10s))
      << ReadFile(SettingsFile());
  // The menu took the focus: a new test window takes it back.
  m_window.reset();
  m_window =
      std::make_unique<ChildProcess>(WineOptions(WineBinDir() + "/input_target.exe", {"listen"}));
  ASSERT_TRUE(WaitUntil([&] { return Contains(m_window->Output(), "ready"); }, 60s))
      << m_window->Output();
  Report(0x01);
  Report(0x00);
  EXPECT_EQ(Received(), Messages({{KeyNamed("enter"), true}, {KeyNamed("enter"), false}}));
}

// The ways the Windows program ends with a switch held: each releases its key.
struct Ending {
  const char* name;
  std::vector<std::vector<std::string>> driverCommands;
};
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

const Ending kEndings[] = {
    {"MenuExit", {{"command", std::to_string(ID_MENU_EXIT)}, {"answer", "yes"}}},
    // What the installers post to end a running copy.
    {"ExitRequest", {{"exit-request"}}},
    // The system's end of the session: the process is ended once WM_ENDSESSION is handled.
    {"EndOfSession", {{"end-session"}}},
};

class ProgramEndingWine : public ProgramSwitchKeysWine,
                          public ::testing::WithParamInterface<Ending> {};

TEST_P(ProgramEndingWine, ReleasesTheHeldKey) {
  Report(0x01);
  for (const std::vector<std::string>& command : GetParam().driverCommands) {
    const Finished run = Drive(command);
    ASSERT_EQ(run.exitCode, 0) << command[0] << ":\n" << run.output;
  }
  ASSERT_TRUE(m_program->WaitExit(30s).has_value()) << "the program did not end";
  EXPECT_EQ(Received(), Messages({{kSpace, true}, {kSpace, false}}));
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndingWine, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
