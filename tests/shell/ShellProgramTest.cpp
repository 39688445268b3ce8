// The Linux program as a user starts it: single instance per product, side by side, after a
// crash, under other names, and its end on a termination signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/system/RuntimeDirectory.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKorvelanixLock = "KORVELANIX_EXE_Mutex.lock";
constexpr const char* kDravminoLock = "DRAVMINO_EXE_Mutex.lock";

std::string Program(const std::string& name) { return NativeBinDir() + "/" + name; }

// Whether a running process holds the lock on `path`.
bool LockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// The blocks' files in the program's runtime folder.
constexpr const char* kKorvelanixBlock = "KORVELANIX-SHARED-MEMORY";
constexpr const char* kDravminoBlock = "DRAVEMINO-SHARED-MEMORY";

// Whether the product's block holds what a reader worker writes at its start (six FF bytes
// after the two state bytes; a teardown leaves zeros): the program is past its start-up and
// its refresh ticks run the device side.
bool BlockInitialised(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char bytes[8] = {};
  const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  close(fd);
  if (n != sizeof bytes) return false;
  for (int i = 2; i < 8; ++i) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

// Each test has a runtime directory of its own, so that it never meets a program running in
// the developer's session, and no display unless it asks for one.
class ShellProgram : public ::testing::Test {
 protected:
  ShellProgram() { chmod(m_runtime.Path().c_str(), 0700); }

  std::string LockPath(const char* file) const { return m_runtime.Path() + "/" + file; }

  std::unique_ptr<ChildProcess> Start(const std::string& program,
                                      std::vector<std::string> args = {}, bool display = false) {
    ChildProcess::Options options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}};
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    if (!display) options.unsetEnv.push_back("DISPLAY");
    return std::make_unique<ChildProcess>(options);
  }

  // Starts the program and waits until it holds the lock in `lockFile`.
  std::unique_ptr<ChildProcess> StartResident(const std::string& program, const char* lockFile) {
    auto child = Start(program);
    EXPECT_TRUE(WaitUntil([&] { return LockHeld(LockPath(lockFile)) || !child->Running(); }, 10s));
    EXPECT_TRUE(child->Running()) << child->Output();
    EXPECT_TRUE(LockHeld(LockPath(lockFile)));
    return child;
  }

  TempDir m_runtime;
  TempDir m_scratch;
};

TEST_F(ShellProgram, SecondInstanceOfTheSameProductEndsAtOnceAndSilently) {
  for (const auto& [name, lockFile] :
       {std::pair{"korvelanix.exe", kKorvelanixLock}, std::pair{"dravmino.exe", kDravminoLock}}) {
    SCOPED_TRACE(name);
    auto first = StartResident(Program(name), lockFile);

    auto second = Start(Program(name));
    EXPECT_EQ(second->WaitExit(10s), 0);
    EXPECT_EQ(second->Output(), "");

    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(LockHeld(LockPath(lockFile)));
  }
}

TEST_F(ShellProgram, DravminoAndKorvelanixRunSideBySide) {
  auto korvelanix = StartResident(Program("korvelanix.exe"), kKorvelanixLock);
  auto dravmino = StartResident(Program("dravmino.exe"), kDravminoLock);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return BlockInitialised(LockPath(kKorvelanixBlock)) &&
               BlockInitialised(LockPath(kDravminoBlock));
      },
      10s));
  EXPECT_TRUE(korvelanix->Running());
  EXPECT_TRUE(dravmino->Running());
}

TEST_F(ShellProgram, NextStartSucceedsAfterTheFirstWasKilled) {
  auto first = StartResident(Program("korvelanix.exe"), kKorvelanixLock);
  first->Signal(SIGKILL);
  EXPECT_EQ(first->WaitExit(10s), 128 + SIGKILL);
  EXPECT_FALSE(LockHeld(LockPath(kKorvelanixLock)));

  auto next = StartResident(Program("korvelanix.exe"), kKorvelanixLock);
  EXPECT_TRUE(next->Running());
}

TEST_F(ShellProgram, CopyUnderANameWithoutATokenEndsAtOnceAndLeavesNoLock) {
  const char* names[] = {"switch.exe",
                         "KORVEL~1.EXE",
                         "DRAVMINO (2).EXE",
                         "DRAVMINO2.EXE",
                         "ＫＯＲＶＥＬＡＮＩＸ.ＥＸＥ",
                         "korvelanix"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string copy = m_scratch.Path() + "/" + name;
    CopyFile(Program("korvelanix.exe"), copy);
    auto child = Start(copy);
    // One line says why it ends (tests/cli checks its words); nothing is claimed.
    EXPECT_EQ(child->WaitExit(10s), 1);
    EXPECT_NE(child->Output().find("names no product"), std::string::npos) << child->Output();
    EXPECT_TRUE(fs::is_empty(m_runtime.Path()));
  }
}

