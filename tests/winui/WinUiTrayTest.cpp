// The Windows program's tray under Wine: the exit's confirmation, the icon added again when the
// shell restarts, and the tray menu's commands.
#include <gtest/gtest.h>

#include <string>

#include "tests/winui/WinUiSession.h"

namespace {

using namespace winui;

class WinUiTrayTest : public WinUiProductTest {};

TEST_P(WinUiTrayTest, ExitAsksFirstAndLeavesTheBlockZeroed) {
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

TEST_P(WinUiTrayTest, ShellRestartBroadcastAddsTheIconAgain) {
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

TEST_P(WinUiTrayTest, TrayMenuOpensOnRightButtonAndSendsItsCommands) {
  const Product product = GetParam();
  ChildProcess& process = Start(product);
  const std::string name = product.driverName;
  auto menuOpen = [&] { return Drive({"menu", name})["menu.found"] == "1"; };
  // The menu's bottom-left corner goes to the cursor: put it where the whole menu fits.
  // Without xdotool the cursor stays where it is, and the checks below say what follows.
  const int moved = std::system("xdotool mousemove 600 500 >/dev/null 2>&1");
  (void)moved;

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

INSTANTIATE_TEST_SUITE_P(Products, WinUiTrayTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) { return std::string(info.param.driverName); });

}  // namespace
