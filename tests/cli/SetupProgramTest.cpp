// The set-up command as an administrator runs it, against emulated switch boxes (the fixture
// is SetupProgram.h): the udev rule it writes, the udev reload it asks for, the autostart
// entry, that a second run changes nothing, what it says when no box is attached, and what it
// refuses: devices that name a product's GUID but are not built like the box, a udevadm found
// through PATH, and writing for a user that is not there.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/SetupProgram.h"

namespace {

using namespace setup_test;

TEST_F(SetupProgram, WritesTheRuleReloadsUdevTurnsAutostartOnAndASecondRunChangesNothing) {
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();

  const Outcome first = Setup();
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("Found a Korvelanix box, USB id 1209:5701, at 1-2."),
            std::string::npos)
      << first.output;
  const std::string rules = Rules();
  EXPECT_NE(rules.find(kKorvelanixRule), std::string::npos) << rules;
  EXPECT_EQ(rules.find("MODE"), std::string::npos);
  EXPECT_EQ(rules.find(kDravminoRule), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(m_rulePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(UdevadmCalls(),
            "control --reload\n"
            "trigger --action=change --subsystem-match=usb --attr-match=idVendor=1209 "
            "--attr-match=idProduct=5701\n");
  EXPECT_NE(first.output.find("Ran /usr/bin/udevadm control --reload."), std::string::npos)
      << first.output;
  ExpectOnlyTheFixedUdevadmRan(m_usrBin.Path(), m_pathUdevadm);
  const std::string entry = fs::exists(m_autostart) ? ReadFile(m_autostart) : "";
  EXPECT_NE(entry.find("\nExec=" + Program("korvelanix.exe") + "\n"), std::string::npos) << entry;
  ASSERT_EQ(stat(m_autostart.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUserId);  // written as the user who ran sudo
  EXPECT_FALSE(fs::exists(m_home + "/.config/autostart/dravmino.desktop"));
  // A valid desktop entry, as the desktop's own checker sees it.
  ChildProcess::Options validate;
  validate.argv = {"/usr/bin/desktop-file-validate", m_autostart};
  if (fs::exists(validate.argv[0])) {
    ChildProcess checker(validate);
    EXPECT_EQ(checker.WaitExit(20s), 0) << checker.Output();
    EXPECT_EQ(checker.Output(), "");
  }

  const auto ruleTime = fs::last_write_time(m_rulePath);
  const auto entryTime = fs::last_write_time(m_autostart);
  const Outcome second = Setup();
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("nothing changed"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("already on"), std::string::npos) << second.output;
  EXPECT_EQ(Rules(), rules);
  EXPECT_EQ(fs::last_write_time(m_rulePath), ruleTime);
  EXPECT_EQ(fs::last_write_time(m_autostart), entryTime);
  EXPECT_EQ(UdevadmCalls(),
            "control --reload\n"
            "trigger --action=change --subsystem-match=usb "
            "--attr-match=idVendor=1209 --attr-match=idProduct=5701\n");
  // Nothing but the rule and the entry were left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_rulesDir), fs::directory_iterator()), 1);
}

TEST_F(SetupProgram, OpensTheInputDeviceToTheSeatOnlyWhenAskedWithKeys) {
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  const std::string uinputRule = m_rulesDir + "/70-switchbox-uinput.rules";
  ASSERT_EQ(Setup().status, 0);
  EXPECT_FALSE(fs::exists(uinputRule));
  EXPECT_EQ(UdevadmCalls().find("uinput"), std::string::npos) << UdevadmCalls();

  const Outcome run = Setup({"--setup", "--keys"});
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string text = fs::exists(uinputRule) ? ReadFile(uinputRule) : "";
  EXPECT_NE(text.find("\nKERNEL==\"uinput\", SUBSYSTEM==\"misc\", "
                      "OPTIONS+=\"static_node=uinput\", TAG+=\"uaccess\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("MODE"), std::string::npos);
  EXPECT_NE(run.output.find("every program of that user can"), std::string::npos) << run.output;
  EXPECT_NE(UdevadmCalls().find("trigger --action=change --subsystem-match=misc "
                                "--sysname-match=uinput\n"),
            std::string::npos)
      << UdevadmCalls();
  ExpectOnlyTheFixedUdevadmRan(m_usrBin.Path(), m_pathUdevadm);
  // The boxes' rule is the same as without --keys.
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos) << Rules();

  // Asked again: nothing changes.
  const Outcome again = Setup({"--setup", "--keys"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("already lets the user at the seat send input"), std::string::npos)
      << again.output;
}

TEST_F(SetupProgram, ABoxOfTheOtherProductIsAddedAndTheFirstKeepsItsAccess) {
  {
    EmulatedSwitchBox korvelanix(m_testbed, {kKorvelanixGuid});
    korvelanix.Plug();
    ASSERT_EQ(Setup().status, 0);
  }
  EmulatedSwitchBox::Config config{kDravminoGuid};
  config.address = 5;
  config.port = 3;
  config.vendorId = 0x04d8;
  config.productId = 0xef7a;
  EmulatedSwitchBox dravmino(m_testbed, config);
  dravmino.Plug();
  const Outcome run = Setup();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos) << Rules();
  EXPECT_NE(Rules().find(kDravminoRule), std::string::npos) << Rules();
  // Autostart for the product found this time; the other's entry stays.
  EXPECT_TRUE(fs::exists(m_home + "/.config/autostart/dravmino.desktop"));
  EXPECT_TRUE(fs::exists(m_autostart));
}

TEST_F(SetupProgram, SaysPlainlyWhenNoBoxIsAttachedAndChangesNothing) {
  const Outcome run = Setup();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("No switch box is attached"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Nothing was changed."), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(m_rulesDir));
  EXPECT_EQ(UdevadmCalls(), "");
  EXPECT_FALSE(fs::exists(m_home + "/.config"));
}

TEST_F(SetupProgram, TheAutostartEntryIsWrittenAsTheUserWhoRanSudo) {
  // "daemon" has a home that root owns and that the user may not write: the entry is written by
  // a process running as that user, so the step is refused, and root writes nothing there in
  // the user's stead.
  const struct passwd* user = getpwnam("daemon");
  if (getuid() != 0 || !user || user->pw_uid == 0) GTEST_SKIP() << "needs root and a user daemon";
  const std::string config = std::string(user->pw_dir) + "/.config";
  struct stat home {};
  if (stat(user->pw_dir, &home) != 0 || home.st_uid != 0 || (home.st_mode & 0022) != 0 ||
      fs::exists(config)) {
    GTEST_SKIP() << "needs daemon's home to be root's and unwritable by others";
  }
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  const Outcome run = Setup({"--setup"}, {{"SUDO_USER", "daemon"}}, /*asSudo=*/false);
  const bool written = fs::exists(config);
  if (written) fs::remove_all(config);  // what a wrong program would have left
  EXPECT_FALSE(written);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos);
  EXPECT_NE(run.output.find("cannot create " + config + ": Permission denied"), std::string::npos)
      << run.output;
}

// A gadget can name our GUID and take the ids of a common keyboard; a rule for it would open
// every keyboard of that model to the seat. Beside a genuine box, it gets a line of its own
// saying why it was refused, and no rule line; alone, it changes nothing.
struct CraftedCase {
  const char* name;
  bool vendorInterface;
  std::string kernelDriver;
  const char* why;
  std::vector<std::uint8_t> secondConfiguration = {};
};

class CraftedDevice : public SetupProgram, public testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedDevice, GetsNoRuleLine) {
  const CraftedCase& c = GetParam();
  std::optional<EmulatedSwitchBox> genuine(std::in_place, m_testbed,
                                           EmulatedSwitchBox::Config{kKorvelanixGuid});
  genuine->Plug();
  EmulatedSwitchBox::Config config{kKorvelanixGuid};
  config.address = 5;
  config.port = 3;
  config.vendorId = 0x046d;
  config.productId = 0xc31c;
  config.vendorInterface = c.vendorInterface;
  config.kernelDriver = c.kernelDriver;
  config.secondConfiguration = c.secondConfiguration;
  EmulatedSwitchBox crafted(m_testbed, config);
  crafted.Plug();
  const Outcome run = Setup();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(std::string("Refused the USB device 1-3 (046d:c31c), which names the "
                                        "Korvelanix GUID: ") +
                            c.why + ". No rule for it.\n"),
            std::string::npos)
      << run.output;
  const std::string rules = Rules();
  EXPECT_NE(rules.find(kKorvelanixRule), std::string::npos) << rules;
  EXPECT_EQ(rules.find("046d"), std::string::npos) << rules;
  EXPECT_EQ(rules.find("c31c"), std::string::npos) << rules;

  genuine->Unplug();
  genuine.reset();
  fs::remove_all(m_rulesDir);
  const Outcome alone = Setup();
  EXPECT_EQ(alone.status, 1) << alone.output;
  EXPECT_NE(alone.output.find("Refused the USB device 1-3"), std::string::npos) << alone.output;
  EXPECT_NE(alone.output.find("Nothing was changed."), std::string::npos) << alone.output;
  EXPECT_FALSE(fs::exists(m_rulesDir));
}

INSTANTIATE_TEST_SUITE_P(
    SetupProgram, CraftedDevice,
    testing::Values(
        CraftedCase{"KeyboardInterface", false, "",
                    "its interface 0 is of the HID class (03); a switch box has vendor-specific "
                    "interfaces only"},
        CraftedCase{"BoundKernelDriver", true, "usbhid",
                    "a kernel driver is bound to its interface 0; a switch box has none"},
        // Its active configuration is the box's; a second one holds an interface descriptor of
        // 8 bytes of the HID class, which udev lists (":ff0000:030101:", a keyboard's entry).
        CraftedCase{
            "AShortKeyboardInterfaceInASecondConfiguration",
            true,
            "",
            "its descriptors are malformed (an interface descriptor of 8 bytes at byte "
            "52, not 9)",
            {9, 0x02, 24,   0,    1, 2,    0,    0x80, 50,  // configuration 2, one interface
             8, 0x04, 0,    0,    1, 0x03, 0x01, 0x01,      // interface 0: 8 bytes, HID keyboard
             7, 0x05, 0x82, 0x03, 8, 0,    10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupProgram, RootWithNoInvokingUserWritesNoAutostartWhereTheEnvironmentPoints) {
  // A root shell reached with su (without "-") keeps the caller's XDG_CONFIG_HOME; HOME may be
  // anything. The caller links the autostart folders to a folder of everybody's autostart: the
  // set-up writes its rule and nothing through the links, and says so.
  TempDir caller;
  const std::string everybody = caller.Path() + "/xdg-autostart";
  fs::create_directories(everybody);
  fs::create_directories(caller.Path() + "/config");
  fs::create_directories(caller.Path() + "/home/.config");
  fs::create_directory_symlink(everybody, caller.Path() + "/config/autostart");
  fs::create_directory_symlink(everybody, caller.Path() + "/home/.config/autostart");
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  const Outcome run =
      Setup({"--setup"},
            {{"XDG_CONFIG_HOME", caller.Path() + "/config"}, {"HOME", caller.Path() + "/home"}},
            /*asSudo=*/false);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos) << Rules();
  EXPECT_TRUE(fs::is_empty(everybody));
  EXPECT_FALSE(fs::exists(m_home + "/.config"));
  EXPECT_NE(run.output.find("Login autostart was not changed: run as root with no invoking user"),
            std::string::npos)
      << run.output;

  // --autostart from that shell is refused the same way.
  ChildProcess::Options options;
  options.argv = {Program("korvelanix.exe"), "--autostart", "on"};
  options.env = {{"XDG_CONFIG_HOME", caller.Path() + "/config"}, {"HOME", caller.Path() + "/home"}};
  options.unsetEnv = {"SUDO_USER", "SUDO_UID", "PKEXEC_UID"};
  ChildProcess child(options);
  EXPECT_EQ(child.WaitExit(20s), 1) << child.Output();
  EXPECT_NE(child.Output().find("not from a root shell"), std::string::npos) << child.Output();
  EXPECT_TRUE(fs::is_empty(everybody));
}

TEST_F(SetupProgram, OnATerminalItAsksFirstAndAnythingButYesChangesNothing) {
  // Standard input a terminal (script(1) gives the command one), the answer "n": no rule, no
  // udevadm, no autostart. (Without a terminal, as in every other test, it never asks.)
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1)";
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  ChildProcess::Options options;
  options.argv = {
      "/bin/sh", "-c",
      "printf 'n\\n' | /usr/bin/script -qec \"$0 --setup --udev-rules-dir $1\" /dev/null",
      Program("korvelanix.exe"), m_rulesDir};
  options.env = m_testbed.ChildEnvironment();
  options.unsetEnv = {"SUDO_USER", "SUDO_UID", "PKEXEC_UID", "DISPLAY", "WAYLAND_DISPLAY"};
  ChildProcess child(options);
  EXPECT_EQ(child.WaitExit(30s), 1) << child.Output();
  EXPECT_NE(child.Output().find("Let the user at the seat open the Korvelanix box ("),
            std::string::npos)
      << child.Output();
  EXPECT_NE(child.Output().find("[y/N]"), std::string::npos) << child.Output();
  EXPECT_NE(child.Output().find("Nothing was changed."), std::string::npos) << child.Output();
  EXPECT_FALSE(fs::exists(m_rulesDir));
  EXPECT_FALSE(fs::exists(m_home + "/.config"));
}

TEST_F(SetupProgram, AutostartCanBeTurnedOffAndOnAgainByTheUser) {
  // The user runs it (setpriv drops root), and their own XDG_CONFIG_HOME counts.
  const std::string config = m_home + "/elsewhere";
  const std::string entryPath = config + "/autostart/korvelanix.desktop";
  ChildProcess::Options options;
  options.env = {{"XDG_CONFIG_HOME", config},
                 {"XDG_CONFIG_DIRS", config + "/none"},
                 {"LD_PRELOAD", "libnss_wrapper.so"},
                 {"NSS_WRAPPER_PASSWD", m_passwd},
                 {"NSS_WRAPPER_GROUP", m_group}};
  options.unsetEnv = {"SUDO_USER", "SUDO_UID", "PKEXEC_UID"};
  auto autostart = [&](const char* value) {
    options.argv = {"/usr/bin/setpriv",
                    "--reuid=" + std::to_string(kUserId),
                    "--regid=" + std::to_string(kUserId),
                    "--clear-groups",
                    "--",
                    Program("korvelanix.exe"),
                    "--autostart",
                    value};
    ChildProcess child(options);
    Outcome run{child.WaitExit(20s), child.Output()};
    return run;
  };
  Outcome on = autostart("on");
  EXPECT_EQ(on.status, 0) << on.output;
  EXPECT_TRUE(fs::exists(entryPath));
  Outcome off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_FALSE(fs::exists(entryPath));
  off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_NE(off.output.find("already off"), std::string::npos) << off.output;

  // A system-wide entry of the same name is turned off for this user by a hidden entry.
  fs::create_directories(config + "/system/autostart");
  WriteFile(config + "/system/autostart/korvelanix.desktop", "[Desktop Entry]\n");
  options.env[1].second = config + "/system";
  off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_NE(ReadFile(entryPath).find("\nHidden=true\n"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
