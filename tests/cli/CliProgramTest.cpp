// The program's command line as a user meets it: help, version, a wrong option, a Qt option
// that must not reach Qt, and a copy under a name that names no product.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The name decides more than the path: the program selects its product from the file name it was
// started under, so a test picks the product by passing korvelanix.exe or dravmino.exe here.
std::string Program(const std::string& name) { return NativeBinDir() + "/" + name; }

// Each run has a private runtime folder, where the single-instance lock would be taken.
class CliProgram : public testing::Test {
 protected:
  // The XDG base directory specification wants a runtime folder that only its owner can access, so
  // the mode is set here and does not depend on how the folder was made.
  CliProgram() { chmod(m_runtime.Path().c_str(), 0700); }

  // Runs the program to its end; its exit status (or nothing when it did not end).
  std::optional<int> Run(const std::string& program, std::vector<std::string> args,
                         std::string& output, bool display = false) {
    ChildProcess::Options options;
    options.argv = {program};
    // The arguments go after the program's path, which stays argv[0]: a copy made under another
    // name is therefore seen by the program under that name.
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // Both folders belong to the fixture, which GoogleTest makes anew for each test: settings
    // stored by one Run are there for the next Run of the same test, but not for another test.
    options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}, {"XDG_CONFIG_HOME", m_config.Path()}};
    // WAYLAND_DISPLAY is removed in either case. With `display` true the child keeps the DISPLAY
    // of the test's own environment, if there is one.
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    if (!display) options.unsetEnv.push_back("DISPLAY");
    ChildProcess child(options);
    // A program that hangs gives nothing after 20 s, and an empty optional equals no status, so
    // the caller's comparison with 0, 1 or 2 fails.
    const std::optional<int> status = child.WaitExit(20s);
    output = child.Output();
    return status;
  }

  // Anything in the folder counts, whatever its name, so nothing else may be put there; the
  // settings and the renamed copies have folders of their own for this reason.
  bool NoLockTaken() const { return fs::is_empty(m_runtime.Path()); }

  // `product` is the name without .exe: "korvelanix" reads korvelanix-keys.conf. The whole text is
  // returned, so that two calls can show that a run left the file unchanged.
  std::string KeysFile(const char* product) const {
    return ReadFile(m_config.Path() + "/" + product + "-keys.conf");
  }

  TempDir m_runtime;
  TempDir m_scratch;
  TempDir m_config;
};

