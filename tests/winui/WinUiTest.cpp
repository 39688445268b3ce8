// The Windows program's shell and user interface under Wine: the single-instance rule, the
// hidden start, the tray icon and its re-adding, the status window, the About box and the
// exit confirmation. The product runs as it ships; ui-driver.exe (a Windows program of this
// folder) works its windows from outside and reports what it sees.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "publish/SharedBlock.h"
#include "tests/qtui/X11Driver.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "ui/AboutTexts.h"
#include "ui/TrayCommands.h"

using namespace std::chrono_literals;

namespace {

// The driver writes line breaks inside a value as \r and \n.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Report {
  int exitCode = -1;
  std::map<std::string, std::string> values;
  std::string output;

  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string("<missing>") : it->second;
  }
};

Report Drive(std::vector<std::string> args) {
  ChildProcess driver(WineOptions(WineBinDir() + "/ui-driver.exe", args));
  Report report;
  report.exitCode = driver.WaitExit(60s).value_or(-1);
  report.output = driver.Output();
  std::istringstream lines(report.output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      report.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // A driver that said nothing did not get to the product: show what Wine said instead.
  if (report.values.empty() && report.exitCode != 0) {
    std::fprintf(stderr, "ui-driver %s: exit %d, output:\n%s\n", args[0].c_str(), report.exitCode,
                 report.output.c_str());
  }
  // Commands that give input return once the product has handled it; one that it did not get
  // to in time leaves every later check in doubt.
  if (report.values.count("handled") != 0) {
    EXPECT_EQ(report["handled"], "1") << "the product did not handle " << args[0];
  }
  return report;
}

struct Product {
  ProductVariant variant;
  const char* exe;
  const char* driverName;
};
void PrintTo(const Product& product, std::ostream* out) { *out << product.exe; }

constexpr Product kProducts[] = {
    {ProductVariant::Korvelanix, "KORVELANIX.EXE", "korvelanix"},
    {ProductVariant::Dravmino, "DRAVMINO.EXE", "dravmino"},
};

bool StatusWindowFound(const char* driverName) {
  return Drive({"status", driverName})["status.found"] == "1";
}

std::unique_ptr<ChildProcess> StartProduct(const std::string& path) {
  return std::make_unique<ChildProcess>(WineOptions(path));
}

// A picture of the whole virtual screen (there is no window manager: our windows sit at 0,0),
// kept for a person to look at. Needs ImageMagick's `import`.
void Screenshot(const std::string& name) {
  if (std::system("command -v import >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "no screenshot %s: ImageMagick's import is not installed\n", name.c_str());
    return;
  }
  const std::string file = ArtifactDir() + "/" + name + ".png";
  const std::string command = "import -window root '" + file + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "screenshot " << file;
}

std::string RunText(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Icons docked into the XEmbed tray host: Wine's windows below the host's panel window.
int DockedTrayIcons() {
  std::istringstream tree(RunText("xwininfo -root -tree 2>/dev/null"));
  int panelIndent = -1;
  int count = 0;
  for (std::string line; std::getline(tree, line);) {
    const int indent = static_cast<int>(line.find_first_not_of(' '));
    if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
      panelIndent = indent;
      continue;
    }
    if (panelIndent < 0) continue;
    if (line.find("0x") == static_cast<std::size_t>(indent) && indent <= panelIndent) {
      panelIndent = -1;
      continue;
    }
    if (line.find("(\"explorer.exe\"") != std::string::npos) ++count;
  }
  return count;
}

class WinUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (WineBinDir().empty() || Wine64Loader().empty() || std::getenv("DISPLAY") == nullptr) {
      return;
    }
    // The group's tests share one Wine session, which a CTest fixture starts before the first
    // and ends after the last (KSW_WINE_SESSION says so). Run some other way, the test starts
    // its own and ends it afterwards.
    if (std::getenv("KSW_WINE_SESSION") == nullptr) {
      m_ownSession = true;
      EXPECT_EQ(WineSession("start"), 0) << "the Wine session did not start";
    }
    // A tray host of this test's own: Wine's shell docks the icons into whichever host owns
    // the tray selection, one that came after the shell included, and the host lets the tests
    // see the icons from outside. Without trayer, or when another tray host holds the
    // display, the outside checks are left out.
    if (std::system("command -v trayer >/dev/null 2>&1") == 0 && !TraySelectionOwned()) {
      m_trayHost = new TrayHost;
      if (!m_trayHost->Running() || !TraySelectionOwned()) {
        delete m_trayHost;
        m_trayHost = nullptr;
      }
    }
  }
  static void TearDownTestSuite() {
    delete m_trayHost;
    m_trayHost = nullptr;
    if (m_ownSession) WineSession("stop");
    m_ownSession = false;
  }

  static int WineSession(const std::string& command) {
    ChildProcess::Options options;
    options.argv = {"/bin/bash", std::string(KSW_SOURCE_DIR) + "/tests/support/wine-session.sh",
                    command};
    ChildProcess script(options);
    const int code = script.WaitExit(120s).value_or(-1);
    if (code != 0) std::fprintf(stderr, "%s", script.Output().c_str());
    return code;
  }

  void SetUp() override {
    if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
    if (Wine64Loader().empty()) GTEST_SKIP() << "Wine is not installed";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    // Nothing of an earlier test may still hold a product's name, nor show an icon: the
    // session outlives each test.
    for (const Product& p : kProducts) {
      if (StatusWindowFound(p.driverName)) Drive({"terminate", p.driverName});
    }
    if (m_trayHost != nullptr) {
      ASSERT_TRUE(WaitUntil([] { return DockedTrayIcons() == 0; }, 10s))
          << "an icon of an earlier program is still in the tray";
    }
  }

  void TearDown() override {
    for (auto& process : m_products) process.reset();
    for (const Product& p : kProducts) {
      WaitUntil([&] { return !StatusWindowFound(p.driverName); }, 10s);
    }
  }

  // Starts a product and waits until its status window exists.
  ChildProcess& Start(const Product& product) {
    m_products.push_back(StartProduct(WineBinDir() + "/" + product.exe));
    EXPECT_TRUE(WaitUntil([&] { return StatusWindowFound(product.driverName); }, 30s))
        << product.exe << " did not create its status window";
    return *m_products.back();
  }

  static TrayHost* m_trayHost;
  static bool m_ownSession;
  std::vector<std::unique_ptr<ChildProcess>> m_products;
};

