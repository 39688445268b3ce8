// The Windows installers under Wine (x86_64), each in a Wine prefix of its own made fresh for
// the run: a silent install puts the program, the Start menu and Startup entries and the
// uninstall registration in place; the program started from the Startup entry's target comes
// up as it does in the user-interface tests; an install over the running program ends it in
// order and installs again; the silent uninstall with the program running ends it in order
// and leaves nothing behind. installer-probe.exe reports what is in place, ui-driver.exe (of the
// user-interface tests) looks at the program and holds its shared block as another program
// would. An installer refuses a folder outside the program-files folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "ui/AboutTexts.h"
#include "ui/TrayCommands.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kInitialised = "block=00 00 FF FF FF FF FF FF";
const std::string kZeroed = "block=00 00 00 00 00 00 00 00";

struct Product {
  ProductVariant variant;
  const char* fileStem;  // of the installer, and the driver's product name
  const char* exe;
  const char* registryKey;
};
void PrintTo(const Product& product, std::ostream* out) { *out << product.fileStem; }

constexpr Product kProducts[] = {
    {ProductVariant::Korvelanix, "korvelanix", "KORVELANIX.EXE", "Korvelanix"},
    {ProductVariant::Dravmino, "dravmino", "DRAVMINO.EXE", "Dravmino"},
};

using Report = std::map<std::string, std::string>;

Report Parse(const std::string& output) {
  Report report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    // Repeated keys (file=) are joined with '|'.
    auto [it, inserted] = report.emplace(key, line.substr(equals + 1));
    if (!inserted) it->second += "|" + line.substr(equals + 1);
  }
  return report;
}

std::string Get(const Report& report, const std::string& key) {
  auto it = report.find(key);
  return it == report.end() ? std::string("<missing>") : it->second;
}

std::string InstallerDir() { return fs::path(WineBinDir()).parent_path() / "installers"; }

// The product's x86_64 installer, whatever its version.
std::string InstallerOf(const Product& product) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(InstallerDir(), error)) {
    const std::string name = entry.path().filename();
    if (name.rfind(std::string(product.fileStem) + "-", 0) == 0 && name.size() > 17 &&
        name.substr(name.size() - 17) == "-x86_64-setup.exe") {
      return entry.path();
    }
  }
  return {};
}

// The version of the About box's version line ("... Ver 3.1").
std::string VersionOf(const AboutTexts& texts) {
  const std::string line = Utf8(texts.version);
  const auto at = line.rfind("Ver ");
  return at == std::string::npos ? line : line.substr(at + 4);
}

class InstallerTest : public ::testing::TestWithParam<Product> {
 protected:
  static void SetUpTestSuite() {
    if (WineBinDir().empty() || Wine64Loader().empty() || std::getenv("DISPLAY") == nullptr) {
      return;
    }
    // A prefix of this run's own inside the build folder, made fresh: nothing of an earlier
    // install can be found in it.
    m_prefix = fs::path(NativeBinDir()).parent_path() / "installer-wineprefix";
    fs::remove_all(m_prefix);
    // A CTest fixture makes one fresh prefix for the group (wine-prefix.sh), never run in: a
    // copy of it is as fresh as one made here, and much quicker. Run some other way, the test
    // makes its own.
    const char* made = std::getenv("KSW_INSTALLER_PREFIX_TEMPLATE");
    if (made != nullptr && fs::exists(fs::path(made) / ".booted")) {
      ChildProcess::Options copy;
      copy.argv = {"/bin/cp", "-a", made, m_prefix};
      ChildProcess copier(copy);
      m_bootExit = copier.WaitExit(300s).value_or(-1);
      m_bootOutput = "copy of " + std::string(made) + ": " + copier.Output();
      fs::remove(fs::path(m_prefix) / ".booted");
      return;
    }
    fs::create_directories(m_prefix);
    ChildProcess boot(Wine("wineboot", {"-i"}));
    m_bootExit = boot.WaitExit(300s).value_or(-1);
    m_bootOutput = boot.Output();
    WineServer("-w");
  }
  static void TearDownTestSuite() {
    if (m_prefix.empty()) return;
    WineServer("-k");
    fs::remove_all(m_prefix);
    m_prefix.clear();
  }

  void SetUp() override {
    if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
    if (Wine64Loader().empty()) GTEST_SKIP() << "Wine is not installed";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_EQ(m_bootExit, 0) << "wineboot: " << m_bootOutput;
  }

