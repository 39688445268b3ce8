// The D-Bus interface of the real Linux program under the emulated switch box, on a private
// session bus: its properties and signals as a client sees them (gdbus), Activate and a second
// start bringing the status window up, and the program without any bus.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dbus/BusDescription.h"
#include "tests/support/program/ProgramFixture.h"
#include "tests/support/x11/X11Driver.h"

using namespace std::chrono_literals;

namespace {

std::string BusName(const std::string& program) {
  return program == "korvelanix.exe" ? "example.sup.Korvelanix" : "example.sup.Dravmino";
}
std::string ObjectPath(const std::string& program) {
  return program == "korvelanix.exe" ? "/example/sup/Korvelanix" : "/example/sup/Dravmino";
}

// gdbus from PATH (the child starter takes a path).
std::string Gdbus() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/gdbus";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/gdbus";
}

bool HaveBus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// `gdbus call` on the program's object; its output, or "error: ..." when it failed.
std::string Call(const std::string& program, const std::string& method,
                 std::vector<std::string> args = {}) {
  ChildProcess::Options options;
  options.argv = {Gdbus(),
                  "call",
                  "--session",
                  "--dest",
                  BusName(program),
                  "--object-path",
                  ObjectPath(program),
                  "--method",
                  method};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  ChildProcess call(options);
  const std::optional<int> code = call.WaitExit(10s);
  std::string output = call.Output();
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return code == 0 ? output : "error: " + output;
}

std::string Property(const std::string& program, const std::string& name) {
  return Call(program, "org.freedesktop.DBus.Properties.Get", {"example.sup.SwitchBox1", name});
}

bool NameOwned(const std::string& program) {
  ChildProcess::Options options;
  options.argv = {Gdbus(),
                  "call",
                  "--session",
                  "--dest",
                  "org.freedesktop.DBus",
                  "--object-path",
                  "/org/freedesktop/DBus",
                  "--method",
                  "org.freedesktop.DBus.NameHasOwner",
                  BusName(program)};
  ChildProcess call(options);
  return call.WaitExit(10s) == 0 && call.Output().find("true") != std::string::npos;
}

// A client following the program's object from before it starts: `gdbus monitor`, its signals
// as short lines ("SwitchChanged 0 true", "Connected=true", "Switches=5").
class SignalLog {
 public:
  explicit SignalLog(const std::string& program) {
    ChildProcess::Options options;
    options.argv = {Gdbus(),          "monitor",       "--session",        "--dest",
                    BusName(program), "--object-path", ObjectPath(program)};
    m_process = std::make_unique<ChildProcess>(options);
    EXPECT_TRUE(WaitUntil(
        [&] { return m_process->Output().find("Monitoring signals") != std::string::npos; }, 10s));
  }

  std::vector<std::string> Signals() const {
    std::vector<std::string> found;
    for (const std::string& line : OutputLines(m_process->Output())) {
      if (auto at = line.find("example.sup.SwitchBox1.SwitchChanged (byte 0x0");
          at != std::string::npos) {
        // "... SwitchChanged (byte 0x02, true)"
        const std::string rest =
            line.substr(at + std::strlen("example.sup.SwitchBox1.SwitchChanged (byte 0x0"));
        found.push_back("SwitchChanged " + rest.substr(0, 1) + " " +
                        (rest.find("true") != std::string::npos ? "true" : "false"));
      } else if (line.find("PropertiesChanged ('example.sup.SwitchBox1'") != std::string::npos) {
        if (line.find("'Connected': <true>") != std::string::npos)
          found.push_back("Connected=true");
        if (line.find("'Connected': <false>") != std::string::npos)
          found.push_back("Connected=false");
        if (auto s = line.find("'Switches': <byte 0x"); s != std::string::npos) {
          found.push_back("Switches=" +
                          std::to_string(std::stoi(line.substr(s + 20, 2), nullptr, 16)));
        }
      }
    }
    return found;
  }

 private:
  std::unique_ptr<ChildProcess> m_process;
};