TrayHost* WinUiTest::m_trayHost = nullptr;
bool WinUiTest::m_ownSession = false;

TEST_F(WinUiTest, OneInstancePerProductAndNameSelectsTheProduct) {
  ChildProcess& first = Start(kProducts[0]);

  // A second start of the same product ends at once and leaves the first alone.
  ChildProcess second(WineOptions(WineBinDir() + "/KORVELANIX.EXE"));
  const auto secondExit = second.WaitExit(20s);
  ASSERT_TRUE(secondExit.has_value()) << "the second instance kept running";
  EXPECT_EQ(*secondExit, 0);
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(StatusWindowFound("korvelanix"));
  if (m_trayHost != nullptr) {
    EXPECT_EQ(DockedTrayIcons(), 1) << "one icon for one product";
  }

  // The other product runs beside it: the names differ.
  ChildProcess& other = Start(kProducts[1]);
  EXPECT_TRUE(other.Running());
  EXPECT_TRUE(first.Running());
  if (m_trayHost != nullptr) {
    EXPECT_EQ(DockedTrayIcons(), 2);
  }

  // A copy under a name that holds neither product's name ends at once, showing nothing.
  TempDir dir;
  CopyFile(WineBinDir() + "/KORVELANIX.EXE", dir.Path() + "/OTHER.EXE");
  ChildProcess stranger(WineOptions(dir.Path() + "/OTHER.EXE"));
  const auto strangerExit = stranger.WaitExit(20s);
  ASSERT_TRUE(strangerExit.has_value()) << "a program of neither name kept running";
  EXPECT_EQ(*strangerExit, 0);

  // An abrupt end frees the name: the next start runs.
  EXPECT_EQ(Drive({"terminate", "korvelanix"})["terminated"], "1");
  EXPECT_TRUE(first.WaitExit(10s).has_value());
  ChildProcess& again = Start(kProducts[0]);
  Drive({"sync", "korvelanix"});
  EXPECT_TRUE(again.Running()) << "the name stayed claimed after the first instance ended";
}

