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
    fs::create_directories(bin_.Path());
    WriteFile(udevadm_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$KSW_TEST_UDEVADM_LOG\"\n");
    chmod(udevadm_.c_str(), 0755);
  }

  Outcome Setup(std::vector<std::string> args = {"--setup"},
                std::vector<std::pair<std::string, std::string>> env = {}) {
    ChildProcess::Options options;
    options.argv = {Program("korvelanix.exe")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.insert(options.argv.end(), {"--udev-rules-dir", rulesDir_});
    options.env = testbed_.ChildEnvironment();
    options.env.emplace_back("PATH", bin_.Path() + ":" + std::getenv("PATH"));
    options.env.emplace_back("KSW_TEST_UDEVADM_LOG", udevadmLog_);
    options.env.emplace_back("XDG_CONFIG_HOME", config_.Path());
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

  std::string Rules() const { return fs::exists(rulePath_) ? ReadFile(rulePath_) : ""; }
  std::string UdevadmCalls() const { return fs::exists(udevadmLog_) ? ReadFile(udevadmLog_) : ""; }

  UsbTestbed testbed_;
  TempDir rules_;
  TempDir config_;
  TempDir bin_;
  std::string rulesDir_ = rules_.Path() + "/rules.d";  // created by the command
  std::string rulePath_ = rulesDir_ + "/70-switchbox.rules";
  std::string udevadm_ = bin_.Path() + "/udevadm";
  std::string udevadmLog_ = bin_.Path() + "/udevadm.log";
  std::string autostart_ = config_.Path() + "/autostart/korvelanix.desktop";
};

TEST_F(SetupProgram, WritesTheRuleReloadsUdevTurnsAutostartOnAndASecondRunChangesNothing) {
  EmulatedSwitchBox box(testbed_, {kKorvelanixGuid});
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
  ASSERT_EQ(stat(rulePath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(UdevadmCalls(),
            "control --reload\n"
            "trigger --action=change --subsystem-match=usb --attr-match=idVendor=1209 "
            "--attr-match=idProduct=5701\n");
  const std::string entry = fs::exists(autostart_) ? ReadFile(autostart_) : "";
  EXPECT_NE(entry.find("\nExec=" + Program("korvelanix.exe") + "\n"), std::string::npos) << entry;
  EXPECT_FALSE(fs::exists(config_.Path() + "/autostart/dravmino.desktop"));
  // A valid desktop entry, as the desktop's own checker sees it.
  ChildProcess::Options validate;
  validate.argv = {"/usr/bin/desktop-file-validate", autostart_};
  if (fs::exists(validate.argv[0])) {
    ChildProcess checker(validate);
    EXPECT_EQ(checker.WaitExit(20s), 0) << checker.Output();
    EXPECT_EQ(checker.Output(), "");
  }

  const auto ruleTime = fs::last_write_time(rulePath_);
  const auto entryTime = fs::last_write_time(autostart_);
  const Outcome second = Setup();
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("nothing changed"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("already on"), std::string::npos) << second.output;
  EXPECT_EQ(Rules(), rules);
  EXPECT_EQ(fs::last_write_time(rulePath_), ruleTime);
  EXPECT_EQ(fs::last_write_time(autostart_), entryTime);
  EXPECT_EQ(UdevadmCalls(),
            "control --reload\n"
            "trigger --action=change --subsystem-match=usb "
            "--attr-match=idVendor=1209 --attr-match=idProduct=5701\n");
  // Nothing but the rule and the entry were left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(rulesDir_), fs::directory_iterator()), 1);
}

TEST_F(SetupProgram, ABoxOfTheOtherProductIsAddedAndTheFirstKeepsItsAccess) {
  {
    EmulatedSwitchBox korvelanix(testbed_, {kKorvelanixGuid});
    korvelanix.Plug();
    ASSERT_EQ(Setup().status, 0);
  }
  EmulatedSwitchBox::Config config{kDravminoGuid};
  config.address = 5;
  config.port = 3;
  config.vendorId = 0x04d8;
  config.productId = 0xef7a;
  EmulatedSwitchBox dravmino(testbed_, config);
  dravmino.Plug();
  const Outcome run = Setup();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos) << Rules();
  EXPECT_NE(Rules().find(kDravminoRule), std::string::npos) << Rules();
  // Autostart for the product found this time; the other's entry stays.
  EXPECT_TRUE(fs::exists(config_.Path() + "/autostart/dravmino.desktop"));
  EXPECT_TRUE(fs::exists(autostart_));
}

TEST_F(SetupProgram, SaysPlainlyWhenNoBoxIsAttachedAndChangesNothing) {
  const Outcome run = Setup();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("No switch box is attached"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Nothing was changed."), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(rulesDir_));
  EXPECT_EQ(UdevadmCalls(), "");
  EXPECT_FALSE(fs::exists(config_.Path() + "/autostart"));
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
  EmulatedSwitchBox box(testbed_, {kKorvelanixGuid});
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
  options.env = {{"XDG_CONFIG_HOME", config_.Path()},
                 {"XDG_CONFIG_DIRS", config_.Path() + "/none"}};
  options.unsetEnv = {"SUDO_USER", "PKEXEC_UID"};
  auto autostart = [&](const char* value) {
    options.argv = {Program("korvelanix.exe"), "--autostart", value};
    ChildProcess child(options);
    Outcome run{child.WaitExit(20s), child.Output()};
    return run;
  };
  Outcome on = autostart("on");
  EXPECT_EQ(on.status, 0) << on.output;
  EXPECT_TRUE(fs::exists(autostart_));
  Outcome off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_FALSE(fs::exists(autostart_));
  off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_NE(off.output.find("already off"), std::string::npos) << off.output;

  // A system-wide entry of the same name is turned off for this user by a hidden entry.
  fs::create_directories(config_.Path() + "/system/autostart");
  WriteFile(config_.Path() + "/system/autostart/korvelanix.desktop", "[Desktop Entry]\n");
  options.env[1].second = config_.Path() + "/system";
  off = autostart("off");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_NE(ReadFile(autostart_).find("\nHidden=true\n"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
