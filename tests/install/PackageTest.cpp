// The Debian package as a distribution's maintainer checks it: built once by CPack for the
// suite, then what it installs where and depends on, Debian's own package checker (lintian),
// the stripped programs and their debug information in the dbgsym package, the hardening of
// the programs it ships (readelf), the manual pages (man) and the AppStream files
// (appstreamcli).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Resources.h"
#include "tests/install/Commands.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;

namespace {

const char* const kProducts[] = {"korvelanix", "dravmino"};
// The ELF files the package ships, as installed.
const char* const kPrograms[] = {"usr/lib/switchbox-utility/korvelanix.exe",
                                 "usr/lib/switchbox-utility/dravmino.exe",
                                 "usr/bin/switchbox-state"};

class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_out = new TempDir();
    const CommandResult pack =
        RunCommand({KSW_CPACK_COMMAND, "-G", "DEB", "-B", m_out->Path(), "--config",
                    std::string(KSW_BUILD_DIR) + "/CPackConfig.cmake"});
    m_packOutput = new std::string(pack.output);
    for (const auto& entry : fs::directory_iterator(m_out->Path())) {
      if (entry.path().extension() == ".deb") m_deb = entry.path().string();
      if (entry.path().extension() == ".ddeb") m_ddeb = entry.path().string();
    }
    if (pack.exitCode != 0 || m_deb.empty()) return;
    // The files as the package installs them, and the debug package's beside them.
    m_tree = m_out->Path() + "/tree";
    m_debugTree = m_out->Path() + "/debug-tree";
    RunCommand({"dpkg-deb", "-x", m_deb, m_tree});
    if (!m_ddeb.empty()) RunCommand({"dpkg-deb", "-x", m_ddeb, m_debugTree});
  }
  static void TearDownTestSuite() {
    delete m_out;
    delete m_packOutput;
  }
  void SetUp() override {
    ASSERT_FALSE(m_deb.empty()) << *m_packOutput;
    ASSERT_TRUE(fs::is_directory(m_tree + "/usr")) << m_deb;
  }

  static std::string Tree() { return m_tree; }

  static TempDir* m_out;
  static std::string* m_packOutput;
  static std::string m_deb;
  static std::string m_ddeb;
  static std::string m_tree;
  static std::string m_debugTree;
};
TempDir* DebianPackage::m_out = nullptr;
std::string* DebianPackage::m_packOutput = nullptr;
std::string DebianPackage::m_deb;
std::string DebianPackage::m_ddeb;
std::string DebianPackage::m_tree;
std::string DebianPackage::m_debugTree;

TEST_F(DebianPackage, HoldsTheProgramsAtFhsPlacesAndDependsOnWhatTheyNeed) {
  const CommandResult depends = RunCommand({"dpkg-deb", "-f", m_deb, "Depends"});
  ASSERT_EQ(depends.exitCode, 0) << depends.output;
  for (const char* needed :
       {"fonts-noto-cjk | fonts-ipafont-gothic", "qt6-translations-l10n", "qt6-wayland",
        "libqt6widgets6", "libqt6gui6", "libusb-1.0-0", "libudev1", "libx11-6", "libc6"}) {
    EXPECT_TRUE(Contains(depends.output, needed)) << needed << " missing in " << depends.output;
  }

  const CommandResult list = RunCommand({"dpkg-deb", "-c", m_deb});
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const std::string& path : std::vector<std::string>{
           "./usr/lib/switchbox-utility/korvelanix.exe", "./usr/lib/switchbox-utility/dravmino.exe",
           std::string("./usr/lib/switchbox-utility/") + KSW_TEXT_MANUAL_FILE,
           "./usr/bin/korvelanix -> ", "./usr/bin/dravmino -> ", "./usr/bin/switchbox-state",
           "./usr/share/applications/korvelanix.desktop",
           "./usr/share/applications/dravmino.desktop",
           "./usr/share/metainfo/example.sup.Korvelanix.metainfo.xml",
           "./usr/share/metainfo/example.sup.Dravmino.metainfo.xml",
           "./usr/share/man/man1/korvelanix.1.gz", "./usr/share/man/man1/dravmino.1.gz -> ",
           "./usr/share/man/man1/switchbox-state.1.gz",
           "./usr/share/icons/hicolor/48x48/apps/korvelanix.png",
           "./usr/share/icons/hicolor/24x24/status/dravmino-connected.png",
           "./usr/share/doc/switchbox-utility/README.md",
           "./usr/share/doc/switchbox-utility/copyright",
           "./usr/share/doc/switchbox-utility/changelog.gz",
           "./usr/share/dbus-1/interfaces/example.sup.SwitchBox1.xml"}) {
    EXPECT_TRUE(Contains(list.output, path)) << path << " not in the package";
  }
  EXPECT_FALSE(Contains(list.output, "./etc/")) << "nothing under /etc: no system autostart";
  // Nothing is hidden from the checker.
  EXPECT_FALSE(Contains(list.output, "lintian/overrides")) << list.output;

  // The maintainer step re-applies the udev rules.
  TempDir control;
  ASSERT_EQ(RunCommand({"dpkg-deb", "-e", m_deb, control.Path()}).exitCode, 0);
  EXPECT_TRUE(Contains(ReadFile(control.Path() + "/postinst"), "udevadm control --reload-rules"));
  EXPECT_EQ(access((control.Path() + "/postinst").c_str(), X_OK), 0);

  // Its launchers name the packaged programs, are filed under accessibility too, and pass the
  // validator.
  for (const std::string product : kProducts) {
    const std::string entry = Tree() + "/usr/share/applications/" + product + ".desktop";
    const auto keys = DesktopKeys(entry);
    EXPECT_EQ(keys.at("Exec"), "/usr/lib/switchbox-utility/" + product + ".exe --show");
    EXPECT_EQ(keys.at("Categories"), "Utility;Accessibility;");
    const CommandResult check = RunCommand({"desktop-file-validate", entry});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output, "") << entry;
  }
}