class BusInterface : public ProgramTest {
 protected:
  void SetUp() override {
    if (!HaveBus()) GTEST_SKIP() << "no private session bus (dbus-run-session not installed)";
    ProgramTest::SetUp();
  }

  // The scenario of the companion tests: inputs 0 and 2 on, input 0 off, unplug, replug, and
  // a first report of the new connection with input 2 released and input 0 pressed.
  void RunCompanionScenario(const std::string& program, const char* guid) {
    SignalLog log(program);
    auto companion = StartCompanion();
    EmulatedSwitchBox box(m_testbed, {guid, 1, 5, 2});
    box.Plug();
    m_program = Start(program);
    ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 15s));
    ASSERT_TRUE(WaitUntil([&] { return NameOwned(program); }, 5s));

    box.SendReport(Report(0x05));
    ASSERT_TRUE(WaitUntil([&] { return ReadBlock(program) && (*ReadBlock(program))[1] == 5; }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
    box.SendReport(Report(0x04));
    ASSERT_TRUE(WaitUntil([&] { return ReadBlock(program) && (*ReadBlock(program))[1] == 4; }, 5s));
    box.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return ReadBlock(program) && (*ReadBlock(program))[0] == 0; }, 5s));
    EmulatedSwitchBox replugged(m_testbed, {guid, 1, 6, 2});
    replugged.Plug();
    ASSERT_TRUE(WaitUntil([&] { return replugged.ReadPending(); }, 10s));
    replugged.SendReport(Report(0x01));

    const std::vector<std::string> expected = {
        "Connected=true",
        "SwitchChanged 0 true",  // 00 -> 05
        "SwitchChanged 2 true",
        "Switches=5",
        "SwitchChanged 0 false",  // 05 -> 04
        "Switches=4",
        "Connected=false",       // unplugged
        "Connected=true",        // replugged
        "SwitchChanged 0 true",  // 04 -> 01
        "SwitchChanged 2 false",
        "Switches=1",
    };
    EXPECT_TRUE(WaitUntil([&] { return log.Signals().size() >= expected.size(); }, 5s));
    EXPECT_EQ(log.Signals(), expected);
    EXPECT_EQ(Property(program, "Connected"), "(<true>,)");
    EXPECT_EQ(Property(program, "Switches"), "(<byte 0x01>,)");

    if (companion && program == "dravmino.exe") {
      // The same changes, in the same order, as the companion's messages.
      const std::vector<std::string> messages = {
          "message=0x92A wParam=0 lParam=0", "message=0x92A wParam=2 lParam=0",
          "message=0x929 wParam=0 lParam=0", "message=0x92A wParam=0 lParam=0",
          "message=0x929 wParam=2 lParam=0",
      };
      EXPECT_TRUE(WaitUntil([&] { return CompanionMessages(*companion).size() >= 5; }, 5s));
      EXPECT_EQ(CompanionMessages(*companion), messages);
    } else if (companion) {
      EXPECT_TRUE(CompanionMessages(*companion).empty());
    }
  }
};

TEST_F(BusInterface, DravminoSignalsEachSwitchChangeAsTheCompanionHearsIt) {
  RunCompanionScenario("dravmino.exe", kDravminoGuid);
}

TEST_F(BusInterface, KorvelanixSignalsTheSameWithoutACompanion) {
  RunCompanionScenario("korvelanix.exe", kKorvelanixGuid);
}