// The manual lies beside the program. When the folder is so long that the manual's path would
// not fit the shell's 260 characters, nothing is opened (never a cut path) and one line goes
// to the debugger output.
TEST_F(WinUiTest, ManualBesideAFolderTooLongIsNotOpened) {
  TempDir dir;
  // Wine shows this folder as Z:\tmp\...; make it, with its separator, 246 characters long:
  // the program's own path (258 characters) is whole, the manual's (260 + terminator) is not.
  const std::string windowsPrefix = "Z:" + dir.Path() + "/";
  const std::size_t pad = 246 - windowsPrefix.size() - 1;
  const std::string folder = dir.Path() + "/" + std::string(pad, 'm');
  std::filesystem::create_directories(folder);
  ASSERT_EQ(("Z:" + folder + "/").size(), 246u);
  CopyFile(WineBinDir() + "/DRAVMINO.EXE", folder + "/DRAVMINO.EXE");
  WriteFile(folder + "/" + Utf8(kManualFileName), "%PDF-1.4\n");

  m_products.push_back(
      std::make_unique<ChildProcess>(WineOptions(folder + "/DRAVMINO.EXE", {}, "-all,warn+seh")));
  ChildProcess& process = *m_products.back();
  ASSERT_TRUE(WaitUntil([] { return StatusWindowFound("dravmino"); }, 30s)) << process.Output();

  Drive({"command", "dravmino", std::to_string(ID_MENU_MANUAL)});
  EXPECT_TRUE(WaitUntil(
      [&] { return process.Output().find("manual is not opened") != std::string::npos; }, 10s))
      << process.Output();
  Drive({"sync", "dravmino"});
  EXPECT_TRUE(process.Running());
  EXPECT_EQ(Drive({"visible", "dravmino"})["visible"], "0") << "something was opened or shown";
}

class WinUiProductTest : public WinUiTest, public ::testing::WithParamInterface<Product> {};

TEST_P(WinUiProductTest, StartsHiddenWithItsTrayIcon) {
  const Product product = GetParam();
  Start(product);
  const Report status = Drive({"status", product.driverName});
  EXPECT_EQ(status["status.visible"], "0");
  EXPECT_EQ(Drive({"visible", product.driverName})["visible"], "0") << "a window was shown";
  // The lamps and the mark start hidden; the picture and the OK button are there.
  EXPECT_EQ(status["controls"], "1019,1006,1007,1008,1009,1010,1011,1017");
  for (const char* id : {"1007", "1008", "1009", "1010", "1011", "1017"}) {
    EXPECT_EQ(status[std::string("control.") + id + ".shown"], "0") << id;
  }
  EXPECT_EQ(status["control.1019.bitmap"], "1");
  EXPECT_EQ(status["control.1017.bitmap"], "1");
  EXPECT_EQ(status["control.1006.text"], "OK");
  EXPECT_EQ(Drive({"tray-exists", product.driverName})["tray"], "1");
  if (m_trayHost != nullptr) {
    EXPECT_EQ(DockedTrayIcons(), 1);
  }
}