// Debian's package checker finds nothing to report (no error, no warning) in either package,
// and the copyright file is in the machine-readable form with the licence of every part.
TEST_F(DebianPackage, LintianReportsNothingOnThePackageAndItsDebugSymbols) {
  ASSERT_FALSE(m_ddeb.empty()) << *m_packOutput;
  for (const std::string& package : {m_deb, m_ddeb}) {
    const CommandResult lintian = RunCommand({"lintian", "--fail-on", "error,warning", package});
    std::istringstream lines(lintian.output);
    std::vector<std::string> reported;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) reported.push_back(line);
    }
    EXPECT_EQ(lintian.exitCode, 0) << package << "\n" << lintian.output;
    EXPECT_TRUE(reported.empty()) << package << "\n" << lintian.output;
  }

  const std::string copyright = ReadFile(Tree() + "/usr/share/doc/switchbox-utility/copyright");
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u);
  // Every licence a Files paragraph names has its text in a paragraph of its own.
  const std::regex named("\nLicense: ([^\n]+)\n");
  std::set<std::string> used;
  for (std::sregex_iterator it(copyright.begin(), copyright.end(), named), end; it != end; ++it) {
    std::istringstream names(std::regex_replace((*it)[1].str(), std::regex(" and "), "\n"));
    for (std::string name; std::getline(names, name);) used.insert(name);
  }
  ASSERT_TRUE(used.count("LicenseRef-proprietary")) << copyright;
  for (const std::string& name : used) {
    EXPECT_TRUE(Contains(copyright, "\n\nLicense: " + name + "\n ")) << "no text for " << name;
  }
}

