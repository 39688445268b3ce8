// The installation as a user and the desktop see it: `cmake --install` into a fresh prefix,
// the user manual, and the installed Dravmino's manual item handing the PDF to the desktop's
// handler. The Debian package: PackageTest.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Resources.h"
#include "tests/install/Commands.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kManualName = KSW_TEXT_MANUAL_FILE;
const char* const kProducts[] = {"korvelanix", "dravmino"};

// The program an Exec key starts (its first word, unquoted).
std::string ExecProgram(const std::string& exec) {
  if (!exec.empty() && exec[0] == '"') return exec.substr(1, exec.find('"', 1) - 1);
  return exec.substr(0, exec.find(' '));
}

// Width and height from a PNG's header; nothing when the file is not a PNG.
std::optional<std::pair<int, int>> PngSize(const std::string& path) {
  const std::string data = ReadFile(path);
  if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(data[at]) << 24) |
           (static_cast<unsigned char>(data[at + 1]) << 16) |
           (static_cast<unsigned char>(data[at + 2]) << 8) |
           static_cast<unsigned char>(data[at + 3]);
  };
  return std::make_pair(static_cast<int>(be32(16)), static_cast<int>(be32(20)));
}

// Every regular file and link under `root`, as paths relative to it.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink()) {
      files.push_back(fs::relative(entry.path(), root).string());
    }
  }
  return files;
}

// One installation into a fresh prefix for the whole suite, as a user would do it.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_root = new TempDir();
    m_prefix = m_root->Path() + "/prefix";
    const CommandResult install =
        RunCommand({KSW_CMAKE_COMMAND, "--install", KSW_BUILD_DIR, "--prefix", m_prefix});
    m_installOutput = new std::string(install.output);
    m_installExit = install.exitCode;
  }
  static void TearDownTestSuite() {
    delete m_root;
    delete m_installOutput;
  }
  void SetUp() override { ASSERT_EQ(m_installExit, 0) << *m_installOutput; }

  static std::string Prefix() { return m_prefix; }
  static std::string ProgramDir() { return m_prefix + "/lib/switchbox-utility"; }

  static TempDir* m_root;
  static std::string m_prefix;
  static std::string* m_installOutput;
  static int m_installExit;
};
TempDir* Installed::m_root = nullptr;
std::string Installed::m_prefix;
std::string* Installed::m_installOutput = nullptr;
int Installed::m_installExit = -1;