// A screen reader names the lamps by their window text, set at run time (the resources keep
// their image numbers as the controls' titles); the picture and its image stay as they were.
TEST_P(WinUiProductTest, LampControlsCarryNamesForScreenReaders) {
  const Product product = GetParam();
  Start(product);
  const Report status = Drive({"status", product.driverName});
  const std::pair<const char*, const char*> lamps[] = {
      {"1007", "スイッチ1"}, {"1008", "スイッチ2"}, {"1009", "スイッチ3"},
      {"1010", "スイッチ4"}, {"1011", "スイッチ5"}, {"1017", "USBスイッチ動作中"},
  };
  for (const auto& [id, name] : lamps) {
    EXPECT_EQ(status[std::string("control.") + id + ".text"], name) << id;
    EXPECT_EQ(status[std::string("control.") + id + ".name"], name) << id;
    EXPECT_EQ(status[std::string("control.") + id + ".bitmap"], "1") << id;
  }
  EXPECT_EQ(status["control.1019.name"], "") << "the picture has a name";
  EXPECT_EQ(status["control.1019.bitmap"], "1");
}

TEST_P(WinUiProductTest, StatusWindowComesUpOnDoubleClickAndHidesAgain) {
  const Product product = GetParam();
  ChildProcess& process = Start(product);
  const std::string name = product.driverName;
  auto visible = [&] { return Drive({"status", name})["status.visible"]; };

  // A single click does nothing (the driver returns once the product has handled it).
  Drive({"tray", name, "0x201"});
  EXPECT_EQ(visible(), "0");

  Drive({"tray", name, "0x203"});
  ASSERT_TRUE(WaitUntil([&] { return visible() == "1"; }, 10s));
  const Report shown = Drive({"status", name});
  EXPECT_EQ(shown["status.title"], Utf8(ProfileOf(product.variant).displayName));
  EXPECT_EQ(shown["status.x"], "0");
  EXPECT_EQ(shown["status.y"], "0");
  // A caption without window menu or close box.
  const unsigned long style = std::stoul(shown["status.style"], nullptr, 16);
  EXPECT_EQ(style & 0x00C00000ul, 0x00C00000ul) << "caption";
  EXPECT_EQ(style & 0x00080000ul, 0ul) << "window menu";
  Screenshot(std::string("status-window-") + name);
  // No device can be attached here: show two lamps and the mark by hand to see them drawn
  // over the picture.
  for (const char* id : {"1007", "1011", "1017"}) Drive({"show-control", name, id});
  Screenshot(std::string("status-window-lamps-") + name);

  // The loop does no dialog keyboard handling: Escape and Enter at the focused OK button
  // neither cancel nor press it.
  Drive({"button-keys", name, "escape", "return"});
  EXPECT_EQ(visible(), "1") << "a key press hid the status window";

  // Up already: a second double-click and the About command are refused.
  Drive({"tray", name, "0x203"});
  Drive({"command", name, std::to_string(ID_MENU_ABOUT)});
  EXPECT_EQ(visible(), "1");
  EXPECT_EQ(Drive({"about", name})["about.found"], "0") << "About opened over the status window";

  // OK hides it and lowers the guard: the About box opens now.
  Drive({"command", name, std::to_string(IDC_HIDE)});
  ASSERT_TRUE(WaitUntil([&] { return visible() == "0"; }, 10s));
  Drive({"command", name, std::to_string(ID_MENU_ABOUT)});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"about", name})["about.found"] == "1"; }, 10s));
  Drive({"about-ok", name});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"about", name})["about.found"] == "0"; }, 10s));

  // The operation-test command brings it up too; a close request hides it, the program stays.
  Drive({"command", name, std::to_string(ID_MENU_TEST)});
  ASSERT_TRUE(WaitUntil([&] { return visible() == "1"; }, 10s));
  Drive({"close", name});
  ASSERT_TRUE(WaitUntil([&] { return visible() == "0"; }, 10s));
  EXPECT_TRUE(process.Running());
  Drive({"tray", name, "0x203"});
  EXPECT_TRUE(WaitUntil([&] { return visible() == "1"; }, 10s)) << "close left the guard up";
}