TEST_F(BusInterface, KeysShowTheSettingsFileAndFollowItsChanges) {
  TempDir config;
  WriteFile(config.Path() + "/korvelanix-keys.conf", "keys=2=enter\ndebounce=15\n");
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", config.Path()}};
  m_program = Start("korvelanix.exe", env);
  ASSERT_TRUE(WaitUntil([&] { return NameOwned("korvelanix.exe"); }, 10s));
  EXPECT_EQ(Property("korvelanix.exe", "Keys"), "(<'2=enter'>,)");
  EXPECT_EQ(Property("korvelanix.exe", "KeyDebounce"), "(<uint32 15>,)");
  EXPECT_EQ(Property("korvelanix.exe", "Profile"), "(<'default'>,)");

  // The command, run as a user runs it while the program runs.
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/korvelanix.exe", "--keys", "1=space,3=button1", "--debounce",
                  "0"};
  options.env = env;
  ChildProcess command(options);
  ASSERT_EQ(command.WaitExit(10s), 0) << command.Output();
  EXPECT_TRUE(WaitUntil(
      [&] { return Property("korvelanix.exe", "Keys") == "(<'1=space,3=button1'>,)"; }, 5s));
  EXPECT_EQ(Property("korvelanix.exe", "KeyDebounce"), "(<uint32 0>,)");

  // A file that cannot be used maps nothing, and the program goes on.
  WriteFile(config.Path() + "/korvelanix-keys.conf", "keys=9=nothing\n");
  EXPECT_TRUE(WaitUntil([&] { return Property("korvelanix.exe", "Keys") == "(<'off'>,)"; }, 5s));
  EXPECT_TRUE(m_program->Running());
  EXPECT_EQ(Property("korvelanix.exe", "Profile"), "(<'default'>,)");

  // A profile made with settings, then made active: it is shown with its settings.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--profile", "game", "--keys", "1=space/pulse,long1=enter",
                                 "--debounce", "25"},
        std::vector<std::string>{"--profile", "game"}}) {
    options.argv = {NativeBinDir() + "/korvelanix.exe"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    ChildProcess profile(options);
    ASSERT_EQ(profile.WaitExit(10s), 0) << profile.Output();
  }
  EXPECT_TRUE(
      WaitUntil([&] { return Property("korvelanix.exe", "Profile") == "(<'game'>,)"; }, 5s));
  EXPECT_EQ(Property("korvelanix.exe", "Keys"), "(<'1=space,long1=enter'>,)");
  EXPECT_EQ(Property("korvelanix.exe", "KeyDebounce"), "(<uint32 25>,)");
  EXPECT_NE(m_program->Output().find("line 1: '9' is no switch"), std::string::npos)
      << m_program->Output();
}

TEST_F(BusInterface, ActivateShowStatusWindowAndASecondStartShowTheStatusWindow) {
  X11Driver x;
  if (!x.Connected()) GTEST_SKIP() << "no display";
  m_program = Start("korvelanix.exe");
  ASSERT_TRUE(WaitUntil([&] { return NameOwned("korvelanix.exe"); }, 10s));
  // The object answers as the installed description says.
  ChildProcess::Options introspect;
  introspect.argv = {Gdbus(),
                     "introspect",
                     "--session",
                     "--dest",
                     BusName("korvelanix.exe"),
                     "--object-path",
                     ObjectPath("korvelanix.exe"),
                     "--xml"};
  ChildProcess introspection(introspect);
  ASSERT_EQ(introspection.WaitExit(10s), 0);
  const std::string live = introspection.Output();
  const std::set<std::string> installed = SwitchBoxMembers(InstalledDescription());
  ASSERT_FALSE(installed.empty());
  EXPECT_EQ(SwitchBoxMembers(live), installed) << live;
  const pid_t pid = m_program->Pid();
  const auto shown = [&] { return !x.MappedTopLevelsOf(pid).empty(); };
  EXPECT_FALSE(shown()) << "created hidden";
  const auto hide = [&] {
    for (const WindowInfo& w : x.MappedTopLevelsOf(pid)) x.SendCloseRequest(w.id);
    return WaitUntil([&] { return !shown(); }, 5s);
  };

  EXPECT_EQ(Call("korvelanix.exe", "org.freedesktop.Application.Activate", {"{}"}), "()");
  EXPECT_TRUE(WaitUntil(shown, 5s));
  // Guarded like a double-click: a second request while it is up changes nothing.
  EXPECT_EQ(Call("korvelanix.exe", "example.sup.SwitchBox1.ShowStatusWindow"), "()");
  EXPECT_EQ(x.MappedTopLevelsOf(pid).size(), 1u);
  ASSERT_TRUE(hide());

  EXPECT_EQ(Call("korvelanix.exe", "example.sup.SwitchBox1.ShowStatusWindow"), "()");
  EXPECT_TRUE(WaitUntil(shown, 5s));
  ASSERT_TRUE(hide());

  // A second start asks the first instance and ends.
  auto second = Start("korvelanix.exe");
  EXPECT_EQ(second->WaitExit(10s), 0);
  EXPECT_TRUE(WaitUntil(shown, 5s));
  EXPECT_TRUE(m_program->Running());
  EXPECT_EQ(second->Output(), "");

  // Files and actions are not the program's.
  EXPECT_NE(Call("korvelanix.exe", "org.freedesktop.Application.Open", {"[]", "{}"})
                .find("org.freedesktop.DBus.Error.NotSupported"),
            std::string::npos);
}