// The command for scripts, as a user runs it from the installed bin/: it names where it looked
// when the product is not running, and says the state of a block in one readable line.
TEST_F(Installed, ScriptCommandSaysTheStateOfTheUsersBlock) {
  const std::string command = Prefix() + "/bin/switchbox-state";
  ASSERT_EQ(access(command.c_str(), X_OK), 0) << command;
  TempDir runtime;
  ASSERT_EQ(chmod(runtime.Path().c_str(), 0700), 0);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_RUNTIME_DIR", runtime.Path()}};

  const CommandResult absent = RunCommand({command, "korvelanix"}, env);
  EXPECT_EQ(absent.exitCode, 1) << absent.output;
  EXPECT_TRUE(Contains(absent.output, runtime.Path() + "/KORVELANIX-SHARED-MEMORY"))
      << absent.output;

  WriteFile(runtime.Path() + "/KORVELANIX-SHARED-MEMORY",
            std::string("\x01\x05\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  const CommandResult present = RunCommand({command}, env);
  EXPECT_EQ(present.exitCode, 0) << present.output;
  EXPECT_EQ(present.output,
            "connected=yes switch1=on switch2=off switch3=on switch4=off switch5=off\n");
  const CommandResult raw = RunCommand({command, "--raw", "korvelanix"}, env);
  EXPECT_EQ(raw.output, "01 05 FF FF FF FF FF FF\n");
}

TEST_F(Installed, ProgramsManualAndLinksAreInPlaceAndNothingStartsAtLogin) {
  for (const std::string product : kProducts) {
    const std::string program = ProgramDir() + "/" + product + ".exe";
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
    // The command on PATH is a link that keeps the product's file name as its target.
    const std::string link = Prefix() + "/bin/" + product;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(fs::equivalent(link, program)) << link;
  }
  // Beside the programs, where the menu item looks for it.
  EXPECT_GT(fs::file_size(ProgramDir() + "/" + kManualName), 10000u);
  // No system-wide autostart: only the set-up command turns it on, per user and product.
  for (const std::string& file : FilesUnder(Prefix())) {
    EXPECT_FALSE(Contains(file, "xdg/autostart")) << file;
    EXPECT_NE(file.rfind("etc/", 0), 0u) << file;
  }
}

TEST_F(Installed, DesktopEntriesAreValidAndStartTheInstalledProgramShown) {
  std::vector<std::string> entries;
  for (const std::string product : kProducts) {
    const std::string launcher = Prefix() + "/share/applications/" + product + ".desktop";
    const std::string autostart =
        Prefix() + "/share/switchbox-utility/autostart/" + product + ".desktop";
    entries.push_back(launcher);
    entries.push_back(autostart);

    const auto keys = DesktopKeys(launcher);
    const std::string program = ProgramDir() + "/" + product + ".exe";
    EXPECT_EQ(keys.at("Exec"), program + " --show");
    EXPECT_EQ(keys.at("StartupWMClass"), product + ".exe");
    EXPECT_EQ(keys.at("Icon"), product);
    for (const char* key : {"Name", "Name[ja]", "GenericName", "Keywords", "Comment"}) {
      EXPECT_FALSE(keys.count(key) == 0 || keys.at(key).empty()) << launcher << ": " << key;
    }
    // The English name and the Japanese one differ (the Japanese is the product's own).
    EXPECT_NE(keys.at("Name"), keys.at("Name[ja]"));

    const auto start = DesktopKeys(autostart);
    EXPECT_EQ(ExecProgram(start.at("Exec")), program);
    EXPECT_EQ(start.at("Exec"), program) << "autostart starts the program hidden, in the tray";
  }
  for (const std::string& entry : entries) {
    const CommandResult check = RunCommand({"desktop-file-validate", entry});
    EXPECT_EQ(check.exitCode, 0) << entry << "\n" << check.output;
    EXPECT_EQ(check.output, "") << entry;
  }
}

TEST_F(Installed, IconsAreDrawnAtEverySizeTheThemeFolderPromises) {
  const std::string theme = Prefix() + "/share/icons/hicolor";
  struct Expected {
    std::string folder;
    int pixels;
  };
  std::vector<Expected> status;
  for (int size : {16, 22, 24, 32, 48}) {
    const std::string n = std::to_string(size);
    status.push_back({n + "x" + n + "/status", size});
    status.push_back({n + "x" + n + "@2/status", 2 * size});
  }
  for (const std::string product : kProducts) {
    for (const Expected& e : status) {
      for (const char* state : {"-connected", "-disconnected"}) {
        const std::string file = theme + "/" + e.folder + "/" + product + state + ".png";
        const auto size = PngSize(file);
        ASSERT_TRUE(size.has_value()) << file;
        EXPECT_EQ(*size, std::make_pair(e.pixels, e.pixels)) << file;
      }
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
      const std::string n = std::to_string(size);
      const std::string file = theme + "/" + n + "x" + n + "/apps/" + product + ".png";
      const auto got = PngSize(file);
      ASSERT_TRUE(got.has_value()) << file;
      EXPECT_EQ(*got, std::make_pair(size, size)) << file;
    }
  }
}

// The manual a user opens from the menu: its text and its fonts.
TEST(Manual, CoversTheUsersQuestionsInJapaneseAndEnglishWithItsFontsAndPicturesEmbedded) {
  const std::string pdf = std::string(KSW_BUILD_DIR) + "/bin/" + kManualName;
  const CommandResult text = RunCommand({"pdftotext", "-enc", "UTF-8", pdf, "-"});
  ASSERT_EQ(text.exitCode, 0) << text.output;
  for (const char* expected :
       {"ユーザーズマニュアル", "接続", "korvelanix --setup", "自動起動", "動作テスト",
        "オンラインマニュアル", "バージョン情報", "終了", "switchbox-state", "Troubleshooting",
        "User manual", "Lumistrider", "KORVELANIX-SHARED-MEMORY", "D-Bus"}) {
    EXPECT_TRUE(Contains(text.output, expected)) << "the manual does not mention " << expected;
  }

  // Every font is embedded: the manual must read the same where no Japanese font exists.
  const CommandResult fonts = RunCommand({"pdffonts", pdf});
  ASSERT_EQ(fonts.exitCode, 0) << fonts.output;
  std::istringstream lines(fonts.output);
  std::string line;
  int listed = 0;
  bool japanese = false;
  while (std::getline(lines, line)) {
    if (line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0 || line.empty()) continue;
    ++listed;
    japanese = japanese || Contains(line, "CJK") || Contains(line, "IPA");
    EXPECT_TRUE(Contains(line, " yes ")) << "not embedded: " << line;
  }
  EXPECT_GT(listed, 0);
  EXPECT_TRUE(japanese) << fonts.output;

  // The pictures of the icons, the status windows and the lamp are in it.
  const CommandResult images = RunCommand({"pdfimages", "-list", pdf});
  ASSERT_EQ(images.exitCode, 0) << images.output;
  int pictures = 0;
  std::istringstream rows(images.output);
  while (std::getline(rows, line)) {
    if (Contains(line, " image ")) ++pictures;
  }
  EXPECT_GE(pictures, 7) << images.output;
}

// The processes running `program` (by the file their /proc/<pid>/exe names).
std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe == program) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The program's instances: its processes but those that one of them started itself (the
// guard that zeroes the block when the program is gone).
std::vector<pid_t> InstancesOf(const std::vector<pid_t>& processes) {
  std::vector<pid_t> instances;
  for (pid_t pid : processes) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    pid_t parent = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::stol(line.substr(5)));
    }
    if (std::find(processes.begin(), processes.end(), parent) == processes.end()) {
      instances.push_back(pid);
    }
  }
  return instances;
}

