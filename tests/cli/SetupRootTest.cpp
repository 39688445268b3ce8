// What the set-up command, which runs as root, refuses to be led into: acting for a user whose
// sudo variables a root shell kept from another login, leaving the input device's grant behind
// when the package is purged, and following links or blocking on a FIFO in a rules folder that
// a user controls.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/SetupProgram.h"

namespace {

using namespace setup_test;

TEST_F(SetupProgram, SudoVariablesOfAnotherLoginGetNoAutostart) {
  // A root shell of the login of user 1002 that kept SUDO_UID and SUDO_USER of the test's user
  // (env SUDO_UID=4242 su -c ...): the rule is written, the user's entry is not.
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  m_loginUid = "1002";
  const Outcome run = Setup();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos) << Rules();
  EXPECT_FALSE(fs::exists(m_home + "/.config")) << run.output;
  EXPECT_NE(run.output.find("Login autostart was not changed: run as root with no invoking user "
                            "(the environment names the user kswsetup (4242), but this run "
                            "descends from the login of user 1002)"),
            std::string::npos)
      << run.output;
}

TEST_F(SetupProgram, KeysOffTakesTheInputDeviceRuleBackAndChangesNothingElse) {
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  const std::string uinputRule = m_rulesDir + "/70-switchbox-uinput.rules";
  ASSERT_EQ(Setup({"--setup", "--keys"}).status, 0);
  ASSERT_TRUE(fs::exists(uinputRule));
  fs::remove(m_usrBin.Path() + "/udevadm.log");
  const auto entryTime = fs::last_write_time(m_autostart);

  const Outcome off = Setup({"--setup", "--keys", "off"});
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_FALSE(fs::exists(uinputRule));
  EXPECT_NE(off.output.find("Removed the udev rule " + uinputRule), std::string::npos)
      << off.output;
  EXPECT_EQ(UdevadmCalls(),
            "control --reload\n"
            "trigger --action=change --subsystem-match=misc --sysname-match=uinput\n");
  ExpectOnlyTheFixedUdevadmRan(m_usrBin.Path(), m_pathUdevadm);
  // The boxes' rule and the autostart entry are left as they were.
  EXPECT_NE(Rules().find(kKorvelanixRule), std::string::npos) << Rules();
  EXPECT_EQ(fs::last_write_time(m_autostart), entryTime);

  const Outcome again = Setup({"--setup", "--keys", "off"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("nothing changed"), std::string::npos) << again.output;
}

TEST_F(SetupProgram, PurgingThePackageRemovesEveryFileTheSetupWrote) {
  // The package's postrm against a temporary root (DPKG_ROOT, as dpkg --root runs it), after
  // a set-up with --keys wrote both rules there.
  const std::string root = m_rules.Path();
  m_rulesDir = root + "/etc/udev/rules.d";
  m_rulePath = m_rulesDir + "/70-switchbox.rules";
  fs::create_directories(root + "/etc/udev");
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  ASSERT_EQ(Setup({"--setup", "--keys"}).status, 0);
  ASSERT_TRUE(fs::exists(m_rulePath));
  ASSERT_TRUE(fs::exists(m_rulesDir + "/70-switchbox-uinput.rules"));
  WriteFile(m_rulesDir + "/70-switchbox.rules.new", "");  // left by a write cut short
  WriteFile(m_rulesDir + "/60-other.rules", "# another package's\n");

  auto postrm = [&](const char* action) {
    ChildProcess::Options options;
    options.argv = {"/bin/sh", KSW_POSTRM, action};
    // A udevadm on PATH that must not run: this system's udev is not the tree's.
    options.env = {{"DPKG_ROOT", root}, {"PATH", m_bin.Path() + ":" + std::getenv("PATH")}};
    ChildProcess child(options);
    return Outcome{child.WaitExit(20s), child.Output()};
  };
  const Outcome remove = postrm("remove");
  EXPECT_EQ(remove.status, 0) << remove.output;
  EXPECT_TRUE(fs::exists(m_rulePath));
  EXPECT_TRUE(fs::exists(m_rulesDir + "/70-switchbox-uinput.rules"));

  const Outcome purge = postrm("purge");
  EXPECT_EQ(purge.status, 0) << purge.output;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(m_rulesDir)) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"60-other.rules"});
  EXPECT_FALSE(fs::exists(m_pathUdevadm + ".log"));
}

