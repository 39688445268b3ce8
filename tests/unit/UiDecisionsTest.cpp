// The user interface's decisions, shared by the Windows and the Qt windows: the refresh step,
// the tray icon and tip, the menu, the tray callback, the guard, the exit prompt, the manual's
// path and the About texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app/Resources.h"
#include "tests/support/Fakes.h"
#include "ui/AboutTexts.h"
#include "ui/StatusRefresh.h"
#include "ui/TrayCommands.h"

namespace {

using ::testing::ElementsAre;

// One row of the table: the pair last shown, the pair as it is now, and the decision expected from
// them. When `changed` is false the last three fields are not compared, so those rows fill them
// with false and {}.
struct RefreshCase {
  const char* name;
  std::uint8_t shownBits;
  bool shownConnected;
  std::uint8_t bits;
  bool connected;
  bool changed;
  // True just in the rows where the connection differs from the one shown; a change of bits alone
  // leaves it false.
  bool updateTray;
  // Follows the current connection in the rows that change, whether or not the connection itself
  // is what changed.
  bool mark;
  // Entry i expects bit i of `bits`. With 0x05, binary 00101, entries 0 and 2 are true, which the
  // row's name counts as one and three.
  std::array<bool, kLedCount> leds;
};

class DecideRefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(DecideRefreshTest, MapsShownAndCurrentPairToDisplay) {
  const RefreshCase& c = GetParam();
  const RefreshDecision d = DecideRefresh(c.shownBits, c.shownConnected, c.bits, c.connected);
  EXPECT_EQ(d.changed, c.changed);
  // Without a change the other fields of the decision have no promised value, so comparing them
  // would tie the function to an accident.
  if (!c.changed) return;
  EXPECT_EQ(d.updateTrayIcon, c.updateTray);
  EXPECT_EQ(d.markVisible, c.mark);
  EXPECT_EQ(d.ledVisible, c.leds);
}

// The lambda at the end makes each row's name the suffix of its test, so names must be unique and
// hold no spaces or punctuation, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecideRefreshTest,
    ::testing::Values(
        RefreshCase{"NothingChanged", 0x05, true, 0x05, true, false, false, false, {}},
        RefreshCase{"StartState", 0, false, 0, false, false, false, false, {}},
        RefreshCase{"Connects", 0, false, 0, true, true, true, true, {}},
        RefreshCase{"Disconnects", 0, true, 0, false, true, true, false, {}},
        RefreshCase{"SwitchesOneAndThree",
                    0,
                    true,
                    0x05,
                    true,
                    true,
                    false,
                    true,
                    {true, false, true, false, false}},
        RefreshCase{
            "AllFive", 0, true, 0x1F, true, true, false, true, {true, true, true, true, true}},
        // Bits 5..7 alone run the display steps without anything visible changing.
        RefreshCase{"HighBitsOnly",
                    0x01,
                    true,
                    0xE1,
                    true,
                    true,
                    false,
                    true,
                    {true, false, false, false, false}},
        // The lamps follow the byte even while not connected: it is never cleared.
        RefreshCase{"LampsWhileDisconnected",
                    0x04,
                    true,
                    0x04,
                    false,
                    true,
                    true,
                    false,
                    {false, false, true, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes the calls of all three methods into one list, so a test can check the order between icon,
// mark and lamps and not just how often each was called.
class RecordingView : public StatusView {
 public:
  void UpdateTrayIcon(bool connected) override {
    calls.push_back(std::string("tray:") + (connected ? "on" : "off"));
  }
  void ShowConnectedMark(bool visible) override {
    calls.push_back(std::string("mark:") + (visible ? "1" : "0"));
  }
  void ShowLed(int index, bool visible) override {
    calls.push_back("led" + std::to_string(index) + ":" + (visible ? "1" : "0"));
  }
  std::vector<std::string> calls;
};

TEST(RunRefreshTick, UnchangedTickTouchesNoControlAndStartsNothing) {
  TestContext t;
  t.clock.tick = 5000;
  RecordingView view;
  RunRefreshTick(t.ctx, view);
  EXPECT_TRUE(view.calls.empty());
  EXPECT_EQ(t.threads.starts.load(), 0) << "the reader's attempts are no longer the tick's";
  EXPECT_TRUE(t.journal.Entries().empty());
}

TEST(RunRefreshTick, ChangeUpdatesIconThenMarkThenEveryLampAndRemembersTheSnapshot) {
  TestContext t;
  t.state.switchBits = 0x0A;
  t.state.connected = true;
  RecordingView view;
  RunRefreshTick(t.ctx, view);
  EXPECT_THAT(view.calls,
              ElementsAre("tray:on", "mark:1", "led0:0", "led1:1", "led2:0", "led3:1", "led4:0"));
  EXPECT_EQ(t.state.shownSwitchBits, 0x0A);
  EXPECT_TRUE(t.state.shownConnected);

  view.calls.clear();
  RunRefreshTick(t.ctx, view);
  EXPECT_TRUE(view.calls.empty());

  // A switch change alone never touches the icon.
  t.state.switchBits = 0x0B;
  RunRefreshTick(t.ctx, view);
  EXPECT_EQ(view.calls.front(), "mark:1");
  EXPECT_EQ(view.calls.size(), 6u);
}

TEST(TrayIcon, ImageFollowsVariantAndStateWhileTipsAreShared) {
  EXPECT_EQ(ChooseTrayIcon(ProductVariant::Dravmino, true).iconId, 134);
  EXPECT_EQ(ChooseTrayIcon(ProductVariant::Dravmino, false).iconId, 141);
  EXPECT_EQ(ChooseTrayIcon(ProductVariant::Korvelanix, true).iconId, 136);
  EXPECT_EQ(ChooseTrayIcon(ProductVariant::Korvelanix, false).iconId, 140);
  for (ProductVariant v : {ProductVariant::Dravmino, ProductVariant::Korvelanix}) {
    EXPECT_EQ(std::u16string(ChooseTrayIcon(v, true).tip), KSW_U16(KSW_TEXT_TIP_CONNECTED));
    EXPECT_EQ(std::u16string(ChooseTrayIcon(v, false).tip), KSW_U16(KSW_TEXT_TIP_DISCONNECTED));
  }
  EXPECT_LT(std::u16string(kTipDisconnected).size() + 1, kTrayTipChars);
}

// Joins number and label into one UTF-8 string per item, so a single matcher checks ids, texts and
// order together and a failure prints readably.
std::vector<std::string> MenuOf(ProductVariant variant) {
  std::vector<std::string> items;
  for (const MenuItem& item : TrayMenuItems(variant)) {
    items.push_back(std::to_string(item.id) + " " + Utf8(item.text));
  }
  return items;
}

// The order is that of the menu, not of the ids: 2023 stands third. Leaving it out for Korvelanix
// must not disturb the order or the numbers of the rest.
TEST(TrayMenu, DravminoHasFourItemsAndKorvelanixHasNoManual) {
  EXPECT_THAT(MenuOf(ProductVariant::Dravmino),
              ElementsAre("2024 バージョン情報", "2025 動作テスト", "2023 オンラインマニュアル",
                          "2026 終了"));
  EXPECT_THAT(MenuOf(ProductVariant::Korvelanix),
              ElementsAre("2024 バージョン情報", "2025 動作テスト", "2026 終了"));
}

// Records which command the dispatch carried out.
struct RecordedCommands : StatusCommands {
  std::vector<std::string> done;
  void HideStatusWindow() override { done.push_back("hide"); }
  void ShowAboutBox() override { done.push_back("about"); }
  void BringUpStatusWindow() override { done.push_back("test"); }
  void OpenUserManual() override { done.push_back("manual"); }
  void ConfirmExitProgram() override { done.push_back("exit"); }
  void ChooseProfile(std::size_t place) override {
    done.push_back("profile " + std::to_string(place));
  }
};

TEST(StatusCommandDispatch, EachMenuItemAndTheOkButtonDoTheirOwnCommandAndNothingElseDoesAny) {
  struct Case {
    int id;
    const char* command;  // null: no command
  };
  const Case cases[] = {{IDC_HIDE, "hide"},
                        {ID_MENU_ABOUT, "about"},
                        {ID_MENU_TEST, "test"},
                        {ID_MENU_MANUAL, "manual"},
                        {ID_MENU_EXIT, "exit"},
                        {IDC_LED1, nullptr},
                        {0, nullptr},
                        {2027, nullptr},
                        {ID_MENU_PROFILE_FIRST, "profile 0"},
                        {ID_MENU_PROFILE_FIRST + 31, "profile 31"},
                        {ID_MENU_PROFILE_FIRST + 32, nullptr},
                        {ID_MENU_PROFILE_FIRST - 1, nullptr}};
  for (const Case& c : cases) {
    RecordedCommands commands;
    EXPECT_EQ(DispatchStatusCommand(c.id, commands), c.command != nullptr) << c.id;
    if (c.command != nullptr) {
      EXPECT_THAT(commands.done, ElementsAre(c.command)) << c.id;
    } else {
      EXPECT_TRUE(commands.done.empty()) << c.id;
    }
  }
  // Every item of either menu is a command.
  for (ProductVariant variant : {ProductVariant::Dravmino, ProductVariant::Korvelanix}) {
    for (const MenuItem& item : TrayMenuItems(variant)) {
      RecordedCommands commands;
      EXPECT_TRUE(DispatchStatusCommand(item.id, commands)) << item.id;
    }
  }
}

TEST(TrayProfiles, AreRadioItemsOnlyForTwoOrMoreWithTheActiveOneChecked) {
  EXPECT_TRUE(TrayProfileItems({{}, "default"}).empty());
  EXPECT_TRUE(TrayProfileItems({{"default"}, "default"}).empty());
  const std::vector<ProfileMenuItem> items =
      TrayProfileItems({{"default", "reading", "ゲーム"}, "reading"});
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, ID_MENU_PROFILE_FIRST + static_cast<int>(i));
    EXPECT_EQ(items[i].checked, i == 1) << i;
    // Each item is a command that names its place.
    RecordedCommands commands;
    EXPECT_TRUE(DispatchStatusCommand(items[i].id, commands));
    EXPECT_THAT(commands.done, ElementsAre("profile " + std::to_string(i)));
  }
  EXPECT_EQ(items[2].name, "ゲーム");
  // More than the menu holds: the first ones, each a command.
  ProfileChoice many{{}, "p40"};
  for (int i = 0; i < 40; ++i) many.names.push_back("p" + std::to_string(i));
  const std::vector<ProfileMenuItem> shown = TrayProfileItems(many);
  EXPECT_EQ(shown.size(), kMaxMenuProfiles);
  EXPECT_EQ(shown.back().name, "p31");
  EXPECT_TRUE(
      std::none_of(shown.begin(), shown.end(), [](const auto& item) { return item.checked; }));
}

TEST(TrayCallback, OnlyLeftDoubleClickAndRightPressDoAnything) {
  EXPECT_EQ(DecideTrayAction(0x203), TrayAction::kBringUpStatusWindow);
  EXPECT_EQ(DecideTrayAction(0x204), TrayAction::kShowMenu);
  for (std::uint32_t other : {0x200u, 0x201u, 0x202u, 0x205u, 0x206u, 0x207u, 0x0u}) {
    EXPECT_EQ(DecideTrayAction(other), TrayAction::kNone) << other;
  }
}

// The guard is a flag and not a counter: after two raises, one of them refused, a single lowering
// lets the next raise through. A caller that was refused must therefore not lower it, or it would
// open the guard under the dialog still shown.
TEST(DialogGuard, SecondRaiseIsRefusedUntilLowered) {
  RuntimeState state;
  EXPECT_TRUE(RaiseDialogGuard(state));
  EXPECT_FALSE(RaiseDialogGuard(state));
  EXPECT_TRUE(state.dialogShown);
  LowerDialogGuard(state);
  EXPECT_TRUE(RaiseDialogGuard(state));
}

TEST(ExitPrompt, FormatsEachDisplayNameExactly) {
  EXPECT_EQ(ExitPromptText(ProfileOf(ProductVariant::Korvelanix).displayName),
            std::u16string(ProfileOf(ProductVariant::Korvelanix).displayName) +
                std::u16string(kExitPromptFormat).substr(2));
  const std::u16string dravmino = ExitPromptText(ProfileOf(ProductVariant::Dravmino).displayName);
  EXPECT_EQ(
      dravmino.rfind(u"ルミストライダ用スイッチコネクタUSB コントロールユーティリティを終了", 0),
      0u);
  EXPECT_LT(dravmino.size() + 1, kPromptChars);
  // Linux: the second sentence speaks of logging in again; the first stays as it is.
  EXPECT_EQ(
      ExitPromptText(ProfileOf(ProductVariant::Korvelanix).displayName, kExitPromptFormatLogin),
      std::u16string(ProfileOf(ProductVariant::Korvelanix).displayName) +
          std::u16string(kExitPromptFormatLogin).substr(2));
  EXPECT_LT(ExitPromptText(ProfileOf(ProductVariant::Dravmino).displayName, kExitPromptFormatLogin)
                    .size() +
                1,
            kPromptChars);
}

TEST(FormatPromptText, RefusesWhatDoesNotFitOrIsNotAPlainString) {
  char16_t buffer[8];
  const char16_t* args[] = {u"abc"};
  // %s takes the next argument and %% gives one percent sign, so the result has six characters and
  // leaves room to spare.
  EXPECT_TRUE(FormatPromptText(buffer, 8, u"<%s>%%", args));
  EXPECT_EQ(std::u16string(buffer), u"<abc>%");
  // Seven characters and the terminator fit; eight do not, and nothing half-written remains.
  EXPECT_TRUE(FormatPromptText(buffer, 8, u"1234%s", args));
  // "12345" and "abc" make eight characters, nine with the terminator. The call before left text
  // in the buffer, so the empty first character checked next shows that the failing call cleared
  // it.
  EXPECT_FALSE(FormatPromptText(buffer, 8, u"12345%s", args));
  EXPECT_EQ(buffer[0], u'\0');
  // Formats are refused, not guessed at, when they hold another conversion than %s or, as in the
  // next check, ask for more arguments than were given.
  EXPECT_FALSE(FormatPromptText(buffer, 8, u"%d", args));
  EXPECT_FALSE(FormatPromptText(buffer, 8, u"%s%s", args));
}

// The folder is everything up to and including the last separator, and the manual's name takes the
// place of the program's. The separator is a parameter, so both path styles can be tested on
// either system. A path without one names no folder and gives nullopt.
TEST(ManualPath, SitsBesideTheProgramAndNeverComesBackCut) {
  EXPECT_EQ(ManualPath(u"C:\\Program Files\\Switch\\KORVELANIX.EXE", u'\\'),
            u"C:\\Program Files\\Switch\\ユーザーズマニュアル.pdf");
  EXPECT_EQ(ManualPath(u"/opt/switch/bin/dravmino.exe", u'/'),
            u"/opt/switch/bin/ユーザーズマニュアル.pdf");
  EXPECT_EQ(ManualPath(u"KORVELANIX.EXE", u'\\'), std::nullopt);
  // A folder of 245 characters (with its separator) leaves room for the name and terminator.
  const std::u16string fits = std::u16string(244, u'a') + u"\\x.exe";
  // The manual's name has 14 characters: 245 + 14 = 259, and the terminator makes 260. One more
  // character in the folder gives 261, which is refused instead of shortened. The assertion comes
  // first because the next line dereferences the optional.
  ASSERT_TRUE(ManualPath(fits, u'\\').has_value());
  EXPECT_EQ(ManualPath(fits, u'\\')->size(), 259u);
  EXPECT_EQ(ManualPath(std::u16string(245, u'a') + u"\\x.exe", u'\\'), std::nullopt);
}

// Both variants are read in full because an override must replace the caption, icon, product,
// version and notice together; one left out would show the other product's text.
TEST(AboutTexts, KorvelanixKeepsTheTemplateAndDravminoOverridesAllButTheWebAddress) {
  const AboutTexts k = AboutTextsFor(ProductVariant::Korvelanix);
  EXPECT_EQ(std::u16string(k.caption), u"バージョン情報 - ポルカリンクスUSB ユーティリティ");
  EXPECT_EQ(k.iconId, 135);
  EXPECT_EQ(std::u16string(k.product), u"ポルカリンクスUSB");
  EXPECT_EQ(std::u16string(k.version), u"ユーティリティ Ver 3.1");

  const AboutTexts d = AboutTextsFor(ProductVariant::Dravmino);
  EXPECT_EQ(std::u16string(d.caption), u"バージョン情報 - ルミストライダ用スイッチコネクタ USB");
  EXPECT_EQ(d.iconId, 143);
  EXPECT_EQ(std::u16string(d.product), u"ルミストライダ用スイッチコネクタ USB");
  EXPECT_EQ(std::u16string(d.version), u"コントロールユーティリティ   Ver 4.1");
  EXPECT_NE(std::u16string(d.notice), std::u16string(k.notice));
  EXPECT_EQ(std::u16string(d.web), std::u16string(k.web));
}

}  // namespace