TEST_F(BusInterface, WithoutAnyBusTheProgramRunsAndSaysSoOnce) {
  const std::vector<std::pair<std::string, std::string>> noBus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ksw-no-bus"}};
  EmulatedSwitchBox box(m_testbed, {kDravminoGuid, 1, 5, 2});
  box.Plug();
  m_program = Start("dravmino.exe", noBus);
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 15s));
  box.SendReport(Report(0x02));
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadBlock("dravmino.exe") == Block{1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; },
      5s));
  int lines = 0;
  for (const std::string& l : OutputLines(m_program->Output())) {
    lines += l == "dravmino.exe: no D-Bus session bus; the D-Bus interface is off" ? 1 : 0;
  }
  EXPECT_EQ(lines, 1) << m_program->Output();

  // A second start without a bus ends silently, as before; the first runs on.
  auto second = Start("dravmino.exe", noBus);
  EXPECT_EQ(second->WaitExit(10s), 0);
  EXPECT_EQ(second->Output(), "");
  EXPECT_TRUE(m_program->Running());
}

// The user-interface thread stopped (as by a debugger) while a minute's worth of reports at the
// box's fastest rate comes: the block follows every report on the reader's thread meanwhile;
// once the thread runs again every SwitchChanged comes, exactly and in order, and the memory
// the backlog took is given back.
TEST_F(BusInterface, AStalledUserInterfaceThreadMissesNoSignalAndKeepsNoMemory) {
  const std::string program = "korvelanix.exe";
  SignalLog log(program);
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid, 1, 5, 2});
  box.Plug();
  m_program = Start(program);
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 15s));
  ASSERT_TRUE(WaitUntil([&] { return NameOwned(program); }, 5s));
  const MappedBlock block(program);
  ASSERT_TRUE(block.Ok());
  std::vector<std::string> expected = {"Connected=true"};
  std::uint8_t bits = 0;
  // Each report turns one switch over; the block holds it before the next is sent.
  const auto send = [&](int reports) {
    for (int i = 0; i < reports; ++i) {
      const unsigned input = static_cast<unsigned>(i % 5);
      bits = static_cast<std::uint8_t>(bits ^ (1u << input));
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!box.ReadPending() && std::chrono::steady_clock::now() < deadline) {
      }
      box.SendReport(Report(bits));
      bool published = false;
      while (!published && std::chrono::steady_clock::now() < deadline) {
        published = block.Byte(1) == bits;
      }
      if (!published) return false;
      expected.push_back("SwitchChanged " + std::to_string(input) +
                         ((bits >> input) & 1 ? " true" : " false"));
      expected.push_back("Switches=" + std::to_string(bits));
    }
    return true;
  };
  ASSERT_TRUE(send(500));
  ASSERT_TRUE(WaitUntil([&] { return log.Signals().size() >= expected.size(); }, 30s));
  const pid_t pid = m_program->Pid();
  const long before = RssKb(pid);

  // The main thread (whose id is the process's) alone is stopped; the reader runs on.
  bool flowed = false;
  {
    const StoppedThread stopped(pid);
    ASSERT_TRUE(stopped.Stopped()) << stopped.Why();
    flowed = send(6000);  // a minute of reports at 10 ms
  }
  ASSERT_TRUE(flowed) << "the block did not follow a report while the thread was stopped";

  EXPECT_TRUE(WaitUntil([&] { return log.Signals().size() >= expected.size(); }, 60s));
  EXPECT_EQ(log.Signals(), expected);
  // One more report through: everything before it has been handed out.
  ASSERT_TRUE(send(1));
  ASSERT_TRUE(WaitUntil([&] { return log.Signals().size() >= expected.size(); }, 10s));
  EXPECT_LE(RssKb(pid) - before, 1024) << before << " kB before the stall";
}