TEST_P(WinUiProductTest, AboutBoxShowsTheProductsTextsAndClosesWithEscape) {
  const Product product = GetParam();
  Start(product);
  const std::string name = product.driverName;

  Drive({"command", name, std::to_string(ID_MENU_ABOUT)});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"about", name})["about.found"] == "1"; }, 10s));
  const Report about = Drive({"about", name});
  const AboutTexts texts = AboutTextsFor(product.variant);
  EXPECT_EQ(about["about.title"], Utf8(texts.caption));
  EXPECT_EQ(about["control.2021.text"], Utf8(texts.product));
  EXPECT_EQ(about["control.2020.text"], Utf8(texts.version));
  EXPECT_EQ(about["control.1022.text"], Utf8(texts.notice));
  EXPECT_EQ(about["control.1021.text"], Utf8(texts.web));
  EXPECT_EQ(about["control.2022.icon"], "1");
  EXPECT_EQ(about["control.1.text"], "OK");
  EXPECT_EQ(about["controls"], "2022,2021,1022,1,2020,1021");
  EXPECT_EQ(about["status.enabled"], "0") << "the owner stays usable while the box is open";
  Screenshot(std::string("about-box-") + name);

  // The box is open: bringing up the status window is refused.
  Drive({"tray", name, "0x203"});
  EXPECT_EQ(Drive({"status", name})["status.visible"], "0");

  Drive({"about-escape", name});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"about", name})["about.found"] == "0"; }, 10s));
  EXPECT_EQ(Drive({"status", name})["status.enabled"], "1");
  // Closing lowered the guard.
  Drive({"tray", name, "0x203"});
  EXPECT_TRUE(WaitUntil([&] { return Drive({"status", name})["status.visible"] == "1"; }, 10s));
}

TEST_P(WinUiProductTest, ExitAsksFirstAndLeavesTheBlockZeroed) {
  const Product product = GetParam();
  ChildProcess& process = Start(product);
  const std::string name = product.driverName;
  const VariantProfile& profile = ProfileOf(product.variant);

  // A reader that holds the block across the exit, as another program would.
  ChildProcess reader(WineOptions(WineBinDir() + "/ui-driver.exe",
                                  {"hold-block", profile.sharedMemoryName, "40000"}));
  ASSERT_TRUE(WaitUntil(
      [&] { return reader.Output().find("block=00 00 FF FF FF FF FF FF") != std::string::npos; },
      20s))
      << reader.Output();

  // Exit is not held back by the guard: the status window is up.
  Drive({"tray", name, "0x203"});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"status", name})["status.visible"] == "1"; }, 10s));
  Drive({"command", name, std::to_string(ID_MENU_EXIT)});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"prompt", name})["prompt.found"] == "1"; }, 10s));
  const Report prompt = Drive({"prompt", name});
  EXPECT_EQ(prompt["prompt.text"], Escaped(Utf8(ExitPromptText(profile.displayName))));
  EXPECT_EQ(prompt["prompt.title"], Utf8(profile.displayName));
  EXPECT_EQ(prompt["prompt.yes"], "1");
  EXPECT_EQ(prompt["prompt.no"], "1");
  EXPECT_EQ(prompt["prompt.default"], "no");

  Drive({"answer", name, "no"});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"prompt", name})["prompt.found"] == "0"; }, 10s));
  Drive({"sync", name});
  EXPECT_TRUE(process.Running());
  EXPECT_EQ(Drive({"tray-exists", name})["tray"], "1");

  Drive({"command", name, std::to_string(ID_MENU_EXIT)});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"prompt", name})["prompt.found"] == "1"; }, 10s));
  Drive({"answer", name, "yes"});
  const auto exitCode = process.WaitExit(20s);
  ASSERT_TRUE(exitCode.has_value()) << "the program kept running after Yes";
  EXPECT_EQ(*exitCode, 0);
  if (m_trayHost != nullptr) {
    EXPECT_EQ(DockedTrayIcons(), 0) << "the icon outlived the program";
  }
  ASSERT_TRUE(WaitUntil(
      [&] { return reader.Output().find("block=00 00 00 00 00 00 00 00") != std::string::npos; },
      10s))
      << reader.Output();
}

