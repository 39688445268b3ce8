// The Windows installers under Wine (x86_64), each test in a Wine prefix of its own made fresh
// for it: a silent install puts the program, the Start menu and Startup entries and the
// uninstall registration in place; the program started from the Startup entry's target comes
// up as it does in the user-interface tests; an install over the running program ends it in
// order and installs again; the silent uninstall with the program running ends it in order
// and leaves nothing behind. An installer refuses a folder outside the program-files folder,
// and leaves an installed version as it was when it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/installer/InstallerSession.h"
#include "tests/support/Fakes.h"
#include "ui/AboutTexts.h"
#include "ui/TrayCommands.h"

namespace fs = std::filesystem;

namespace installer {
namespace {

// The version of the About box's version line ("... Ver 3.1").
std::string VersionOf(const AboutTexts& texts) {
  const std::string line = Utf8(texts.version);
  const auto at = line.rfind("Ver ");
  return at == std::string::npos ? line : line.substr(at + 4);
}

class InstallerTest : public InstallerSession {
 protected:
  void SetUp() override {
    InstallerSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const Product product = GetParam();
    m_display = Utf8(ProfileOf(product.variant).displayName);
    m_installer = InstallerOf(product);
    ASSERT_FALSE(m_installer.empty())
        << "no " << product.fileStem << " installer in " << InstallerDir()
        << " (cmake --build <Windows build> --target installers)";
    const Report folders = Probe({"folders"});
    m_programs = Get(folders, "programs-folder");
    m_startupLink = Get(folders, "startup") + "\\" + m_display + ".lnk";
    m_menuFolder = Get(folders, "start-menu") + "\\" + m_display;
  }

  // The product is installed in `folder` whole: its files, the Startup and Start menu entries,
  // and the registration with the program's own texts.
  void ExpectInstalled(const std::string& folder, const std::string& stage) {
    SCOPED_TRACE(stage);
    const Product product = GetParam();
    const AboutTexts about = AboutTextsFor(product.variant);
    const std::string program = folder + "\\" + product.exe;
    const std::string menuLink = m_menuFolder + "\\" + m_display + ".lnk";
    const std::string manual = folder + "\\" + Utf8(kManualFileName);
    // The manual that the Linux build makes, when it made one, is what the installer ships.
    const std::string builtManual = NativeBinDir() + "/" + Utf8(kManualFileName);
    const bool manualShipped =
        product.variant == ProductVariant::Dravmino && fs::exists(builtManual);
    EXPECT_TRUE(Exists(program)) << program;
    EXPECT_EQ(LinkTarget(m_startupLink), program) << "Startup entry " << m_startupLink;
    EXPECT_EQ(LinkTarget(menuLink), program) << "Start menu entry " << menuLink;
    const Report entry = Probe({"uninstall", product.registryKey});
    ASSERT_EQ(Get(entry, "found"), "1") << "no Add/Remove Programs registration";
    EXPECT_EQ(Get(entry, "DisplayName"), m_display);
    EXPECT_EQ(Get(entry, "DisplayVersion"), VersionOf(about));
    EXPECT_EQ(Get(entry, "Publisher"), Utf8(about.notice));
    EXPECT_EQ(Get(entry, "URLInfoAbout"), Utf8(about.web));
    EXPECT_EQ(Get(entry, "UninstallString"), "\"" + folder + "\\Uninstall.exe\"");
    std::vector<std::string> files;
    std::istringstream list(Get(Probe({"files", folder}), "file"));
    for (std::string name; std::getline(list, name, '|');) files.push_back(name);
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {product.exe, "Uninstall.exe"};
    if (manualShipped) expected.push_back(Utf8(kManualFileName));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected) << "files in " << folder;
    if (manualShipped) {
      EXPECT_EQ(ReadFile(UnixPath(manual)), ReadFile(builtManual)) << "the shipped manual";
      const std::string manualLink =
          m_menuFolder + "\\" + fs::path(Utf8(kManualFileName)).stem().string() + ".lnk";
      EXPECT_EQ(LinkTarget(manualLink), manual) << "Start menu entry of the manual";
    }
  }

  // The uninstall leaves nothing behind.
  void ExpectNothingLeft(const std::string& folder) {
    const Product product = GetParam();
    const AboutTexts about = AboutTextsFor(product.variant);
    EXPECT_FALSE(Exists(folder)) << "the program folder is left";
    EXPECT_FALSE(Exists(m_startupLink)) << "the Startup entry is left";
    EXPECT_FALSE(Exists(m_menuFolder)) << "the Start menu folder is left";
    EXPECT_EQ(Get(Probe({"uninstall", product.registryKey}), "found"), "0")
        << "the Add/Remove Programs registration is left";
    EXPECT_EQ(Get(Probe({"key", std::string("Software\\") + Utf8(about.notice) + "\\" +
                                    product.registryKey}),
                  "key"),
              "0")
        << "the installation folder's key is left";
  }