TEST_F(CliProgram, HelpAndVersionPrintAndEndWithoutTheInstanceLock) {
  std::string out;
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--help"}, out), 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The tests below use the same form.
  EXPECT_EQ(out.rfind("Usage: korvelanix.exe [OPTION]...\n", 0), 0u) << out;
  for (const char* option : {"--show", "--verbose", "--setup", "--autostart on|off", "--version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(Run(Program("dravmino.exe"), {"-h"}, out), 0);
  EXPECT_EQ(out.rfind("Usage: dravmino.exe", 0), 0u) << out;

  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--version"}, out), 0);
  // The whole output is compared, so one extra line, such as a warning from a library, fails the
  // test.
  EXPECT_EQ(out, "korvelanix.exe 3.1\n");
  EXPECT_EQ(Run(Program("dravmino.exe"), {"-V"}, out), 0);
  EXPECT_EQ(out, "dravmino.exe 4.1\n");
  // One check serves the four runs above, since they share the fixture's runtime folder.
  EXPECT_TRUE(NoLockTaken());
}

TEST_F(CliProgram, HelpEndsAtOnceEvenWhileTheProductRuns) {
  // Started by hand because Run waits for the program's end, and this one has to stay up during
  // the test.
  ChildProcess::Options options;
  options.argv = {Program("korvelanix.exe")};
  // The same folder that Run hands to the second program, so that the help run meets the
  // resident's lock.
  options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}};
  options.unsetEnv = {"WAYLAND_DISPLAY", "DISPLAY"};
  ChildProcess resident(options);
  // Ends also when the resident dies, so that an early exit does not cost the full 10 s; the next
  // line tells the two outcomes apart.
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
  // Each line is the complete expected output with its newline. Every row needs at least one
  // argument, because args[0] labels the trace.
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

// A profile's settings as the program prints them.
std::string Printed(const std::string& profile, const std::string& keys,
                    const std::string& debounce = "0", const std::string& rest = "") {
  // `rest` replaces the last two lines together, so it must hold both. Accept-time and
  // ignore-repeat are fixed at 0 here; a profile with another value has to be spelled out by the
  // test.
  return "profile=" + profile + "\nkeys=" + keys +
         "\naccept-time=0\nignore-repeat=0\ndebounce=" + debounce + "\n" +
         (rest.empty() ? "long-press=800\npointer-speed=300\n" : rest);
}

TEST_F(CliProgram, KeysAreStoredPerProductPrintedAndAWrongOneChangesNothing) {
  std::string out;
  // With no settings file yet, the program prints the built-in values of the profile "default" and
  // ends with 0.
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys"}, out), 0);
  EXPECT_EQ(out, Printed("default", "off"));
  // Names are stored in their own spelling, not as typed: "Space" comes back as "space".
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys", "1=Space,3=button1"}, out), 0);
  EXPECT_EQ(out, Printed("default", "1=space,3=button1"));
  // A timing given alone changes only itself; the mapping stored by the run before stays.
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--debounce=25"}, out), 0);
  EXPECT_EQ(out, Printed("default", "1=space,3=button1", "25"));
  const std::string stored = KeysFile("korvelanix");
  // The value holds '=' signs too, so only the first one on the line parts the name from the
  // value.
  EXPECT_NE(stored.find("\nkeys=1=space,3=button1\n"), std::string::npos) << stored;

  // Each with one line on stderr, status 2, and the file as it was.
  struct Refused {
    std::vector<std::string> args;
    // Only the beginning of the message; rows that stop after the option's name leave the wording
    // open.
    std::string line;
  };
  // Rows with a valid part beside the wrong one show that a command is stored whole or not at all:
  // "off" with a debounce of -1 must not clear the mapping, and "work" must not be created. A long
  // press is refused on a switch whose own mode is hold or latch. The long profile name has 33
  // characters. Each row needs two arguments, as the trace reads args[1].
  const std::vector<Refused> refused = {
      {{"--keys", "6=space"},
       "korvelanix.exe: --keys: '6' is no switch: the switches are 1 to 5\n"},
      {{"--keys", "1=spacebar"}, "korvelanix.exe: --keys: 'spacebar' is no key name; "},
      {{"--keys", "1=a,,2=b"},
       "korvelanix.exe: --keys: '' is not switch=action (write it as 1=space)\n"},
      {{"--keys", "1=space/toggle"}, "korvelanix.exe: --keys: 'toggle' is no mode"},
      {{"--keys", "3=ctrl+"}, "korvelanix.exe: --keys: "},
      {{"--keys", "3=a+b"}, "korvelanix.exe: --keys: "},
      {{"--keys", "4=ctrl+pointer-right"}, "korvelanix.exe: --keys: "},
      {{"--keys", "5=shift+wheel-down"}, "korvelanix.exe: --keys: "},
      {{"--keys", "2=alt+button1"}, "korvelanix.exe: --keys: "},
      {{"--keys", "long6=enter"}, "korvelanix.exe: --keys: 'long6' is no switch"},
      {{"--keys", "1=space/hold,long1=enter"}, "korvelanix.exe: --keys: "},
      {{"--keys", "1=space/latch,long1=enter"}, "korvelanix.exe: --keys: "},
      {{"--keys", "1=a,1=b"}, "korvelanix.exe: --keys: switch 1 is given twice"},
      {{"--keys", "long1=a,long1=b"}, "korvelanix.exe: --keys: long1 is given twice"},
      {{"--keys", "off", "--debounce", "-1"}, "korvelanix.exe: --debounce: "},
      {{"--accept-time", "5001"}, "korvelanix.exe: --accept-time: "},
      {{"--ignore-repeat", "x"}, "korvelanix.exe: --ignore-repeat: "},
      {{"--long-press", "199"}, "korvelanix.exe: --long-press: "},
      {{"--long-press", "5001"}, "korvelanix.exe: --long-press: "},
      {{"--pointer-speed", "2001"}, "korvelanix.exe: --pointer-speed: "},
      {{"--profile", "two words", "--keys", "1=a"}, "korvelanix.exe: --profile: "},
      {{"--profile", "a=b"}, "korvelanix.exe: --profile: "},
      {{"--profile", "[x]"}, "korvelanix.exe: --profile: "},
      {{"--profile", "123456789012345678901234567890123"}, "korvelanix.exe: --profile: "},
      {{"--profile", "work", "--keys", "1=a", "--accept-time", "-5"},
       "korvelanix.exe: --accept-time: "},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    EXPECT_EQ(Run(Program("korvelanix.exe"), r.args, out), 2);
    EXPECT_EQ(out.rfind(r.line, 0), 0u) << out;
    // Together with the check of the beginning, one newline means that the message is the only
    // line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(KeysFile("korvelanix"), stored);
  }
  // The other product keeps its own settings.
  EXPECT_EQ(Run(Program("dravmino.exe"), {"--keys", "off"}, out), 0);
  EXPECT_EQ(KeysFile("korvelanix"), stored);
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys"}, out), 0);
  EXPECT_EQ(out, Printed("default", "1=space,3=button1", "25"));
  EXPECT_TRUE(NoLockTaken());
}

TEST_F(CliProgram, ProfilesAreMadeListedAndChosen) {
  std::string out;
  // The one-profile form of the file reads as the profile "default".
  WriteFile(m_config.Path() + "/korvelanix-keys.conf", "keys=1=space\ndebounce=30\n");
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--profiles"}, out), 0);
  EXPECT_EQ(out, "* default\n");
  // Settings given with --profile go to that profile, which is created if needed, without making
  // it the active one: the list below still has the star at "default".
  EXPECT_EQ(
      Run(Program("korvelanix.exe"),
          {"--profile", "reading", "--keys", "1=space/pulse,long1=enter,2=pointer-right/latch",
           "--long-press", "1200", "--pointer-speed=150"},
          out),
      0);
  // Pulse is the mode when none is written, so "/pulse" is dropped while "/latch" stays. The
  // debounce is 0, not the 30 of "default": a new profile starts from the built-in values, not
  // from a copy.
  EXPECT_EQ(out, Printed("reading", "1=space,long1=enter,2=pointer-right/latch", "0",
                         "long-press=1200\npointer-speed=150\n"));
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--profiles"}, out), 0);
  EXPECT_EQ(out, "* default\n  reading\n");
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys"}, out), 0);
  EXPECT_EQ(out, Printed("default", "1=space", "30"));
  // Alone, --profile makes it the active one; the settings then go to it.
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--profile=reading"}, out), 0);
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--ignore-repeat", "400"}, out), 0);
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--profiles"}, out), 0);
  EXPECT_EQ(out, "  default\n* reading\n");
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys"}, out), 0);
  // Written out because Printed fixes ignore-repeat at 0. The 400 went to "reading", the active
  // profile, though the command named none.
  EXPECT_EQ(out,
            "profile=reading\nkeys=1=space,long1=enter,2=pointer-right/latch\naccept-time=0\n"
            "ignore-repeat=400\ndebounce=0\nlong-press=1200\npointer-speed=150\n");
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--profile", "default", "--keys"}, out), 0);
  EXPECT_EQ(out, Printed("default", "1=space", "30"));
  const std::string stored = KeysFile("korvelanix");
  // Still "reading" after the run that printed "default": --profile with a bare --keys looks at a
  // profile without choosing it.
  EXPECT_NE(stored.find("profile=reading\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\n[default]\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\n[reading]\n"), std::string::npos) << stored;
}

TEST_F(CliProgram, ABadSettingsFileIsWarnedAboutAndReplaced) {
  WriteFile(m_config.Path() + "/korvelanix-keys.conf", "keys=1=space,9=x\ngarbage\n");
  std::string out;
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys"}, out), 0);
  EXPECT_NE(out.find("line 1: '9' is no switch"), std::string::npos) << out;
  EXPECT_NE(out.find("line 2: 'garbage'"), std::string::npos) << out;
  EXPECT_NE(out.find(Printed("default", "off")), std::string::npos) << out;
  // Storing writes the file anew. The exact comparison after the next run shows that both warnings
  // are gone with the old text.
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys", "2=tab"}, out), 0);
  EXPECT_EQ(Run(Program("korvelanix.exe"), {"--keys"}, out), 0);
  EXPECT_EQ(out, Printed("default", "2=tab"));
}

TEST_F(CliProgram, ACopyThatNamesNoProductSaysWhyItEnds) {
  // An unrelated name, a shortened one in the 8.3 form, and the right name without its .exe: a
  // near match selects nothing.
  for (const char* name : {"switch.exe", "KORVEL~1.EXE", "korvelanix"}) {
    SCOPED_TRACE(name);
    const std::string copy = m_scratch.Path() + "/" + name;
    CopyFile(Program("korvelanix.exe"), copy);
    std::string out;
    // Status 1, unlike the 2 of a wrong option. The message starts with the bare file name, not
    // the path of the copy.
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