TEST_P(WinUiProductTest, ShellRestartBroadcastAddsTheIconAgain) {
  const Product product = GetParam();
  Start(product);
  const std::string name = product.driverName;
  auto trayIcon = [&] { return Drive({"tray-exists", name})["tray"]; };
  ASSERT_EQ(trayIcon(), "1");

  // The shell loses the icon, as when it restarts...
  EXPECT_EQ(Drive({"tray-delete", name})["deleted"], "1");
  ASSERT_EQ(trayIcon(), "0");
  if (m_trayHost != nullptr) {
    EXPECT_TRUE(WaitUntil([] { return DockedTrayIcons() == 0; }, 5s));
  }
  // ...and says so with its broadcast; the program adds the icon again.
  Drive({"taskbar-created"});
  EXPECT_TRUE(WaitUntil([&] { return trayIcon() == "1"; }, 10s));
  if (m_trayHost != nullptr) {
    EXPECT_TRUE(WaitUntil([] { return DockedTrayIcons() == 1; }, 5s));
  }
  // A broadcast while the icon is there leaves exactly one. The broadcast is sent, so the
  // product has handled it when the driver returns.
  Drive({"taskbar-created"});
  EXPECT_EQ(trayIcon(), "1");
  if (m_trayHost != nullptr) {
    EXPECT_EQ(DockedTrayIcons(), 1);
  }
}

TEST_P(WinUiProductTest, TrayMenuOpensOnRightButtonAndSendsItsCommands) {
  const Product product = GetParam();
  ChildProcess& process = Start(product);
  const std::string name = product.driverName;
  auto menuOpen = [&] { return Drive({"menu", name})["menu.found"] == "1"; };
  // The menu's bottom-left corner goes to the cursor: put it where the whole menu fits.
  std::system("xdotool mousemove 600 500 >/dev/null 2>&1");

  // Only the right button's press opens it; Escape closes it and nothing else happens.
  Drive({"tray", name, "0x205"});
  EXPECT_FALSE(menuOpen()) << "the menu opened on the button's release";
  Drive({"tray", name, "0x204"});
  ASSERT_TRUE(WaitUntil(menuOpen, 10s));
  Screenshot(std::string("tray-menu-") + name);
  Drive({"keys", name, "escape"});
  ASSERT_TRUE(WaitUntil([&] { return !menuOpen(); }, 10s));
  EXPECT_EQ(Drive({"status", name})["status.visible"], "0");
  EXPECT_EQ(Drive({"about", name})["about.found"], "0");

  // Each item, chosen with the keyboard at its place in the variant's list, sends its command.
  const auto items = TrayMenuItems(product.variant);
  auto choose = [&](int id) {
    std::vector<std::string> keys = {"keys", name};
    for (const MenuItem& item : items) {
      keys.push_back("down");
      if (item.id == id) break;
    }
    keys.push_back("return");
    Drive({"tray", name, "0x204"});
    ASSERT_TRUE(WaitUntil(menuOpen, 10s));
    Drive(keys);
    ASSERT_TRUE(WaitUntil([&] { return !menuOpen(); }, 10s));
  };
  choose(ID_MENU_TEST);
  EXPECT_TRUE(WaitUntil([&] { return Drive({"status", name})["status.visible"] == "1"; }, 10s));
  Drive({"command", name, std::to_string(IDC_HIDE)});
  choose(ID_MENU_ABOUT);
  EXPECT_TRUE(WaitUntil([&] { return Drive({"about", name})["about.found"] == "1"; }, 10s));
  Drive({"about-ok", name});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"about", name})["about.found"] == "0"; }, 10s));
  choose(ID_MENU_EXIT);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Drive({"prompt", name})["prompt.found"] == "1";
      },
      10s))
      << "exit is not where the variant's menu has it";
  Drive({"answer", name, "no"});
  ASSERT_TRUE(WaitUntil([&] { return Drive({"prompt", name})["prompt.found"] == "0"; }, 10s));
  EXPECT_TRUE(process.Running());
}

INSTANTIATE_TEST_SUITE_P(Products, WinUiProductTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) { return std::string(info.param.driverName); });

}  // namespace