// Each product's installed launcher, started as a desktop starts it (gio launch reads the
// entry and runs its Exec), brings up that product's status window.
class InstalledLauncher
    : public Installed,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  void SetUp() override {
    Installed::SetUp();
    ASSERT_TRUE(m_x.Connected()) << "no X display in DISPLAY";
  }
  X11Driver m_x;
};

TEST_P(InstalledLauncher, StartsTheProductWithItsStatusWindowShown) {
  const std::string product = GetParam().first;
  const std::string title = GetParam().second;
  const std::string program = ProgramDir() + "/" + product + ".exe";
  TempDir runtime;
  const CommandResult launch =
      RunCommand({"gio", "launch", Prefix() + "/share/applications/" + product + ".desktop"},
                 {{"XDG_RUNTIME_DIR", runtime.Path()}},
                 // A program of its own: no bus on which another test's copy could answer.
                 {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"});
  ASSERT_EQ(launch.exitCode, 0) << launch.output;

  std::vector<pid_t> pids;
  std::optional<WindowInfo> window;
  const bool shown = WaitUntil(
      [&] {
        pids = ProcessesOf(program);
        for (pid_t pid : pids) {
          for (const WindowInfo& w : m_x.MappedTopLevelsOf(pid)) {
            if (w.name == title) window = w;
          }
        }
        return window.has_value();
      },
      10s);
  if (window) X11Driver::Screenshot(window->id, ArtifactDir() + "/launched-" + product + ".png");
  const std::vector<pid_t> instances = InstancesOf(pids);
  for (pid_t pid : pids) kill(pid, SIGTERM);
  EXPECT_EQ(instances.size(), 1u);
  EXPECT_TRUE(shown) << "no status window of the launched " << product;
}

INSTANTIATE_TEST_SUITE_P(
    Products, InstalledLauncher,
    ::testing::Values(
        std::make_pair("korvelanix", "ポルカリンクスUSB ユーティリティ"),
        std::make_pair("dravmino",
                       "ルミストライダ用スイッチコネクタUSB コントロールユーティリティ")),
    [](const auto& info) { return std::string(info.param.first); });

// The installed Dravmino's "オンラインマニュアル" item, under the tests' X server with a real
// tray host: the desktop's handler (xdg-open behind Qt) gets the installed manual's path.
class InstalledMenu : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    ASSERT_TRUE(m_x.Connected()) << "no X display in DISPLAY";
  }
  X11Driver m_x;
};

