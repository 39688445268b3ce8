// The Windows resource script carries texts and numbers that the portable code also knows:
// the tray menu (whose items the Linux build shows from TrayMenuItems) and the About box's
// template texts. Both sides must say the same.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "ui/AboutTexts.h"
#include "ui/TrayCommands.h"

namespace {

class WindowsResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = ReadFile(std::string(KSW_SOURCE_DIR) + "/platform/win32/entry/app.rc");
    const std::string header = ReadFile(std::string(KSW_SOURCE_DIR) + "/platform/win32/resource.h");
    const std::regex define(R"(#define\s+(\w+)\s+(\d+))");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
      ids_[(*it)[1]] = std::stoi((*it)[2]);
    }
    ids_["IDOK"] = 1;
    ASSERT_FALSE(script_.empty());
  }

  // The number behind a name of the script, or -1.
  int Id(const std::string& name) const {
    auto it = ids_.find(name);
    return it == ids_.end() ? -1 : it->second;
  }

  // The block of a resource, from its header line to its END.
  std::string Block(const std::string& header) const {
    const auto start = script_.find(header);
    if (start == std::string::npos) return {};
    const auto end = script_.find("\nEND", start);
    return script_.substr(start, end - start);
  }

  std::string script_;
  std::map<std::string, int> ids_;
};

TEST_F(WindowsResourcesTest, TrayMenuHasTheItemsOfTheFullListInOrder) {
  const std::string menu = Block("IDR_TRAY_MENU_RES MENU");
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(Id("IDR_TRAY_MENU_RES"), IDR_TRAY_MENU);
  std::vector<std::pair<std::string, int>> items;
  const std::regex item(R"re(MENUITEM\s+"([^"]*)",\s*(\w+))re");
  for (std::sregex_iterator it(menu.begin(), menu.end(), item), end; it != end; ++it) {
    items.emplace_back((*it)[1], Id((*it)[2]));
  }
  // The variant with the manual shows every item of the script.
  const auto expected = TrayMenuItems(ProductVariant::Dravmino);
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].first, Utf8(expected[i].text)) << "item " << i;
    EXPECT_EQ(items[i].second, expected[i].id) << "item " << i;
  }
}

TEST_F(WindowsResourcesTest, AboutTemplateCarriesTheAboutTexts) {
  const std::string about = Block("IDD_ABOUTBOX DIALOGEX");
  ASSERT_FALSE(about.empty());
  EXPECT_NE(about.find("CAPTION \"" + Utf8(kAboutCaption) + "\""), std::string::npos);

  std::map<int, std::string> texts;
  const std::regex control(R"re(CONTROL\s+"([^"]*)",\s*(\w+))re");
  for (std::sregex_iterator it(about.begin(), about.end(), control), end; it != end; ++it) {
    texts[Id((*it)[2])] = (*it)[1];
  }
  const std::pair<int, const char16_t*> cases[] = {
      {IDC_ABOUT_PRODUCT, kAboutProduct},
      {IDC_ABOUT_VERSION, kAboutVersion},
      {IDC_ABOUT_NOTICE, kAboutNotice},
      {IDC_ABOUT_WEB, kAboutWeb},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(texts[id], Utf8(text)) << "control " << id;
  // The icon control shows the second product's window icon.
  const std::regex icon(R"re(CONTROL\s+(\w+),\s*(\w+),\s*"Static")re");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(about, match, icon));
  EXPECT_EQ(Id(match[2]), IDC_ABOUT_ICON);
  EXPECT_EQ(Id(match[1]), IDI_KORVELANIX_APP);
}

}  // namespace
