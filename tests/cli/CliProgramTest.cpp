// The program's command line as a user meets it: help, version, a wrong option, a Qt option
// that must not reach Qt, and a copy under a name that names no product.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Program(const std::string& name) { return NativeBinDir() + "/" + name; }

// Each run has a private runtime folder, where the single-instance lock would be taken.
class CliProgram : public testing::Test {
 protected:
  CliProgram() { chmod(m_runtime.Path().c_str(), 0700); }

  // Runs the program to its end; its exit status (or nothing when it did not end).
  std::optional<int> Run(const std::string& program, std::vector<std::string> args,
                         std::string& output, bool display = false) {
    ChildProcess::Options options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}};
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    if (!display) options.unsetEnv.push_back("DISPLAY");
    ChildProcess child(options);
    const std::optional<int> status = child.WaitExit(20s);
    output = child.Output();
    return status;
  }

  bool NoLockTaken() const { return fs::is_empty(m_runtime.Path()); }

  TempDir m_runtime;
  TempDir m_scratch;
};

TEST_F(CliProgram, HelpAndVersionPrintAndEndWithoutTheInstanceLock) {
  std::string out;
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--help"}, out), 0);
  EXPECT_EQ(out.rfind("Usage: korvelanix.exe [OPTION]...\n", 0), 0u) << out;
  for (const char* option : {"--show", "--verbose", "--setup", "--autostart on|off", "--version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(Run(Program("dravmino.exe"), {"-h"}, out), 0);
  EXPECT_EQ(out.rfind("Usage: dravmino.exe", 0), 0u) << out;

  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--version"}, out), 0);
  EXPECT_EQ(out, "korvelanix.exe 3.1\n");
  EXPECT_EQ(Run(Program("dravmino.exe"), {"-V"}, out), 0);
  EXPECT_EQ(out, "dravmino.exe 4.1\n");
  EXPECT_TRUE(NoLockTaken());
}

TEST_F(CliProgram, HelpEndsAtOnceEvenWhileTheProductRuns) {
  ChildProcess::Options options;
  options.argv = {Program("korvelanix.exe")};
  options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}};
  options.unsetEnv = {"WAYLAND_DISPLAY", "DISPLAY"};
  ChildProcess resident(options);
  ASSERT_TRUE(WaitUntil([&] { return !NoLockTaken() || !resident.Running(); }, 10s));
  ASSERT_TRUE(resident.Running()) << resident.Output();

  std::string out;
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--help"}, out), 0);
  EXPECT_EQ(out.rfind("Usage:", 0), 0u) << out;
  EXPECT_TRUE(resident.Running());
}

TEST_F(CliProgram, AWrongOptionWritesOneLineAndEndsWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--frobnicate"}, "korvelanix.exe: unknown option '--frobnicate' (see --help)\n"},
      {{"-platform", "bogus"}, "korvelanix.exe: unknown option '-platform' (see --help)\n"},
      {{"--autostart", "maybe"},
       "korvelanix.exe: option --autostart takes on or off, not 'maybe'\n"},
      {{"extra"}, "korvelanix.exe: unexpected argument 'extra' (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string out;
    // With a display too: Qt must never see the arguments (it would abort on -platform bogus).
    EXPECT_EQ(Run(Program("korvelanix.exe"), c.args, out, /*display=*/true), 2);
    EXPECT_EQ(out, c.line);
    EXPECT_TRUE(NoLockTaken());
  }
}

TEST_F(CliProgram, ACopyThatNamesNoProductSaysWhyItEnds) {
  for (const char* name : {"switch.exe", "KORVEL~1.EXE", "korvelanix"}) {
    SCOPED_TRACE(name);
    const std::string copy = m_scratch.Path() + "/" + name;
    CopyFile(Program("korvelanix.exe"), copy);
    std::string out;
    EXPECT_EQ(Run(copy, {}, out), 1);
    EXPECT_EQ(out, std::string(name) +
                       ": this file name names no product; run it as dravmino.exe or "
                       "korvelanix.exe (the name selects the product)\n");
    EXPECT_TRUE(NoLockTaken());
    // Help still works under any name.
    EXPECT_EQ(Run(copy, {"--help"}, out), 0);
  }
}

}  // namespace