// --udev-rules-dir as root, pointed at what a user made: the set-up reads nothing through a
// link, writes nothing through a linked folder, does not wait on a FIFO, and changes nothing.
// The folders are the user's (kUserId) or root's own with the user's thing inside.
struct RulesDirCase {
  const char* name;
  bool usersFolder;  // the rules folder's parent is the user's (else root's, 0755)
  // Makes the thing in `parent` that the rule file or the folder `parent/rules.d` is.
  void (*make)(const std::string& parent, const std::string& elsewhere);
  const char* why;
};

class RulesDirOfAUser : public SetupProgram, public testing::WithParamInterface<RulesDirCase> {};

TEST_P(RulesDirOfAUser, IsRefusedAndNothingIsReadOrWritten) {
  if (getuid() != 0) GTEST_SKIP() << "the checks are root's";
  const RulesDirCase& c = GetParam();
  TempDir parent;
  TempDir elsewhere;  // root's, where a link points
  chmod(parent.Path().c_str(), 0755);
  if (c.usersFolder) {
    ASSERT_EQ(chown(parent.Path().c_str(), kUserId, kUserId), 0);
  }
  WriteFile(elsewhere.Path() + "/secret", "one\ntwo\nthree\n");
  m_rulesDir = parent.Path() + "/rules.d";
  m_rulePath = m_rulesDir + "/70-switchbox.rules";
  c.make(m_rulesDir, elsewhere.Path());
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();

  // In a user's folder the input device's rule is refused too; in root's own folder it would
  // be written, being a file of its own.
  const Outcome run = Setup(c.usersFolder ? std::vector<std::string>{"--setup", "--keys"}
                                          : std::vector<std::string>{"--setup"});
  ASSERT_TRUE(run.status.has_value()) << "the set-up still runs: " << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  EXPECT_NE(run.output.find(c.why), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("line(s)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Wrote"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(elsewhere.Path() + "/secret"), "one\ntwo\nthree\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(elsewhere.Path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"secret"});
  EXPECT_EQ(UdevadmCalls(), "");
  EXPECT_FALSE(fs::exists(m_home + "/.config"));
}

void RuleLinkedToTheSecret(const std::string& rulesDir, const std::string& elsewhere) {
  fs::create_directory(rulesDir);
  fs::create_symlink(elsewhere + "/secret", rulesDir + "/70-switchbox.rules");
}
void RuleIsAFifo(const std::string& rulesDir, const std::string&) {
  fs::create_directory(rulesDir);
  ASSERT_EQ(mkfifo((rulesDir + "/70-switchbox.rules").c_str(), 0644), 0);
}
void FolderLinkedElsewhere(const std::string& rulesDir, const std::string& elsewhere) {
  fs::create_directory_symlink(elsewhere, rulesDir);
}
// The folder itself is root's, in a folder of the user's.
void RootsFolderWithALink(const std::string& rulesDir, const std::string& elsewhere) {
  RuleLinkedToTheSecret(rulesDir, elsewhere);
  chmod(rulesDir.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    SetupProgram, RulesDirOfAUser,
    testing::Values(RulesDirCase{"ALinkInAUsersFolder", true, RuleLinkedToTheSecret,
                                 "is not root's alone"},
                    RulesDirCase{"AFifoInAUsersFolder", true, RuleIsAFifo, "is not root's alone"},
                    RulesDirCase{"ALinkedFolderInAUsersFolder", true, FolderLinkedElsewhere,
                                 "is not root's alone (owner 4242"},
                    RulesDirCase{"AFolderOfRootsInAUsersFolder", true, RootsFolderWithALink,
                                 "is not root's alone (owner 4242"},
                    // Root's folders all the way: what is in the folder is looked at on its own.
                    RulesDirCase{"ALinkInRootsFolder", false, RuleLinkedToTheSecret,
                                 "70-switchbox.rules is a link; nothing was read through it"},
                    RulesDirCase{"AFifoInRootsFolder", false, RuleIsAFifo,
                                 "70-switchbox.rules is not a plain file of one name"},
                    RulesDirCase{"ALinkedFolderInRootsFolder", false, FolderLinkedElsewhere,
                                 "rules.d is not a folder (a link or another file)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