// A readelf listing of one ELF file.
std::string ReadElf(const std::vector<std::string>& options, const std::string& file) {
  std::vector<std::string> argv = {"readelf", "-W"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  const CommandResult result = RunCommand(argv);
  EXPECT_EQ(result.exitCode, 0) << file << "\n" << result.output;
  return result.output;
}

// Stripped, as Debian ships programs; the debug information is in the dbgsym package under
// the build id, where debuggers look for it, and nowhere else.
TEST_F(DebianPackage, ProgramsAreStrippedAndTheirDebugInformationIsInTheDbgsymPackage) {
  ASSERT_FALSE(m_ddeb.empty()) << *m_packOutput;
  for (const char* program : kPrograms) {
    const std::string file = Tree() + "/" + program;
    const std::string sections = ReadElf({"-S"}, file);
    EXPECT_FALSE(Contains(sections, ".debug_info")) << program;
    EXPECT_FALSE(Contains(sections, " .symtab ")) << program;
    EXPECT_FALSE(Contains(sections, " .comment ")) << program;

    std::smatch id;
    const std::string notes = ReadElf({"-n"}, file);
    ASSERT_TRUE(std::regex_search(notes, id, std::regex("Build ID: ([0-9a-f]{40})"))) << notes;
    const std::string debug = m_debugTree + "/usr/lib/debug/.build-id/" + id[1].str().substr(0, 2) +
                              "/" + id[1].str().substr(2) + ".debug";
    ASSERT_TRUE(fs::is_regular_file(debug)) << program << ": no " << debug;
    EXPECT_TRUE(Contains(ReadElf({"-S"}, debug), ".debug_info")) << debug;
  }
  // dpkg can verify what it installs: the sums name the files as installed.
  TempDir control;
  ASSERT_EQ(RunCommand({"dpkg-deb", "-e", m_ddeb, control.Path()}).exitCode, 0);
  std::istringstream sums(ReadFile(control.Path() + "/md5sums"));
  int listed = 0;
  for (std::string line; std::getline(sums, line); ++listed) {
    const std::string path = line.substr(line.find("  ") + 2);
    EXPECT_TRUE(fs::is_regular_file(m_debugTree + "/" + path)) << line;
  }
  EXPECT_GT(listed, 0);
  EXPECT_EQ(RunCommand({"dpkg-deb", "-f", m_ddeb, "Depends"}).output,
            "switchbox-utility (= 1.0.0)\n");
}

// Debian's hardening in the programs shipped: position-independent, the GOT read-only from
// the start (full RELRO: GNU_RELRO and immediate binding), the stack protector's failure
// handler and fortified libc calls imported.
TEST_F(DebianPackage, ProgramsCarryDebiansHardening) {
  for (const char* program : kPrograms) {
    const std::string file = Tree() + "/" + program;
    EXPECT_TRUE(Contains(ReadElf({"-h"}, file), "DYN (Position-Independent Executable file)"))
        << program;
    EXPECT_TRUE(Contains(ReadElf({"-l"}, file), "GNU_RELRO")) << program;
    const std::string dynamic = ReadElf({"-d"}, file);
    EXPECT_TRUE(
        std::regex_search(dynamic, std::regex(R"(\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*\bNOW\b)")))
        << program << "\n"
        << dynamic;
    const std::string symbols = ReadElf({"--dyn-syms"}, file);
    EXPECT_TRUE(Contains(symbols, " __stack_chk_fail")) << program;
    EXPECT_TRUE(std::regex_search(symbols, std::regex(R"( __\w+_chk\b)"))) << program;
  }
}

// A manual page as man shows it, with its formatter's warnings; empty output when it fails.
CommandResult ShowManPage(const std::string& page) {
  return RunCommand({"man", "--warnings", "-E", "UTF-8", "-l", "-P", "cat", page},
                    {{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "100"}});
}

// The pages format without a warning; korvelanix's (dravmino's is the same page) holds every
// option that the program's --help lists, its exit statuses, its files and its D-Bus names.
TEST_F(DebianPackage, ManualPagesShowEveryOptionTheFilesTheExitStatusAndTheBusName) {
  const std::string man = Tree() + "/usr/share/man/man1/";
  ASSERT_TRUE(fs::is_symlink(man + "dravmino.1.gz"));
  EXPECT_EQ(fs::read_symlink(man + "dravmino.1.gz"), "korvelanix.1.gz");

  const CommandResult page = ShowManPage(man + "korvelanix.1.gz");
  ASSERT_EQ(page.exitCode, 0) << page.output;
  EXPECT_EQ(page.output.rfind("KORVELANIX(1)", 0), 0u) << "warnings before the page:\n"
                                                       << page.output.substr(0, 500);
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                              "D-BUS", "SEE ALSO"}) {
    EXPECT_TRUE(Contains(page.output, std::string("\n") + heading + "\n")) << heading;
  }
  const CommandResult help =
      RunCommand({std::string(KSW_BUILD_DIR) + "/bin/korvelanix.exe", "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.output;
  const std::regex option(R"((?:^|\n)\s+(-\w)?,? ?(--[a-z-]+))");
  std::set<std::string> options;
  for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end; it != end;
       ++it) {
    if ((*it)[1].matched) options.insert((*it)[1].str());
    options.insert((*it)[2].str());
  }
  EXPECT_GE(options.size(), 12u) << help.output;
  for (const std::string& name : options) {
    EXPECT_TRUE(std::regex_search(page.output, std::regex("(^|[\\s,(])" + name + "\\b")))
        << name << " is not in the manual page";
  }
  for (const char* text :
       {"/etc/udev/rules.d/70-switchbox.rules", "KORVELANIX-SHARED-MEMORY", "korvelanix-keys.conf",
        "~/.config/autostart/korvelanix.desktop", "example.sup.Korvelanix", "example.sup.Dravmino",
        "example.sup.SwitchBox1", "Exit status: 0 on success"}) {
    EXPECT_TRUE(Contains(page.output, text)) << text;
  }

  const CommandResult state = ShowManPage(man + "switchbox-state.1.gz");
  ASSERT_EQ(state.exitCode, 0) << state.output;
  EXPECT_EQ(state.output.rfind("SWITCHBOX-STATE(1)", 0), 0u) << state.output.substr(0, 500);
  for (const char* text : {"--watch", "--raw", "EXIT STATUS", "DRAVEMINO-SHARED-MEMORY"}) {
    EXPECT_TRUE(Contains(state.output, text)) << text;
  }
}

// One AppStream file per product, valid, naming the product's launcher in the package.
TEST_F(DebianPackage, AppStreamFilesAreValidAndLaunchTheProductsEntries) {
  const std::string folder = Tree() + "/usr/share/metainfo/";
  for (const std::string word : {"Korvelanix", "Dravmino"}) {
    const std::string file = folder + "example.sup." + word + ".metainfo.xml";
    const CommandResult check = RunCommand({"appstreamcli", "validate", "--no-net", file});
    EXPECT_EQ(check.exitCode, 0) << file << "\n" << check.output;
    const std::string text = ReadFile(file);
    EXPECT_TRUE(Contains(text, "<id>example.sup." + word + "</id>")) << text;
    std::string command = word;
    command[0] = static_cast<char>(command[0] - 'A' + 'a');
    EXPECT_TRUE(Contains(text, "<launchable type=\"desktop-id\">" + command + ".desktop<"));
    EXPECT_TRUE(fs::exists(Tree() + "/usr/share/applications/" + command + ".desktop"));
    EXPECT_TRUE(Contains(text, "<category>Accessibility</category>")) << text;
  }
}

}  // namespace
