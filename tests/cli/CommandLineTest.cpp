// The command line's decisions, the set-up's rule and autostart texts, and the desktop
// notices' decision, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/setup/AccessSetup.h"
#include "platform/linux/setup/Autostart.h"
#include "platform/linux/setup/UdevRule.h"
#include "platform/linux/setup/CommandLine.h"
#include "platform/linux/usb/UsbIdentification.h"
#include "ui/DesktopNotices.h"

namespace {

using Action = CommandLine::Action;

struct ParseCase {
  const char* name;
  std::vector<std::string_view> args;
  Action action;
  bool verbose = false;
  bool show = false;
  bool autostartOn = false;
  std::string rulesDir = {};
  std::string error = {};
};

class ParseCommandLineCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineCases, GivesTheActionAndItsOptions) {
  const ParseCase& c = GetParam();
  const CommandLine result = ParseCommandLine(c.args);
  EXPECT_EQ(result.action, c.action);
  EXPECT_EQ(result.error, c.error);
  if (c.action == Action::kError) return;
  EXPECT_EQ(result.verbose, c.verbose);
  EXPECT_EQ(result.show, c.show);
  EXPECT_EQ(result.autostartOn, c.autostartOn);
  EXPECT_EQ(result.udevRulesDir, c.rulesDir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLineCases,
    testing::Values(
        ParseCase{"Nothing", {}, Action::kRun},
        ParseCase{"Verbose", {"--verbose"}, Action::kRun, true},
        ParseCase{"VerboseShort", {"-v"}, Action::kRun, true},
        ParseCase{"ShowAndVerbose", {"--show", "-v"}, Action::kRun, true, true},
        ParseCase{"Help", {"--help"}, Action::kHelp}, ParseCase{"HelpShort", {"-h"}, Action::kHelp},
        ParseCase{"HelpWinsOverSetup", {"--setup", "--help"}, Action::kHelp},
        ParseCase{"Version", {"--version"}, Action::kVersion},
        ParseCase{"VersionShort", {"-V"}, Action::kVersion},
        ParseCase{"Setup", {"--setup"}, Action::kSetup},
        ParseCase{"SetupWithRulesDir",
                  {"--setup", "--udev-rules-dir", "/tmp/r"},
                  Action::kSetup,
                  false,
                  false,
                  false,
                  "/tmp/r"},
        ParseCase{"SetupWithRulesDirInline",
                  {"--udev-rules-dir=/tmp/r", "--setup"},
                  Action::kSetup,
                  false,
                  false,
                  false,
                  "/tmp/r"},
        ParseCase{"AutostartOn", {"--autostart", "on"}, Action::kAutostart, false, false, true},
        ParseCase{"AutostartOffInline", {"--autostart=off"}, Action::kAutostart},
        ParseCase{"AutostartBadValue",
                  {"--autostart", "yes"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "option --autostart takes on or off, not 'yes'"},
        ParseCase{"AutostartNoValue",
                  {"--autostart"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "option --autostart needs a value: on or off"},
        ParseCase{"QtOptionIsUnknown",
                  {"-platform", "bogus"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "unknown option '-platform' (see --help)"},
        ParseCase{"UnknownLongOption",
                  {"--verbose", "--frobnicate"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "unknown option '--frobnicate' (see --help)"},
        ParseCase{"StrayArgument",
                  {"file.txt"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "unexpected argument 'file.txt' (see --help)"},
        ParseCase{"ValueOnAFlag",
                  {"--show=yes"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "option --show takes no value"},
        ParseCase{"SetupAndAutostart",
                  {"--setup", "--autostart", "on"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "--setup and --autostart cannot be used together (see --help)"},
        ParseCase{"RulesDirWithoutSetup",
                  {"--udev-rules-dir", "/tmp"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "--udev-rules-dir is an option of --setup (see --help)"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(CommandLineTexts, NameTheProgramAsTypedAndTheProductsVersion) {
  EXPECT_EQ(ProgramNameOf("/usr/bin/korvelanix"), "korvelanix");
  EXPECT_EQ(ProgramNameOf("dravmino.exe"), "dravmino.exe");
  EXPECT_EQ(ProgramNameOf(""), "korvelanix.exe");
  EXPECT_EQ(VersionText("korvelanix", ProductVariant::Korvelanix), "korvelanix 3.1\n");
  EXPECT_EQ(VersionText("dravmino", ProductVariant::Dravmino), "dravmino 4.1\n");
  EXPECT_EQ(VersionText("x", std::nullopt), "dravmino.exe 4.1\nkorvelanix.exe 3.1\n");
  EXPECT_NE(HelpText("korvelanix").find("Usage: korvelanix [OPTION]..."), std::string::npos);
}

// ---- set-up -------------------------------------------------------------------------------

TEST(UdevRule, GrantsTheSeatExactlyTheBoxesAndNamesTheirProduct) {
  const std::string text = UdevRuleText({{ProductVariant::Korvelanix, 0x1209, 0x5701},
                                         {ProductVariant::Dravmino, 0x04d8, 0xef7a},
                                         {ProductVariant::Korvelanix, 0x1209, 0x5701}});
  const std::string dravmino =
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04d8\", "
      "ATTR{idProduct}==\"ef7a\", TAG+=\"uaccess\", "
      "ENV{KSW_INTERFACE_GUID}=\"{6994685B-E45C-41DB-8F3B-2CEEF47594F4}\"\n";
  const std::string korvelanix =
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1209\", "
      "ATTR{idProduct}==\"5701\", TAG+=\"uaccess\", "
      "ENV{KSW_INTERFACE_GUID}=\"{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}\"\n";
  // Sorted by product, each box once, and no mode anywhere.
  const auto d = text.find(dravmino);
  const auto k = text.find(korvelanix);
  ASSERT_NE(d, std::string::npos) << text;
  ASSERT_NE(k, std::string::npos) << text;
  EXPECT_LT(d, k);
  EXPECT_EQ(text.find(korvelanix, k + 1), std::string::npos);
  EXPECT_EQ(text.find("MODE"), std::string::npos);
}

TEST(UdevRule, AnEarlierRuleFileIsReadBackSoASecondBoxAddsToIt) {
  const std::vector<AttachedBox> boxes = {{ProductVariant::Dravmino, 0x04d8, 0xef7a},
                                          {ProductVariant::Korvelanix, 0x1209, 0x5701}};
  const std::string text = UdevRuleText(boxes);
  const std::vector<AttachedBox> back = BoxesInRuleText(text + "garbage line\n# comment\n");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(UdevRuleText(back), text);
  EXPECT_TRUE(BoxesInRuleText("SUBSYSTEM==\"usb\", MODE=\"0666\"\n").empty());
}

TEST(UdevRule, BoxesAreTheDevicesThatNameAProductsGuid) {
  const Guid dravmino = ProfileOf(ProductVariant::Dravmino).deviceInterfaceGuid;
  const Guid korvelanix = ProfileOf(ProductVariant::Korvelanix).deviceInterfaceGuid;
  const Guid other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::vector<AttachedUsbDevice> devices(4);
  devices[0] = {"1-1", 0x1111, 0x0001, {{0, other}}};
  devices[1] = {"1-2", 0x1209, 0x5701, {{0, korvelanix}}};
  devices[2] = {"1-3", 0x04d8, 0xef7a, {{1, other}, {0, dravmino}, {2, korvelanix}}};
  devices[3] = {"1-4", 0x2222, 0x0002, {}, DeviceProblem::kUnanswered};
  const std::vector<AttachedBox> boxes = BoxesAmong(devices);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].name, "1-2");
  EXPECT_EQ(boxes[0].variant, ProductVariant::Korvelanix);
  EXPECT_EQ(boxes[1].name, "1-3");
  EXPECT_EQ(boxes[1].variant, ProductVariant::Dravmino);
  EXPECT_EQ(boxes[2].name, "1-3");
  EXPECT_EQ(boxes[2].variant, ProductVariant::Korvelanix);
  EXPECT_EQ(boxes[2].vendorId, 0x04d8);
}

TEST(UdevRule, ReloadsAndTriggersExactlyTheBoxes) {
  const auto commands = UdevadmCommands(
      {{ProductVariant::Dravmino, 0x04d8, 0xef7a}, {ProductVariant::Korvelanix, 0x04d8, 0xef7a}});
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (std::vector<std::string>{"udevadm", "control", "--reload"}));
  EXPECT_EQ(commands[1], (std::vector<std::string>{
                             "udevadm", "trigger", "--action=change", "--subsystem-match=usb",
                             "--attr-match=idVendor=04d8", "--attr-match=idProduct=ef7a"}));
}

TEST(Autostart, EntryRunsTheProductsProgramQuotedWhereNeeded) {
  EXPECT_EQ(AutostartFileName(ProductVariant::Korvelanix), "korvelanix.desktop");
  EXPECT_EQ(AutostartFileName(ProductVariant::Dravmino), "dravmino.desktop");
  const std::string entry =
      AutostartEntryText(ProductVariant::Korvelanix, "/usr/lib/switchbox-utility/korvelanix.exe");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  EXPECT_NE(entry.find("\nExec=/usr/lib/switchbox-utility/korvelanix.exe\n"), std::string::npos);
  EXPECT_NE(entry.find("\nName[ja]=ポルカリンクスUSB ユーティリティ\n"), std::string::npos);

  EXPECT_EQ(DesktopExecArgument("/opt/a b/korvelanix.exe"), "\"/opt/a b/korvelanix.exe\"");
  EXPECT_EQ(DesktopExecArgument("/opt/$x\"/k.exe"), "\"/opt/\\\\$x\\\\\"/k.exe\"");
  EXPECT_EQ(DesktopExecArgument("/opt/100%/k.exe"), "\"/opt/100%%/k.exe\"");
}

TEST(Autostart, TheSiblingProgramServesTheOtherProduct) {
  EXPECT_EQ(ProductProgramPath("/usr/lib/s/korvelanix.exe", ProductVariant::Dravmino),
            "/usr/lib/s/dravmino.exe");
  EXPECT_EQ(ProductProgramPath("/opt/OLD_KORVELANIX.EXE", ProductVariant::Korvelanix),
            "/opt/OLD_KORVELANIX.EXE");
}

// ---- desktop notices ------------------------------------------------------------------------

using P = DeviceProblem;
using N = DesktopNotice;

struct NoticeStep {
  std::uint32_t tick;
  P problem;
  bool tray;
  N expected;
};
struct NoticeCase {
  const char* name;
  std::vector<NoticeStep> steps;
};

class DesktopNoticeCases : public testing::TestWithParam<NoticeCase> {};

TEST_P(DesktopNoticeCases, TellEachStandingProblemOnce) {
  DesktopNoticeState state;
  int i = 0;
  for (const NoticeStep& step : GetParam().steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++ << " at " << step.tick);
    EXPECT_EQ(NextDesktopNotice(state, step.problem, step.tray, step.tick), step.expected);
  }
}

constexpr std::uint32_t S = kNoticeSettleMs;
constexpr std::uint32_t T = kTrayNoticeSettleMs;
constexpr std::uint32_t kWrapBase = 0xFFFFF000u;

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopNoticeCases,
    testing::Values(NoticeCase{"NoPermissionStandingIsToldOnce",
                               {{0, P::kNone, true, N::kNone},
                                {100, P::kNoPermission, true, N::kNone},
                                {100 + S - 1, P::kNoPermission, true, N::kNone},
                                {100 + S, P::kNoPermission, true, N::kNoPermission},
                                {100 + 10 * S, P::kNoPermission, true, N::kNone}}},
                    NoticeCase{"APermissionLateAtPlugInIsNotTold",
                               {{0, P::kNotFound, true, N::kNone},
                                {S, P::kNotFound, true, N::kNone},
                                {S + 100, P::kNoPermission, true, N::kNone},
                                {S + 3100, P::kNone, true, N::kNone},
                                {S + 3100 + 2 * S, P::kNone, true, N::kNone}}},
                    NoticeCase{"BusyThenNoPermissionAreTwoNotices",
                               {{0, P::kBusy, true, N::kNone},
                                {S, P::kBusy, true, N::kBusy},
                                {S + 1, P::kNoPermission, true, N::kNone},
                                {2 * S + 1, P::kNoPermission, true, N::kNoPermission}}},
                    NoticeCase{"TheSameProblemAfterAConnectionIsToldAgain",
                               {{0, P::kNoPermission, true, N::kNone},
                                {S, P::kNoPermission, true, N::kNoPermission},
                                {S + 1, P::kNone, true, N::kNone},
                                {2 * S + 1, P::kNone, true, N::kNone},
                                {2 * S + 2, P::kNoPermission, true, N::kNone},
                                {3 * S + 2, P::kNoPermission, true, N::kNoPermission}}},
                    NoticeCase{"AShortConnectionDoesNotRepeatIt",
                               {{0, P::kNoPermission, true, N::kNone},
                                {S, P::kNoPermission, true, N::kNoPermission},
                                {S + 1, P::kNone, true, N::kNone},
                                {S + 2, P::kNoPermission, true, N::kNone},
                                {3 * S, P::kNoPermission, true, N::kNone}}},
                    NoticeCase{"NoBoxAndOtherFailuresAreNotTold",
                               {{0, P::kNotFound, true, N::kNone},
                                {2 * S, P::kNotFound, true, N::kNone},
                                {2 * S + 1, P::kOther, true, N::kNone},
                                {4 * S, P::kOther, true, N::kNone}}},
                    NoticeCase{"UnansweredIsTold",
                               {{0, P::kUnanswered, true, N::kNone},
                                {S, P::kUnanswered, true, N::kUnanswered}}},
                    NoticeCase{"MissingTrayIsToldOnceAfterItStaysMissing",
                               {{0, P::kNone, false, N::kNone},
                                {T - 1, P::kNone, false, N::kNone},
                                {T, P::kNone, false, N::kNoTray},
                                {3 * T, P::kNone, false, N::kNone}}},
                    NoticeCase{"ATrayThatComesUpInTimeIsNotTold",
                               {{0, P::kNone, false, N::kNone},
                                {T - 1, P::kNone, true, N::kNone},
                                {3 * T, P::kNone, true, N::kNone}}},
                    NoticeCase{"BothAtOnceComeOnTwoTicks",
                               {{0, P::kNoPermission, false, N::kNone},
                                {T, P::kNoPermission, false, N::kNoPermission},
                                {T + 100, P::kNoPermission, false, N::kNoTray},
                                {T + 200, P::kNoPermission, false, N::kNone}}},
                    NoticeCase{"TheTickCountMayWrap",
                               {{kWrapBase, P::kBusy, true, N::kNone},
                                {kWrapBase + S - 1, P::kBusy, true, N::kNone},
                                {kWrapBase + S, P::kBusy, true, N::kBusy}}}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

TEST(DesktopNotices, TheTrayIsAskedOftenWhileMissingRarelyWhileThereAndNeverOnceToldMissing) {
  struct Case {
    bool trayMissing;
    bool trayNoticeShown;
    std::uint32_t lastAsked;
    std::uint32_t tick;
    bool due;
  };
  const Case cases[] = {
      {false, false, 0, kTrayAskPresentMs - 1, false},
      {false, false, 0, kTrayAskPresentMs, true},
      {true, false, 0, kTrayAskMissingMs - 1, false},
      {true, false, 0, kTrayAskMissingMs, true},
      {true, true, 0, 100 * kTrayAskPresentMs, false},
      {false, true, 0, 100 * kTrayAskPresentMs, false},
      // Across a wrap of the tick count: 4,352 ms since the last answer.
      {true, false, 0xFFFFFF00u, 0x1000u, true},
      {false, false, 0xFFFFFF00u, 0x1000u, false},
  };
  for (const Case& c : cases) {
    DesktopNoticeState state;
    state.trayMissing = c.trayMissing;
    state.trayNoticeShown = c.trayNoticeShown;
    EXPECT_EQ(TrayQuestionDue(state, c.lastAsked, c.tick), c.due)
        << "missing " << c.trayMissing << ", told " << c.trayNoticeShown << ", asked at "
        << c.lastAsked << ", now " << c.tick;
  }
}

TEST(DesktopNoticeTexts, SayWhatToDo) {
  const DesktopNoticeText permission =
      DesktopNoticeTextFor(DesktopNotice::kNoPermission, ProductVariant::Korvelanix);
  EXPECT_EQ(permission.title, u"ポルカリンクスUSB ユーティリティ");
  EXPECT_NE(permission.body.find(u"「sudo korvelanix --setup」"), std::u16string::npos);
  EXPECT_NE(DesktopNoticeTextFor(DesktopNotice::kNoPermission, ProductVariant::Dravmino)
                .body.find(u"「sudo dravmino --setup」"),
            std::u16string::npos);
  EXPECT_NE(DesktopNoticeTextFor(DesktopNotice::kBusy, ProductVariant::Korvelanix)
                .body.find(u"別のプログラムが使用中"),
            std::u16string::npos);
  EXPECT_NE(DesktopNoticeTextFor(DesktopNotice::kNoTray, ProductVariant::Korvelanix)
                .body.find(u"「korvelanix --show」"),
            std::u16string::npos);
}

}  // namespace