  static void WineServer(const std::string& option) {
    ChildProcess::Options options;
    options.argv = {(fs::path(Wine64Loader()).parent_path() / "wineserver").string(), option};
    options.env = {{"WINEPREFIX", m_prefix}};
    ChildProcess server(options);
    server.WaitExit(120s);
  }

  // A Windows program in this test's prefix. No menu entries for the desktop outside, and
  // Japanese arguments reach the program as they are.
  static ChildProcess::Options Wine(const std::string& program,
                                    std::vector<std::string> args = {}) {
    ChildProcess::Options options = WineOptions(program, std::move(args));
    auto set = [&](const std::string& key, const std::string& value) {
      for (auto& entry : options.env) {
        if (entry.first == key) {
          entry.second = value;
          return;
        }
      }
      options.env.emplace_back(key, value);
    };
    set("WINEPREFIX", m_prefix);
    set("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
    set("LC_ALL", "C.UTF-8");
    return options;
  }

  static Report Run(const std::string& program, std::vector<std::string> args,
                    std::chrono::milliseconds timeout = 60s) {
    ChildProcess child(Wine(program, std::move(args)));
    const auto exitCode = child.WaitExit(timeout);
    Report report = Parse(child.Output());
    report["process.exit"] = exitCode ? std::to_string(*exitCode) : "timeout";
    report["process.output"] = child.Output();
    return report;
  }
  static Report Probe(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
    return Run(WineBinDir() + "/installer-probe.exe", std::move(args), timeout);
  }
  static Report Drive(std::vector<std::string> args) {
    return Run(WineBinDir() + "/ui-driver.exe", std::move(args));
  }
  static bool Exists(const std::string& windowsPath) {
    return Get(Probe({"exists", windowsPath}), "exists") == "1";
  }
  static std::string LinkTarget(const std::string& windowsPath) {
    return Get(Probe({"link", windowsPath}), "target");
  }
  // Runs an installer or uninstaller silently and waits until it and every process that it
  // started have ended; its exit code.
  static std::string RunSilently(const std::string& windowsProgram) {
    const Report report = Probe({"run-wait", windowsProgram, "/S"}, 300s);
    return Get(report, "exit") +
           (Get(report, "exit") == "<missing>" ? " (" + Get(report, "process.output") + ")" : "");
  }
  static std::string WindowsPath(const std::string& unixPath) {
    std::string out = "Z:" + unixPath;
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  // C:\... in this prefix as a native path.
  static std::string UnixPath(const std::string& windowsPath) {
    std::string rest = windowsPath.substr(3);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return m_prefix + "/drive_c/" + rest;
  }

  // The product started as the user's logon would: its Startup entry's target. Waits for its
  // status window and its icon, and for a reader to see the block initialised.
  struct Running {
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ChildProcess> reader;
  };
  Running StartFromStartupEntry(const Product& product, const std::string& startupLink) {
    Running running;
    const std::string target = LinkTarget(startupLink);
    running.program = std::make_unique<ChildProcess>(Wine(target));
    EXPECT_TRUE(WaitUntil(
        [&] {
          return Get(Drive({"status", product.fileStem}), "status.found") == "1";
        },
        60s))
        << target << " did not come up: " << running.program->Output();
    const Report status = Drive({"status", product.fileStem});
    EXPECT_EQ(Get(status, "status.visible"), "0") << "the program starts hidden";
    EXPECT_EQ(Get(Drive({"tray-exists", product.fileStem}), "tray"), "1") << "no tray icon";
    running.reader = std::make_unique<ChildProcess>(
        Wine(WineBinDir() + "/ui-driver.exe",
             {"hold-block", ProfileOf(product.variant).sharedMemoryName, "240000"}));
    EXPECT_TRUE(WaitUntil(
        [&] { return running.reader->Output().find(kInitialised) != std::string::npos; }, 30s))
        << "the block was not created: " << running.reader->Output();
    return running;
  }
  // The program ended by itself with exit code 0, and the reader saw the block zeroed.
  static void ExpectEndedInOrder(Running& running) {
    const auto exitCode = running.program->WaitExit(30s);
    ASSERT_TRUE(exitCode.has_value()) << "the program still runs";
    EXPECT_EQ(*exitCode, 0) << "the program did not end the orderly way";
    EXPECT_TRUE(
        WaitUntil([&] { return running.reader->Output().find(kZeroed) != std::string::npos; }, 10s))
        << "the block was not zeroed: " << running.reader->Output();
  }

  static std::string m_prefix;
  static int m_bootExit;
  static std::string m_bootOutput;
};

std::string InstallerTest::m_prefix;
int InstallerTest::m_bootExit = -1;
std::string InstallerTest::m_bootOutput;

// A folder outside the program-files folder, which users could write (so replace the program
// that the Startup entry runs for everyone, or the uninstaller that the next upgrade runs
// elevated), is refused: a silent install that names one with /D= ends with an error and
// installs nothing, also when "..\" would step out of the program-files folder.
TEST_P(InstallerTest, RefusesAFolderOutsideTheProgramFiles) {
  const Product product = GetParam();
  const std::string display = Utf8(ProfileOf(product.variant).displayName);
  const std::string installer = InstallerOf(product);
  ASSERT_FALSE(installer.empty()) << "no " << product.fileStem << " installer in "
                                  << InstallerDir();
  const Report folders = Probe({"folders"});
  const std::string programs = Get(folders, "programs-folder");
  const std::string startupLink = Get(folders, "startup") + "\\" + display + ".lnk";
  for (const std::string& folder :
       {std::string("C:\\users\\Public\\ksw-") + product.fileStem,
        programs + "\\..\\users\\Public\\ksw-" + product.fileStem + "-escape", programs}) {
    SCOPED_TRACE(folder);
    const Report run = Probe({"run-wait", WindowsPath(installer), "/S", "/D=" + folder}, 300s);
    EXPECT_EQ(Get(run, "exit"), "2") << Get(run, "process.output");
    EXPECT_FALSE(Exists(folder + "\\" + product.exe));
    EXPECT_FALSE(Exists(folder + "\\Uninstall.exe"));
    EXPECT_FALSE(Exists(startupLink));
    EXPECT_EQ(Get(Probe({"uninstall", product.registryKey}), "found"), "0");
  }
}

TEST_P(InstallerTest, InstallRunAtLogonInstallOverAndUninstallWhileRunning) {
  const Product product = GetParam();
  const VariantProfile& profile = ProfileOf(product.variant);
  const AboutTexts about = AboutTextsFor(product.variant);
  const std::string display = Utf8(profile.displayName);
  const std::string installer = InstallerOf(product);
  ASSERT_FALSE(installer.empty()) << "no " << product.fileStem << " installer in " << InstallerDir()
                                  << " (cmake --build <Windows build> --target installers)";

  const Report folders = Probe({"folders"});
  const std::string folder = Get(folders, "programs-folder") + "\\" + display;
  const std::string program = folder + "\\" + product.exe;
  const std::string startupLink = Get(folders, "startup") + "\\" + display + ".lnk";
  const std::string menuFolder = Get(folders, "start-menu") + "\\" + display;
  const std::string menuLink = menuFolder + "\\" + display + ".lnk";
  const std::string uninstaller = folder + "\\Uninstall.exe";
  const std::string manual = folder + "\\" + Utf8(kManualFileName);
  // The manual that the Linux build makes, when it made one, is what the installer ships.
  const std::string builtManual = NativeBinDir() + "/" + Utf8(kManualFileName);
  const bool manualShipped = product.variant == ProductVariant::Dravmino && fs::exists(builtManual);

  auto expectInstalled = [&](const char* stage) {
    SCOPED_TRACE(stage);
    EXPECT_TRUE(Exists(program)) << program;
    EXPECT_EQ(LinkTarget(startupLink), program) << "Startup entry " << startupLink;
    EXPECT_EQ(LinkTarget(menuLink), program) << "Start menu entry " << menuLink;
    const Report entry = Probe({"uninstall", product.registryKey});
    ASSERT_EQ(Get(entry, "found"), "1") << "no Add/Remove Programs registration";
    EXPECT_EQ(Get(entry, "DisplayName"), display);
    EXPECT_EQ(Get(entry, "DisplayVersion"), VersionOf(about));
    EXPECT_EQ(Get(entry, "Publisher"), Utf8(about.notice));
    EXPECT_EQ(Get(entry, "URLInfoAbout"), Utf8(about.web));
    EXPECT_EQ(Get(entry, "UninstallString"), "\"" + uninstaller + "\"");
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
          menuFolder + "\\" + fs::path(Utf8(kManualFileName)).stem().string() + ".lnk";
      EXPECT_EQ(LinkTarget(manualLink), manual) << "Start menu entry of the manual";
    }
  };

  ASSERT_EQ(RunSilently(WindowsPath(installer)), "0");
  expectInstalled("first install");

  {
    SCOPED_TRACE("started from the Startup entry, then installed over");
    Running running = StartFromStartupEntry(product, startupLink);
    ASSERT_EQ(RunSilently(WindowsPath(installer)), "0");
    ExpectEndedInOrder(running);
    expectInstalled("second install");
  }

  {
    SCOPED_TRACE("uninstalled while running");
    Running running = StartFromStartupEntry(product, startupLink);
    ASSERT_EQ(RunSilently(uninstaller), "0");
    ExpectEndedInOrder(running);
  }
  EXPECT_FALSE(Exists(folder)) << "the program folder is left";
  EXPECT_FALSE(Exists(startupLink)) << "the Startup entry is left";
  EXPECT_FALSE(Exists(menuFolder)) << "the Start menu folder is left";
  EXPECT_EQ(Get(Probe({"uninstall", product.registryKey}), "found"), "0")
      << "the Add/Remove Programs registration is left";
  EXPECT_EQ(Get(Probe({"key", std::string("Software\\") + Utf8(about.notice) + "\\" +
                                  product.registryKey}),
                "key"),
            "0")
      << "the installation folder's key is left";
}

// What each installer carries, x86_64 and i686 (which cannot run here), as 7-Zip lists and
// unpacks it: the product's program for the installer's processor, and for Dravmino the
// user manual when the Linux build made one.
std::string RunText(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The processor field of a Windows program's PE header; 0 when it is not one.
unsigned PeMachine(const std::string& image) {
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(image[at]); };
  const std::size_t pe = byte(0x3C) | byte(0x3D) << 8 | byte(0x3E) << 16 | byte(0x3F) << 24;
  if (pe + 6 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
  return byte(pe + 4) | byte(pe + 5) << 8;
}

class InstallerContentsTest : public ::testing::TestWithParam<Product> {};

TEST_P(InstallerContentsTest, CarriesTheProgramOfItsProcessor) {
  const Product product = GetParam();
  if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
  if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
  struct Build {
    const char* arch;
    std::string folder;
    unsigned machine;
  };
  const fs::path windowsBuilds = fs::path(WineBinDir()).parent_path().parent_path();
  const Build builds[] = {{"x86_64", InstallerDir(), 0x8664},
                          {"i686", windowsBuilds / "win32" / "installers", 0x14C}};
  const std::string builtManual = NativeBinDir() + "/" + Utf8(kManualFileName);
  for (const Build& build : builds) {
    SCOPED_TRACE(build.arch);
    std::string installer;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(build.folder, error)) {
      const std::string name = entry.path().filename();
      if (name.rfind(std::string(product.fileStem) + "-", 0) == 0 &&
          name.find(std::string("-") + build.arch + "-setup.exe") != std::string::npos) {
        installer = entry.path();
      }
    }
    if (installer.empty() && std::string(build.arch) == "i686") {
      std::printf("no i686 installer in %s (the i686 build is made by scripts/test.sh)\n",
                  build.folder.c_str());
      continue;
    }
    ASSERT_FALSE(installer.empty()) << "no installer in " << build.folder;
    const std::string listing = RunText("7z l -ba '" + installer + "' 2>&1");
    std::printf("%s:\n%s", installer.c_str(), listing.c_str());
    const std::string program =
        RunText("7z e -so '" + installer + "' " + product.exe + " 2>/dev/null");
    EXPECT_EQ(PeMachine(program), build.machine) << product.exe << " in " << installer;
    const bool manualInside = listing.find(Utf8(kManualFileName)) != std::string::npos;
    if (product.variant == ProductVariant::Dravmino && fs::exists(builtManual)) {
      EXPECT_TRUE(manualInside) << "the user manual is not in " << installer;
    } else if (product.variant == ProductVariant::Korvelanix) {
      EXPECT_FALSE(manualInside) << "the other product's manual is in " << installer;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Products, InstallerTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) { return std::string(info.param.fileStem); });

INSTANTIATE_TEST_SUITE_P(Products, InstallerContentsTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) { return std::string(info.param.fileStem); });

}  // namespace
