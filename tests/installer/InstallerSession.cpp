/*
 * Runs installers and programs under Wine and turns what the Windows helper programs print into
 * keys and values that a test can compare. Wine builds the options for a process in the session's
 * prefix, Run starts it and hands its output to Parse, and Probe and Drive are Run with a fixed
 * helper. The prefix is static: it is made once for a suite and removed after it, so the suite's
 * tests see what earlier ones installed. Start must come before ExpectEndedInOrder, which takes
 * the pair of processes that it returned.
 */
#include "tests/installer/InstallerSession.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace installer {

namespace {

// Both texts are searched for as plain substrings of the reader's output, so spacing and letter
// case must match what the driver prints.
const std::string kInitialised = "block=00 00 FF FF FF FF FF FF";
const std::string kZeroed = "block=00 00 00 00 00 00 00 00";

// Runs the wineserver that lies beside the Wine loader, for one prefix: -w waits until that
// prefix's server has ended, -k kills it with its processes. The outcome is not reported.
void WineServer(const std::string& prefix, const std::string& option) {
  ChildProcess::Options options;
  options.argv = {(fs::path(Wine64Loader()).parent_path() / "wineserver").string(), option};
  options.env = {{"WINEPREFIX", prefix}};
  ChildProcess server(options);
  server.WaitExit(120s);
}

}  // namespace

// Splits at the first '=', so a value may hold more of them; lines without one are dropped. The
// lines file=a and file=b give file -> "a|b".
Report Parse(const std::string& output) {
  Report report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // With CRLF line ends the CR would stay in the value, and a comparison with "1" would fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    auto [it, inserted] = report.emplace(key, line.substr(equals + 1));
    if (!inserted) it->second += "|" + line.substr(equals + 1);
  }
  return report;
}

// "<missing>" keeps an absent key apart from one that was printed with an empty value, such as
// target= for an unreadable shortcut.
std::string Get(const Report& report, const std::string& key) {
  auto it = report.find(key);
  return it == report.end() ? std::string("<missing>") : it->second;
}

// With a WineBinDir of /b/win64/bin this gives /b/win64/installers, and for i686
// /b/win32/installers.
std::string InstallerDir(const std::string& arch) {
  const fs::path build = fs::path(WineBinDir()).parent_path();
  return arch == "i686" ? build.parent_path() / "win32" / "installers" : build / "installers";
}

std::string InstallerOf(const Product& product, const std::string& arch) {
  const std::string folder = InstallerDir(arch);
  const std::string start = std::string(product.fileStem) + "-";
  const std::string end = "-" + arch + "-setup.exe";
  std::error_code error;
  // With the error code a missing folder gives an empty loop instead of an exception, and so an
  // empty result.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename();
    // The strict size check demands at least one character of version between the two ends and
    // keeps them from overlapping: dravmino-1.2-x86_64-setup.exe passes.
    if (name.size() > start.size() + end.size() && name.rfind(start, 0) == 0 &&
        name.compare(name.size() - end.size(), end.size(), end) == 0) {
      return entry.path();
    }
  }
  return {};
}

// An empty prefix means that none was set up, and then TearDownTestSuite does nothing.
std::string InstallerSession::m_prefix;
int InstallerSession::m_bootExit = -1;
std::string InstallerSession::m_bootOutput;

void InstallerSession::SetUpTestSuite() {
  if (WineBinDir().empty() || Wine64Loader().empty() || std::getenv("DISPLAY") == nullptr) {
    return;
  }
  // A prefix of this run's own inside the build folder, made fresh: nothing of an earlier
  // install can be found in it.
  m_prefix = fs::path(NativeBinDir()).parent_path() / "installer-wineprefix";
  // Needed for the copy below too: cp would put the template inside a folder that already existed.
  fs::remove_all(m_prefix);
  // The CTest fixture WinePrefix boots one prefix for the build (wine-prefix.sh), never run
  // in: a copy of it is as fresh as one made here, and much quicker. Run some other way, the
  // test makes its own.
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
  // The boot's background processes may outlive wineboot; the first test starts after the server
  // has ended and written the registry out.
  WineServer(m_prefix, "-w");
}

void InstallerSession::TearDownTestSuite() {
  if (m_prefix.empty()) return;
  // The server goes first, since processes still running could write into the folder while it is
  // being deleted.
  WineServer(m_prefix, "-k");
  fs::remove_all(m_prefix);
  m_prefix.clear();
}

// The skips repeat the conditions under which SetUpTestSuite returns early, so they must stay in
// step with it.
void InstallerSession::SetUp() {
  if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
  if (Wine64Loader().empty()) GTEST_SKIP() << "Wine is not installed";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_EQ(m_bootExit, 0) << "wineboot: " << m_bootOutput;
}