  std::string m_display;
  std::string m_installer;
  std::string m_programs;  // the program-files folder of the installers' processor
  std::string m_startupLink;
  std::string m_menuFolder;
};

// A folder outside the program-files folder, which users could write (so replace the program
// that the Startup entry runs for everyone, or the uninstaller that the next upgrade runs
// elevated), is refused: a silent install that names one with /D= ends with an error, makes
// no folder there, and leaves the installed version whole. Folders are compared by whole
// names: "Program FilesEvil" is not inside "Program Files", and a ".." is refused outright.
// A folder inside it is accepted, and the install there replaces the one in the default folder.
TEST_P(InstallerTest, InstallsOnlyInsideTheProgramFilesAndKeepsTheInstalledVersionWhenRefusing) {
  const Product product = GetParam();
  const std::string defaultFolder = m_programs + "\\" + m_display;
  ASSERT_EQ(RunSilently(WindowsPath(m_installer)), "0");
  ExpectInstalled(defaultFolder, "first install");

  for (const std::string& folder :
       {std::string("C:\\users\\Public\\ksw-") + product.fileStem,
        m_programs + "\\..\\users\\Public\\ksw-" + product.fileStem + "-escape",
        m_programs + "Evil\\Korv", m_programs + "\\..\\Evil", m_programs + "\\Korv\\..\\Korv Sub",
        m_programs, m_programs + "\\"}) {
    SCOPED_TRACE(folder);
    const bool existed = Exists(folder);
    EXPECT_EQ(RunSilently(WindowsPath(m_installer), {"/D=" + folder}), "2");
    if (!existed) {
      EXPECT_FALSE(Exists(folder)) << "a folder was made";
    }
    EXPECT_FALSE(Exists(folder + "\\" + product.exe));
    EXPECT_FALSE(Exists(folder + "\\Uninstall.exe"));
    ExpectInstalled(defaultFolder, "after the refused install");
  }

  // Named with a backslash at its end, installed to (and registered as) the folder itself.
  const std::string sub = m_programs + "\\Korv Sub";
  ASSERT_EQ(RunSilently(WindowsPath(m_installer), {"/D=" + sub + "\\"}), "0");
  ExpectInstalled(sub, "installed in a folder of its own choice");
  EXPECT_FALSE(Exists(defaultFolder)) << "the earlier installation is left";
  ASSERT_EQ(RunSilently(sub + "\\Uninstall.exe"), "0");
  ExpectNothingLeft(sub);
}

// The installed version's uninstaller runs (elevated) only from inside the program-files
// folder, where users cannot replace it; one that fails there stops the install before it
// changes anything. The registered uninstallers here are copies of installer-probe.exe,
// which ends with exit code 2 for the uninstaller's arguments: run, it fails the install.
TEST_P(InstallerTest, RunsAnInstalledUninstallerOnlyFromTheProgramFiles) {
  const Product product = GetParam();
  const std::string defaultFolder = m_programs + "\\" + m_display;
  const auto registerOld = [&](const std::string& folder) {
    fs::create_directories(UnixPath(folder));
    CopyFile(WineBinDir() + "/installer-probe.exe", UnixPath(folder + "\\Uninstall.exe"));
    const Report added =
        Run("reg", {"add",
                    std::string("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                        product.registryKey,
                    "/v", "UninstallString", "/d", "\"" + folder + "\\Uninstall.exe\"", "/f"});
    ASSERT_EQ(Get(added, "process.exit"), "0") << Get(added, "process.output");
  };

  const std::string failing = m_programs + "\\ksw-old-" + product.fileStem;
  registerOld(failing);
  EXPECT_EQ(RunSilently(WindowsPath(m_installer)), "2") << "the failed uninstall was not noticed";
  EXPECT_FALSE(Exists(defaultFolder + "\\" + product.exe)) << "installed after a failed uninstall";
  EXPECT_FALSE(Exists(m_startupLink));
  EXPECT_EQ(Get(Probe({"uninstall", product.registryKey}), "UninstallString"),
            "\"" + failing + "\\Uninstall.exe\"");

  const std::string outside = std::string("C:\\users\\Public\\ksw-old-") + product.fileStem;
  registerOld(outside);
  ASSERT_EQ(RunSilently(WindowsPath(m_installer)), "0") << "the uninstaller outside was run";
  ExpectInstalled(defaultFolder, "installed over a version outside the program files");
  EXPECT_TRUE(Exists(outside + "\\Uninstall.exe")) << "the version outside was touched";
}

TEST_P(InstallerTest, InstallRunAtLogonInstallOverAndUninstallWhileRunning) {
  const Product product = GetParam();
  const std::string folder = m_programs + "\\" + m_display;
  ASSERT_EQ(RunSilently(WindowsPath(m_installer)), "0");
  ExpectInstalled(folder, "first install");

  {
    SCOPED_TRACE("started from the Startup entry, then installed over");
    Running running = Start(product, LinkTarget(m_startupLink));
    ASSERT_EQ(RunSilently(WindowsPath(m_installer)), "0");
    ExpectEndedInOrder(running);
    ExpectInstalled(folder, "second install");
  }

  {
    SCOPED_TRACE("uninstalled while running");
    Running running = Start(product, LinkTarget(m_startupLink));
    ASSERT_EQ(RunSilently(folder + "\\Uninstall.exe"), "0");
    ExpectEndedInOrder(running);
  }
  ExpectNothingLeft(folder);
}

INSTANTIATE_TEST_SUITE_P(Products, InstallerTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) { return std::string(info.param.fileStem); });

}  // namespace
}  // namespace installer