// A session bus of the test's own at a fixed address, which the test can end and start again
// there, as a restarted session bus is.
class RestartableBus {
 public:
  RestartableBus() : m_socket(m_folder.Path() + "/bus") { Start(); }
  std::string Address() const { return "unix:path=" + m_socket; }
  void Stop() {
    m_daemon->Signal(SIGTERM);
    EXPECT_TRUE(m_daemon->WaitExit(10s));
  }
  void Start() {
    unlink(m_socket.c_str());
    ChildProcess::Options options;
    options.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=" + Address()};
    m_daemon = std::make_unique<ChildProcess>(options);
    EXPECT_TRUE(WaitUntil([&] { return access(m_socket.c_str(), F_OK) == 0; }, 10s));
  }

 private:
  TempDir m_folder;
  std::string m_socket;
  std::unique_ptr<ChildProcess> m_daemon;
};

int LinesWith(const std::string& output, const std::string& part) {
  int n = 0;
  for (const std::string& line : OutputLines(output)) n += line.find(part) != std::string::npos;
  return n;
}

// The session bus restarted at the same address: the program takes its name on the new bus,
// its object answers there with the state it kept following meanwhile, and its signals reach
// the new bus's clients. One line when the bus goes, one when the name is back.
TEST_F(BusInterface, ARestartedSessionBusGetsTheNameTheObjectAndTheSignalsBack) {
  RestartableBus bus;
  // The test's own clients (gdbus) talk to that bus too.
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid, 1, 5, 2});
  box.Plug();
  m_program = Start("korvelanix.exe", {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 15s));
  ASSERT_TRUE(WaitUntil([&] { return NameOwned("korvelanix.exe"); }, 10s));

  bus.Stop();
  ASSERT_TRUE(WaitUntil(
      [&] { return LinesWith(m_program->Output(), "the D-Bus session bus went away") == 1; }, 10s))
      << m_program->Output();
  // A change while the bus is away, which the object's properties must show afterwards.
  box.SendReport(Report(0x05));
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadBlock("korvelanix.exe") && (*ReadBlock("korvelanix.exe"))[1] == 5; }, 5s));

  bus.Start();
  SignalLog log("korvelanix.exe");
  // The time-out only guards against a hang (the program looks every second).
  ASSERT_TRUE(WaitUntil([&] { return NameOwned("korvelanix.exe"); }, 15s)) << m_program->Output();
  EXPECT_EQ(Property("korvelanix.exe", "Connected"), "(<true>,)");
  EXPECT_EQ(Property("korvelanix.exe", "Switches"), "(<byte 0x05>,)");
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
  box.SendReport(Report(0x04));
  const std::vector<std::string> expected = {"SwitchChanged 0 false", "Switches=4"};
  EXPECT_TRUE(WaitUntil([&] { return log.Signals().size() >= expected.size(); }, 10s));
  EXPECT_EQ(log.Signals(), expected);
  EXPECT_TRUE(m_program->Running());
  EXPECT_EQ(LinesWith(m_program->Output(), "the D-Bus session bus went away"), 1);
  EXPECT_EQ(LinesWith(m_program->Output(), "the D-Bus session bus is back"), 1)
      << m_program->Output();
}

}  // namespace

// Runs the tests on a private session bus of their own (dbus-run-session), with the umockdev
// preload library: each test process, and the programs it starts, talk only to that bus.
int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && std::getenv("KSW_TEST_PRIVATE_BUS") == nullptr) {
    setenv("KSW_TEST_PRIVATE_BUS", "1", 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::strcpy(self, argv[0]);
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    // Not installed: the tests that need the bus skip.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
