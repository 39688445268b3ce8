// The Windows program's shell and user interface under Wine: the single-instance rule, the
// hidden start, the tray icon, the lamps' names, the status window and the About box.
#include <gtest/gtest.h>

#include <string>

#include "app/Resources.h"
#include "tests/winui/WinUiSession.h"

namespace {

using namespace winui;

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
      {"1010", "スイッチ4"}, {"1011", "スイッチ5"}, {"1017", KSW_TEXT_TIP_CONNECTED},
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

INSTANTIATE_TEST_SUITE_P(Products, WinUiProductTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) { return std::string(info.param.driverName); });

}  // namespace
