// The set-up command as an administrator runs it, against emulated switch boxes (umockdev):
// the udev rule it writes, the udev reload it asks for, the autostart entry, that a second run
// changes nothing, and what it says when no box is attached. udevadm is a stand-in on PATH
// that records its arguments (the machine's udev is not this test's to reload).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/usb/EmulatedSwitchBox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
constexpr const char* kDravminoGuid = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";

constexpr const char* kKorvelanixRule =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1209\", "
    "ATTR{idProduct}==\"5701\", TAG+=\"uaccess\", "
    "ENV{KSW_INTERFACE_GUID}=\"{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}\"\n";
constexpr const char* kDravminoRule =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04d8\", "
    "ATTR{idProduct}==\"ef7a\", TAG+=\"uaccess\", "
    "ENV{KSW_INTERFACE_GUID}=\"{6994685B-E45C-41DB-8F3B-2CEEF47594F4}\"\n";

std::string Program(const std::string& name) { return NativeBinDir() + "/" + name; }

struct Outcome {
  std::optional<int> status;
  std::string output;
};

class SetupProgram : public testing::Test {
 protected:
  SetupProgram() {
    fs::create_directories(m_bin.Path());
    WriteFile(m_udevadm, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$KSW_TEST_UDEVADM_LOG\"\n");
    chmod(m_udevadm.c_str(), 0755);
  }

  Outcome Setup(std::vector<std::string> args = {"--setup"},
                std::vector<std::pair<std::string, std::string>> env = {}) {
    ChildProcess::Options options;
    options.argv = {Program("korvelanix.exe")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.insert(options.argv.end(), {"--udev-rules-dir", m_rulesDir});
    options.env = m_testbed.ChildEnvironment();
    options.env.emplace_back("PATH", m_bin.Path() + ":" + std::getenv("PATH"));
    options.env.emplace_back("KSW_TEST_UDEVADM_LOG", m_udevadmLog);
    options.env.emplace_back("XDG_CONFIG_HOME", m_config.Path());
    options.env.emplace_back("LANG", "C");
    options.unsetEnv = {"SUDO_USER", "PKEXEC_UID", "DISPLAY", "WAYLAND_DISPLAY"};
    for (auto& each : env) {
      std::erase(options.unsetEnv, each.first);
      options.env.push_back(std::move(each));
    }
    ChildProcess child(options);
    Outcome run;
    run.status = child.WaitExit(30s);
    run.output = child.Output();
    return run;
  }

  std::string Rules() const { return fs::exists(m_rulePath) ? ReadFile(m_rulePath) : ""; }
  std::string UdevadmCalls() const {
    return fs::exists(m_udevadmLog) ? ReadFile(m_udevadmLog) : "";
  }

  UsbTestbed m_testbed;
  TempDir m_rules;
  TempDir m_config;
  TempDir m_bin;
  std::string m_rulesDir = m_rules.Path() + "/rules.d";  // created by the command
  std::string m_rulePath = m_rulesDir + "/70-switchbox.rules";
  std::string m_udevadm = m_bin.Path() + "/udevadm";
  std::string m_udevadmLog = m_bin.Path() + "/udevadm.log";
  std::string m_autostart = m_config.Path() + "/autostart/korvelanix.desktop";
};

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
  const std::string entry = fs::exists(m_autostart) ? ReadFile(m_autostart) : "";
  EXPECT_NE(entry.find("\nExec=" + Program("korvelanix.exe") + "\n"), std::string::npos) << entry;
  EXPECT_FALSE(fs::exists(m_config.Path() + "/autostart/dravmino.desktop"));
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
  EXPECT_TRUE(fs::exists(m_config.Path() + "/autostart/dravmino.desktop"));
  EXPECT_TRUE(fs::exists(m_autostart));
}

TEST_F(SetupProgram, SaysPlainlyWhenNoBoxIsAttachedAndChangesNothing) {
  const Outcome run = Setup();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("No switch box is attached"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Nothing was changed."), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(m_rulesDir));
  EXPECT_EQ(UdevadmCalls(), "");
  EXPECT_FALSE(fs::exists(m_config.Path() + "/autostart"));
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
  const Outcome run = Setup({"--setup"}, {{"SUDO_USER", "daemon"}});
  const bool written = fs::exists(config);
  if (written) fs::remove_all(config);  // what a wrong program would have left
  EXPECT_FALSE(written);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos);
  EXPECT_NE(run.output.find("cannot create " + config + ": Permission denied"), std::string::npos)
      << run.output;
}

TEST_F(SetupProgram, AutostartCanBeTurnedOffAndOnAgainByTheUser) {
  ChildProcess::Options options;
  options.env = {{"XDG_CONFIG_HOME", m_config.Path()},
                 {"XDG_CONFIG_DIRS", m_config.Path() + "/none"}};
  options.unsetEnv = {"SUDO_USER", "PKEXEC_UID"};
  auto autostart = [&](const char* value) {
    options.argv = {Program("korvelanix.exe"), "--autostart", value};
    ChildProcess child(options);
    Outcome run{child.WaitExit(20s), child.Output()};
    return run;
  };
  Outcome on = autostart("on");
  EXPECT_EQ(on.status, 0) << on.output;
  EXPECT_TRUE(fs::exists(m_autostart));
  Outcome off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_FALSE(fs::exists(m_autostart));
  off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_NE(off.output.find("already off"), std::string::npos) << off.output;

  // A system-wide entry of the same name is turned off for this user by a hidden entry.
  fs::create_directories(m_config.Path() + "/system/autostart");
  WriteFile(m_config.Path() + "/system/autostart/korvelanix.desktop", "[Desktop Entry]\n");
  options.env[1].second = m_config.Path() + "/system";
  off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_NE(ReadFile(m_autostart).find("\nHidden=true\n"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