TEST_F(ShellProgram, ThePathAnywhereNamesTheProduct) {
  struct Case {
    std::string relativePath;
    const char* lockFile;
  };
  const Case cases[] = {
      {"KORVELANIX.EXE.d/x", kKorvelanixLock},
      {"KORVELANIX.EXE.d/dravmino.exe", kDravminoLock},
      {"Old_Korvelanix.Exe", kKorvelanixLock},
      // Bytes that are no UTF-8 in a directory name, and a path far past 260 characters.
      {"\xff\xfe/DRAVMINO.EXE", kDravminoLock},
      {std::string(200, 'a') + "/" + std::string(200, 'b') + "/korvelanix.exe", kKorvelanixLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relativePath);
    const std::string copy = m_scratch.Path() + "/" + c.relativePath;
    fs::create_directories(fs::path(copy).parent_path());
    CopyFile(Program("korvelanix.exe"), copy);
    auto child = StartResident(copy, c.lockFile);
    child->Signal(SIGTERM);
    EXPECT_EQ(child->WaitExit(10s), 0);
    EXPECT_EQ(fs::directory_iterator(m_runtime.Path())->path().filename(), c.lockFile)
        << "only the selected product's lock";
    fs::remove(LockPath(c.lockFile));
  }
}

TEST_F(ShellProgram, TheCommandLineIsReadBeforeTheLockAndNeverByQt) {
  // The Linux program reads its own options (tests/cli has them all); anything else ends it
  // with one line before the lock is taken, and Qt never sees "-platform".
  auto child = Start(Program("korvelanix.exe"), {"--help", "-platform", "nothing", "/quit"});
  EXPECT_EQ(child->WaitExit(10s), 2);
  EXPECT_EQ(child->Output(), "korvelanix.exe: unknown option '-platform' (see --help)\n");
  EXPECT_FALSE(LockHeld(LockPath(kKorvelanixLock)));
}

// Reads the product's block (a file in the program's runtime folder) when the program has left
// one behind; it must be all zero then.
void ExpectNoLiveBlock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // released altogether
  unsigned char bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  close(fd);
  if (n <= 0) return;
  for (ssize_t i = 0; i < n; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i << " of " << path;
}

TEST_F(ShellProgram, TerminationSignalsEndTheProgramLikeTheExitCommand) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    auto child = StartResident(Program("korvelanix.exe"), kKorvelanixLock);
    // The device side has started: the teardown has a block to zero.
    EXPECT_TRUE(WaitUntil([&] { return BlockInitialised(LockPath(kKorvelanixBlock)); }, 10s));
    child->Signal(signal);
    EXPECT_EQ(child->WaitExit(10s), 0) << child->Output();
    EXPECT_FALSE(LockHeld(LockPath(kKorvelanixLock)));
    ExpectNoLiveBlock(LockPath(kKorvelanixBlock));
  }
}

TEST_F(ShellProgram, WithoutDisplaySaysSoOnceAndRuns) {
  auto child = StartResident(Program("dravmino.exe"), kDravminoLock);
  // Running on: its ticks start the device side, and still no second notice.
  EXPECT_TRUE(WaitUntil([&] { return BlockInitialised(LockPath(kDravminoBlock)); }, 10s));
  child->Signal(SIGTERM);
  EXPECT_EQ(child->WaitExit(10s), 0);
  const std::string output = child->Output();
  const std::string notice = "no display is available";
  ASSERT_NE(output.find(notice), std::string::npos) << output;
  EXPECT_EQ(output.find(notice, output.find(notice) + 1), std::string::npos) << output;
}

// A display that does not answer is no display: the program runs on instead of failing.
TEST_F(ShellProgram, WithADisplayThatDoesNotAnswerRunsWithoutWindow) {
  ChildProcess::Options options;
  options.argv = {Program("korvelanix.exe")};
  options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}, {"DISPLAY", ":4095"}};
  options.unsetEnv = {"WAYLAND_DISPLAY"};
  ChildProcess child(options);
  ASSERT_TRUE(WaitUntil([&] { return LockHeld(LockPath(kKorvelanixLock)); }, 10s))
      << child.Output();
  EXPECT_TRUE(WaitUntil([&] { return BlockInitialised(LockPath(kKorvelanixBlock)); }, 10s));
  EXPECT_TRUE(child.Running()) << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitExit(10s), 0);
  EXPECT_NE(child.Output().find("no display is available"), std::string::npos) << child.Output();
}

TEST_F(ShellProgram, WithDisplayRunsTheWidgetApplication) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display to run on";
  auto child = Start(Program("korvelanix.exe"), {}, /*display=*/true);
  ASSERT_TRUE(WaitUntil([&] { return LockHeld(LockPath(kKorvelanixLock)); }, 10s))
      << child->Output();
  EXPECT_TRUE(WaitUntil([&] { return BlockInitialised(LockPath(kKorvelanixBlock)); }, 10s));
  EXPECT_TRUE(child->Running()) << child->Output();
  child->Signal(SIGTERM);
  EXPECT_EQ(child->WaitExit(10s), 0);
  EXPECT_EQ(child->Output().find("no display is available"), std::string::npos);
}

// The private runtime directory of the session's own making, when the environment names none.
TEST_F(ShellProgram, WithoutRuntimeDirectoryTheLockStillHolds) {
  const std::string fallback = [] {
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    return RuntimeDirectory::SelectedPath();
  }();
  if (LockHeld(fallback + "/" + kDravminoLock)) {
    GTEST_SKIP() << "a Dravmino of this user's session runs already";
  }
  ChildProcess::Options options;
  options.argv = {Program("dravmino.exe")};
  options.unsetEnv = {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"};
  ChildProcess first(options);
  ASSERT_TRUE(WaitUntil([&] { return LockHeld(fallback + "/" + kDravminoLock); }, 10s))
      << first.Output();
  ChildProcess second(options);
  EXPECT_EQ(second.WaitExit(10s), 0);
  EXPECT_EQ(second.Output(), "");
  EXPECT_TRUE(first.Running());
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(10s), 0);
}

}  // namespace
