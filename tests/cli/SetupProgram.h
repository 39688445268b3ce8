#pragma once

// The set-up command as an administrator runs it, against emulated switch boxes (umockdev).
// The command runs in a mount namespace of its own in which /usr/bin is a folder of the
// test's, holding a udevadm that records its arguments and environment (the machine's udev is
// not this test's to reload); the user who "ran sudo" lives in a password database of the
// test's own (nss_wrapper), with a home of the test's.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

namespace setup_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
inline constexpr const char* kDravminoGuid = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";

// Each line matches the box by its ids and by the interface list udev sees (one vendor-specific
// interface), so another model under the same ids is not opened to the seat.
inline constexpr const char* kKorvelanixRule =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1209\", "
    "ATTR{idProduct}==\"5701\", ENV{ID_USB_INTERFACES}==\":ff0000:\", TAG+=\"uaccess\", "
    "ENV{KSW_INTERFACE_GUID}=\"{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}\"\n";
inline constexpr const char* kDravminoRule =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04d8\", "
    "ATTR{idProduct}==\"ef7a\", ENV{ID_USB_INTERFACES}==\":ff0000:\", TAG+=\"uaccess\", "
    "ENV{KSW_INTERFACE_GUID}=\"{6994685B-E45C-41DB-8F3B-2CEEF47594F4}\"\n";

// The user who ran sudo, known only to the test's password database.
inline constexpr uid_t kUserId = 4242;
inline constexpr const char* kUserName = "kswsetup";

inline std::string Program(const std::string& name) { return NativeBinDir() + "/" + name; }

struct Outcome {
  std::optional<int> status;
  std::string output;
};

class SetupProgram : public testing::Test {
 protected:
  SetupProgram() {
    // The folder that is /usr/bin while the command runs: a shell (the machine's, copied) and
    // the recording udevadm, which writes where the test reads (this folder is the test's).
    fs::copy_file("/bin/sh", m_usrBin.Path() + "/sh", fs::copy_options::overwrite_existing);
    WriteFile(m_usrBin.Path() + "/udevadm",
              "#!/usr/bin/sh\n"
              "printf '%s\\n' \"$*\" >> /usr/bin/udevadm.log\n"
              "export -p >> /usr/bin/udevadm.env\n");
    chmod((m_usrBin.Path() + "/udevadm").c_str(), 0755);
    // A udevadm earlier in PATH, which must never run.
    fs::create_directories(m_bin.Path());
    WriteFile(m_pathUdevadm, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
    chmod(m_pathUdevadm.c_str(), 0755);
    // The invoking user: the machine's password and group databases and one more user, with a
    // home of their own.
    WriteFile(m_passwd, ReadFile("/etc/passwd") + kUserName + ":x:" + std::to_string(kUserId) +
                            ":" + std::to_string(kUserId) + ":Set-up test:" + m_home +
                            ":/bin/sh\n");
    WriteFile(m_group,
              ReadFile("/etc/group") + kUserName + ":x:" + std::to_string(kUserId) + ":\n");
    chmod(m_users.Path().c_str(), 0755);
    fs::create_directories(m_home);
    EXPECT_EQ(chown(m_home.c_str(), kUserId, kUserId), 0) << m_home;
  }

  // The command as root runs it through sudo (SUDO_USER and SUDO_UID of the test's user,
  // unless `env` says otherwise; `asSudo` false: no invoking user at all).
  Outcome Setup(std::vector<std::string> args = {"--setup"},
                std::vector<std::pair<std::string, std::string>> env = {}, bool asSudo = true) {
    ChildProcess::Options options;
    // In a mount namespace of its own, /usr/bin (and so /bin) is the test's folder.
    // Run through sudo, it descends from the login of the user who ran it (the audit login
    // id, which the set-up compares with SUDO_UID); a root shell keeps the one it has.
    options.argv = {"/usr/bin/unshare",
                    "-m",
                    "/bin/sh",
                    "-c",
                    "[ -z \"$1\" ] || echo \"$1\" 2>/dev/null >/proc/self/loginuid; "
                    "mount --bind \"$0\" /usr/bin && shift && exec \"$@\"",
                    m_usrBin.Path(),
                    asSudo ? m_loginUid : "",
                    Program("korvelanix.exe")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.insert(options.argv.end(), {"--udev-rules-dir", m_rulesDir});
    options.env = m_testbed.ChildEnvironment();
    options.env[0].second += ":libnss_wrapper.so";
    options.env.emplace_back("NSS_WRAPPER_PASSWD", m_passwd);
    options.env.emplace_back("NSS_WRAPPER_GROUP", m_group);
    options.env.emplace_back("PATH", m_bin.Path() + ":" + std::getenv("PATH"));
    options.env.emplace_back("LANG", "C");
    options.unsetEnv = {"SUDO_USER", "SUDO_UID",        "PKEXEC_UID",
                        "DISPLAY",   "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"};
    if (asSudo) {
      options.env.emplace_back("SUDO_USER", kUserName);
      options.env.emplace_back("SUDO_UID", std::to_string(kUserId));
    }
    for (auto& each : env) {
      std::erase(options.unsetEnv, each.first);
      std::erase_if(options.env, [&each](const auto& e) { return e.first == each.first; });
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
    const std::string log = m_usrBin.Path() + "/udevadm.log";
    return fs::exists(log) ? ReadFile(log) : "";
  }

  // The audit login id of a run through sudo.
  std::string m_loginUid = std::to_string(kUserId);
  UsbTestbed m_testbed;
  TempDir m_rules;
  TempDir m_users;
  TempDir m_bin;
  TempDir m_usrBin;
  std::string m_rulesDir = m_rules.Path() + "/rules.d";  // created by the command
  std::string m_rulePath = m_rulesDir + "/70-switchbox.rules";
  std::string m_pathUdevadm = m_bin.Path() + "/udevadm";
  std::string m_passwd = m_users.Path() + "/passwd";
  std::string m_group = m_users.Path() + "/group";
  std::string m_home = m_users.Path() + "/home";
  std::string m_autostart = m_home + "/.config/autostart/korvelanix.desktop";
};

// The udevadm that ran was /usr/bin's, with an environment of its own, never the one on PATH.
inline void ExpectOnlyTheFixedUdevadmRan(const std::string& usrBin,
                                         const std::string& pathUdevadm) {
  EXPECT_FALSE(fs::exists(pathUdevadm + ".log")) << ReadFile(pathUdevadm + ".log");
  const std::string env =
      fs::exists(usrBin + "/udevadm.env") ? ReadFile(usrBin + "/udevadm.env") : "";
  EXPECT_NE(env.find("PATH='/usr/sbin:/usr/bin:/sbin:/bin'"), std::string::npos) << env;
  for (const char* inherited : {"LD_PRELOAD", "UMOCKDEV_DIR", "SUDO_USER", "NSS_WRAPPER"}) {
    EXPECT_EQ(env.find(inherited), std::string::npos) << inherited << " in " << env;
  }
}

}  // namespace setup_test