TEST_F(InstalledMenu, DravminoManualItemHandsTheInstalledPdfToTheDesktopHandler) {
  TrayHost tray;
  TempDir runtime;
  TempDir handlerDir;
  const std::string record = handlerDir.Path() + "/opened";
  // A recording xdg-open: writes its arguments, then ends (renamed into place whole).
  WriteFile(handlerDir.Path() + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record +
                                                 ".tmp' && mv '" + record + ".tmp' '" + record +
                                                 "'\n");
  ASSERT_EQ(chmod((handlerDir.Path() + "/xdg-open").c_str(), 0755), 0);

  const char* path = std::getenv("PATH");
  ChildProcess::Options options;
  // Started by the command a user types, from a folder elsewhere.
  options.argv = {Prefix() + "/bin/dravmino"};
  options.workingDirectory = runtime.Path();
  options.env = {{"XDG_RUNTIME_DIR", runtime.Path()},
                 {"PATH", handlerDir.Path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  // A plain X11 session: no desktop-specific opener and no session bus, so Qt hands the file
  // to xdg-open, as on any desktop without one of its own.
  options.unsetEnv = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
                      "DESKTOP_SESSION", "KDE_FULL_SESSION",         "GNOME_DESKTOP_SESSION_ID"};
  ChildProcess program(options);

  const std::optional<WindowInfo> icon = m_x.PlacedTrayIconOf(program.Pid(), tray, 10s);
  ASSERT_TRUE(icon.has_value()) << program.Output();

  // The menu opens while the right button is down; Dravmino's has four items, the manual third.
  const auto before = m_x.MappedTopLevelsOf(program.Pid()).size();
  X11Driver::Xdo({"mousemove", std::to_string(icon->x + icon->width / 2),
                  std::to_string(icon->y + icon->height / 2), "mousedown", "3"});
  std::optional<WindowInfo> menu;
  WaitUntil(
      [&] {
        const auto mapped = m_x.MappedTopLevelsOf(program.Pid());
        if (mapped.size() > before) menu = mapped.back();
        return menu.has_value();
      },
      5s);
  X11Driver::Xdo({"mouseup", "3"});
  ASSERT_TRUE(menu.has_value()) << "no menu on the right button";
  X11Driver::Screenshot(menu->id, ArtifactDir() + "/dravmino-menu.png");
  X11Driver::Click(menu->x + menu->width / 3, menu->y + menu->height * 5 / 8, 1);

  ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); }, 10s)) << "the handler was not started\n"
                                                                  << program.Output();
  std::string opened = ReadFile(record);
  while (!opened.empty() && opened.back() == '\n') opened.pop_back();
  const std::string expected = ProgramDir() + "/" + kManualName;
  // Qt hands over a file URL or the path; either way it names the installed manual.
  std::string decoded;
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if (opened[i] == '%' && i + 2 < opened.size()) {
      decoded.push_back(static_cast<char>(std::stoi(opened.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(opened[i]);
    }
  }
  if (decoded.rfind("file://", 0) == 0) decoded = decoded.substr(7);
  EXPECT_EQ(decoded, expected) << "handed over: " << opened;
  EXPECT_TRUE(program.Running()) << program.Output();
}

}  // namespace