// The empty override for mscoree and mshtml disables them, which also keeps Wine from offering to
// install Mono and Gecko. Extra overrides follow after a ';'.
ChildProcess::Options InstallerSession::Wine(const std::string& program,
                                             std::vector<std::string> args,
                                             const std::string& dllOverrides) {
  ChildProcess::Options options = WineOptions(program, std::move(args));
  // Replaces a value that WineOptions already set, rather than adding a second entry of the same
  // name.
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
  set("WINEDLLOVERRIDES",
      "mscoree,mshtml=;winemenubuilder.exe=d" + (dllOverrides.empty() ? "" : ";" + dllOverrides));
  set("LC_ALL", "C.UTF-8");
  return options;
}

Report InstallerSession::Run(const std::string& program, std::vector<std::string> args,
                             std::chrono::milliseconds timeout) {
  ChildProcess child(Wine(program, std::move(args)));
  const auto exitCode = child.WaitExit(timeout);
  Report report = Parse(child.Output());
  // Written after parsing, so these two keys replace any of the same name that the child printed.
  report["process.exit"] = exitCode ? std::to_string(*exitCode) : "timeout";
  report["process.output"] = child.Output();
  return report;
}

Report InstallerSession::Probe(std::vector<std::string> args, std::chrono::milliseconds timeout) {
  return Run(WineBinDir() + "/installer-probe.exe", std::move(args), timeout);
}

Report InstallerSession::Drive(std::vector<std::string> args) {
  return Run(WineBinDir() + "/ui-driver.exe", std::move(args));
}

bool InstallerSession::Exists(const std::string& windowsPath) {
  return Get(Probe({"exists", windowsPath}), "exists") == "1";
}

std::string InstallerSession::LinkTarget(const std::string& windowsPath) {
  return Get(Probe({"link", windowsPath}), "target");
}

// The caller's arguments stay last because /D= takes the rest of the command line. When the probe
// prints no exit line, the result is "<missing>" followed by its output.
std::string InstallerSession::RunSilently(const std::string& windowsProgram,
                                          std::vector<std::string> args) {
  std::vector<std::string> command = {"run-wait", windowsProgram, "/S"};
  command.insert(command.end(), args.begin(), args.end());
  const Report report = Probe(command, 300s);
  return Get(report, "exit") +
         (Get(report, "exit") == "<missing>" ? " (" + Get(report, "process.output") + ")" : "");
}

// Wine maps Z: to the native root, so the path must be absolute: /tmp/a becomes Z:\tmp\a.
std::string InstallerSession::WindowsPath(const std::string& unixPath) {
  std::string out = "Z:" + unixPath;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string InstallerSession::UnixPath(const std::string& windowsPath) {
  // Drops the three characters of "C:\" without looking at the drive letter; a shorter path throws
  // std::out_of_range.
  std::string rest = windowsPath.substr(3);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return m_prefix + "/drive_c/" + rest;
}

// Failed expectations are recorded but do not stop the function, so the caller gets both processes
// either way.
InstallerSession::Running InstallerSession::Start(const Product& product,
                                                  const std::string& program,
                                                  const std::string& dllOverrides) {
  Running running;
  running.program = std::make_unique<ChildProcess>(Wine(program, {}, dllOverrides));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Get(Drive({"status", product.fileStem}), "status.found") == "1";
      },
      60s))
      << program << " did not come up: " << running.program->Output();
  const Report status = Drive({"status", product.fileStem});
  EXPECT_EQ(Get(status, "status.visible"), "0") << "the program starts hidden";
  EXPECT_EQ(Get(Drive({"tray-exists", product.fileStem}), "tray"), "1") << "no tray icon";
  // The reader must be running before the program ends, as ExpectEndedInOrder looks for the zeroed
  // block in this same process's output.
  running.reader = std::make_unique<ChildProcess>(
      Wine(WineBinDir() + "/ui-driver.exe",
           {"hold-block", ProfileOf(product.variant).sharedMemoryName, "240000"}));
  EXPECT_TRUE(WaitUntil(
      [&] { return running.reader->Output().find(kInitialised) != std::string::npos; }, 30s))
      << "the block was not created: " << running.reader->Output();
  return running;
}

// Does not ask the program to end; the caller must have caused that already.
void InstallerSession::ExpectEndedInOrder(Running& running) {
  const auto exitCode = running.program->WaitExit(30s);
  ASSERT_TRUE(exitCode.has_value()) << "the program still runs";
  EXPECT_EQ(*exitCode, 0) << "the program did not end the orderly way";
  EXPECT_TRUE(
      WaitUntil([&] { return running.reader->Output().find(kZeroed) != std::string::npos; }, 10s))
      << "the block was not zeroed: " << running.reader->Output();
}

}  // namespace installer
