#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/system/LinuxSystem.h"
#include "platform/linux/system/RuntimeDirectory.h"
#include "platform/linux/system/TextConvert.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A private runtime directory, as a session would have it.
struct RuntimeDir {
  TempDir dir;
  ScopedEnv env{"XDG_RUNTIME_DIR", dir.Path()};
  RuntimeDir() { chmod(dir.Path().c_str(), 0700); }
};

// Whether another open file description holds the lock on `path`.
bool HeldElsewhere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// The claim of `name` made by a forked child, as its exit code: the child ends right after,
// so nothing it took is left behind.
InstanceLock::Claim ClaimInChild(const char16_t* name) {
  const pid_t pid = fork();
  if (pid == 0) {
    FlockInstanceLock lock;
    _exit(static_cast<int>(lock.ClaimName(name)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return static_cast<InstanceLock::Claim>(WEXITSTATUS(status));
}

// ---------------------------------------------------------------------------------------------

// The monotonic clock in milliseconds, cut to 32 bits as the tick count is.
std::uint32_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    now.tv_nsec / 1000000);
}

TEST(LinuxClock, CountsMonotonicMillisecondsCutTo32Bits) {
  LinuxClock clock;
  // Each reading lies between the monotonic clock read just before and just after it.
  // Unsigned differences, as the supervisor takes them: right across a wrap too.
  const auto bracketed = [&](std::uint32_t& reading) {
    const std::uint32_t before = MonotonicMs();
    reading = clock.TickCount();
    const std::uint32_t after = MonotonicMs();
    return static_cast<std::uint32_t>(reading - before) <= after - before;
  };
  std::uint32_t first = 0;
  bool allBracketed = bracketed(first);
  // And so it moves on with the monotonic clock: read until it has moved.
  std::uint32_t later = first;
  ASSERT_TRUE(WaitUntil(
      [&] {
        allBracketed = bracketed(later) && allBracketed;
        return later != first;
      },
      10s));
  EXPECT_TRUE(allBracketed);
  EXPECT_LT(later - first, 10000u);
}

struct ThreadProbe {
  std::atomic<bool> ran{false};
  pthread_t thread{};
  int detachState = -1;
};

// The entry runs on a thread of its own, joinable: Join returns once it has returned.
TEST(LinuxThreads, RunsTheEntryOnAJoinableThreadWithItsParameter) {
  LinuxThreads threads;
  ThreadProbe probe;
  std::unique_ptr<Threads::Thread> thread = threads.Start(
      [](void* param) {
        auto* p = static_cast<ThreadProbe*>(param);
        p->thread = pthread_self();
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
          pthread_attr_getdetachstate(&attributes, &p->detachState);
          pthread_attr_destroy(&attributes);
        }
        p->ran.store(true, std::memory_order_release);
      },
      &probe);
  ASSERT_NE(thread, nullptr);
  thread->Join();
  EXPECT_TRUE(probe.ran.load(std::memory_order_acquire));
  EXPECT_FALSE(pthread_equal(probe.thread, pthread_self()));
  EXPECT_EQ(probe.detachState, PTHREAD_CREATE_JOINABLE);
}

// A raise before the wait is kept for it, several count as one, and a wait without one ends
// after its time.
TEST(LinuxThreads, SignalKeepsOneRaiseAndTimesOut) {
  LinuxThreads threads;
  std::unique_ptr<Threads::Signal> signal = threads.MakeSignal();
  signal->Raise();
  signal->Raise();
  EXPECT_TRUE(signal->Wait(10'000));
  EXPECT_FALSE(signal->Wait(1));

  struct Raiser {
    Threads::Signal* signal;
  } raiser{signal.get()};
  std::unique_ptr<Threads::Thread> thread =
      threads.Start([](void* param) { static_cast<Raiser*>(param)->signal->Raise(); }, &raiser);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(signal->Wait(60'000)) << "a raise from another thread ends the wait";
  thread->Join();
}

// stderr of this process, redirected to a file for the scope of a test.
class CapturedStderr {
 public:
  CapturedStderr() {
    fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedStderr() {
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }
  std::string Text() const { return ReadFile(m_path); }

 private:
  TempDir m_dir;
  std::string m_path = m_dir.Path() + "/stderr";
  int m_saved = -1;
};

TEST(StderrDebugOutput, WritesOneUtf8LineAfterTheProgramName) {
  ScopedEnv noJournal("JOURNAL_STREAM", std::nullopt);
  CapturedStderr captured;
  StderrDebugOutput output(STDERR_FILENO, "korvelanix");
  EXPECT_FALSE(output.ToJournal());
  output.Write(u"デバイスが見つかりません。\r\n");
  output.Write(u"");
  const std::u16string lone = {u'x', char16_t(0xD800)};
  output.WriteLine(LogPriority::kWarning, lone);
  // A line break inside a text never starts a line of its own.
  output.WriteLine(LogPriority::kInfo, u"two\nlines");
  EXPECT_EQ(captured.Text(),
            "korvelanix: " + Utf16ToUtf8(u"デバイスが見つかりません。") +
                "\nkorvelanix: \nkorvelanix: x\xEF\xBF\xBD\nkorvelanix: two lines\n");
}

TEST(StderrDebugOutput, NamesTheProgramAsStarted) {
  ScopedEnv noJournal("JOURNAL_STREAM", std::nullopt);
  CapturedStderr captured;
  StderrDebugOutput output;
  output.WriteLine(LogPriority::kInfo, u"line");
  EXPECT_EQ(captured.Text(), std::string(program_invocation_short_name) + ": line\n");
}

// The journal's priority prefixes go only to the stream that JOURNAL_STREAM names.
struct JournalCase {
  const char* name;
  bool sameFile;       // JOURNAL_STREAM names stderr's device and inode
  const char* suffix;  // appended to "<device>:<inode>"
  bool prefixed;
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class StderrJournal : public ::testing::TestWithParam<JournalCase> {};

TEST_P(StderrJournal, PrefixesThePriorityOnlyForTheJournalsStream) {
  const JournalCase& c = GetParam();
  CapturedStderr captured;
  struct stat info {};
  ASSERT_EQ(fstat(STDERR_FILENO, &info), 0);
  const unsigned long long inode = c.sameFile ? info.st_ino : info.st_ino + 1;
  ScopedEnv journal("JOURNAL_STREAM",
                    std::to_string(info.st_dev) + ":" + std::to_string(inode) + c.suffix);
  StderrDebugOutput output(STDERR_FILENO, "dravmino");
  EXPECT_EQ(output.ToJournal(), c.prefixed);
  output.WriteLine(LogPriority::kError, u"e");
  output.WriteLine(LogPriority::kWarning, u"w");
  output.WriteLine(LogPriority::kNotice, u"n");
  output.WriteLine(LogPriority::kInfo, u"i");
  output.Write(u"d");
  EXPECT_EQ(captured.Text(),
            c.prefixed
                ? "<3>dravmino: e\n<4>dravmino: w\n<5>dravmino: n\n<6>dravmino: i\n<7>dravmino: d\n"
                : "dravmino: e\ndravmino: w\ndravmino: n\ndravmino: i\ndravmino: d\n");
}

INSTANTIATE_TEST_SUITE_P(Streams, StderrJournal,
                         ::testing::Values(JournalCase{"Journal", true, "", true},
                                           JournalCase{"AnotherFile", false, "", false},
                                           JournalCase{"TrailingText", true, ":x", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StderrDebugOutput, KeepsLinesFromSeveralThreadsWhole) {
  ScopedEnv noJournal("JOURNAL_STREAM", std::nullopt);
  StderrDebugOutput output(STDERR_FILENO, "p");
  CapturedStderr captured;
  const std::u16string lines[] = {std::u16string(3000, u'a'), std::u16string(3000, u'ポ'),
                                  std::u16string(5000, u'c'), std::u16string(100, u'd')};
  std::vector<std::thread> threads;
  for (const auto& line : lines) {
    threads.emplace_back([&output, &line] {
      for (int i = 0; i < 50; ++i) output.Write(line);
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> allowed;
  for (const auto& line : lines) allowed.insert("p: " + Utf16ToUtf8(line));
  const std::string text = captured.Text();
  std::size_t count = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line has no newline";
    EXPECT_TRUE(allowed.count(text.substr(start, end - start))) << "a line was mixed or cut";
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 4u * 50u);
}

TEST(LinuxProcessInfo, GivesTheWholeExecutablePath) {
  LinuxProcessInfo info;
  EXPECT_EQ(info.ModulePath(), Utf8ToUtf16(fs::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(info.ModulePath()[0], u'/');
}

// ---------------------------------------------------------------------------------------------

TEST(FlockInstanceLock, ClaimsANameOnceUntilTheHolderEnds) {
  RuntimeDir runtime;
  const std::string file = runtime.dir.Path() + "/KSW_TEST_Mutex.lock";

  // A child holds the name only while it lives.
  EXPECT_EQ(ClaimInChild(u"KSW_TEST_Mutex"), InstanceLock::Claim::kClaimed);
  EXPECT_FALSE(HeldElsewhere(file));

  FlockInstanceLock lock;
  ASSERT_EQ(lock.ClaimName(u"KSW_TEST_Mutex"), InstanceLock::Claim::kClaimed);
  EXPECT_TRUE(HeldElsewhere(file));
  EXPECT_EQ(ClaimInChild(u"KSW_TEST_Mutex"), InstanceLock::Claim::kAlreadyClaimed);
  // Another claim in the same process is another instance as well.
  EXPECT_EQ(lock.ClaimName(u"KSW_TEST_Mutex"), InstanceLock::Claim::kAlreadyClaimed);
  // Other names are independent.
  EXPECT_EQ(ClaimInChild(u"KSW_OTHER_Mutex"), InstanceLock::Claim::kClaimed);

  struct stat info {};
  ASSERT_EQ(lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
}

TEST(FlockInstanceLock, KeepsTheLockFileOutOfProgramsItStarts) {
  RuntimeDir runtime;
  const std::string file = runtime.dir.Path() + "/KSW_EXEC_Mutex.lock";
  FlockInstanceLock lock;
  ASSERT_EQ(lock.ClaimName(u"KSW_EXEC_Mutex"), InstanceLock::Claim::kClaimed);

  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != file) continue;
    found = true;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(found);
}

// Which folders are unfit, and the reason's words, are RuntimeDirectory's (its table test); the
// lock adds its failure and its line around the reason.
TEST(FlockInstanceLock, RefusesAnUnfitRuntimeDirectoryWithOneLine) {
  RuntimeDir runtime;
  chmod(runtime.dir.Path().c_str(), 0770);
  FakeDebugOutput log;
  FlockInstanceLock lock(&log);
  EXPECT_EQ(lock.ClaimName(u"KSW_TEST_Mutex"), InstanceLock::Claim::kFailed);
  EXPECT_TRUE(fs::is_empty(runtime.dir.Path()));
  // One line: what failed and what to do.
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LogPriority::kWarning);
  EXPECT_EQ(lines[0].text.rfind("the single-instance lock cannot be taken: ", 0), 0u);
  EXPECT_NE(lines[0].text.find("chmod 700 " + runtime.dir.Path()), std::string::npos)
      << lines[0].text;
}

TEST(FlockInstanceLock, NeverFollowsALinkPlantedAsTheLockFile) {
  RuntimeDir runtime;
  TempDir elsewhere;
  const std::string target = elsewhere.Path() + "/target";
  WriteFile(target, "keep");
  fs::create_symlink(target, runtime.dir.Path() + "/KSW_TEST_Mutex.lock");

  FakeDebugOutput log;
  FlockInstanceLock lock(&log);
  EXPECT_EQ(lock.ClaimName(u"KSW_TEST_Mutex"), InstanceLock::Claim::kFailed);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].text.find("KSW_TEST_Mutex.lock is a link; remove it"), std::string::npos)
      << log.Lines()[0].text;
  EXPECT_EQ(ReadFile(target), "keep");
  EXPECT_FALSE(HeldElsewhere(target));
}

TEST(FlockInstanceLock, RefusesNamesThatAreNoPlainFileName) {
  RuntimeDir runtime;
  FlockInstanceLock lock;
  for (const char16_t* name : {u"", u".", u"..", u"../KSW_Mutex", u"a/b"}) {
    EXPECT_EQ(lock.ClaimName(name), InstanceLock::Claim::kFailed) << Utf8(name);
  }
  EXPECT_EQ(lock.ClaimName(nullptr), InstanceLock::Claim::kFailed);
  EXPECT_TRUE(fs::is_empty(runtime.dir.Path()));
}

// The fallback folder's own rules are RuntimeDirectory's (its table test); the lock is taken
// there.
TEST(FlockInstanceLock, WithoutRuntimeDirectoryLocksInTheFallbackFolder) {
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string dir = FlockInstanceLock::RuntimeDirectory();
  EXPECT_EQ(dir, ::RuntimeDirectory::SelectedPath());
  // A name of this test alone, so that a program running in the developer's session is
  // never disturbed.
  const std::string name = "KSW_TEST_" + std::to_string(getpid()) + "_Mutex";
  const std::u16string wideName = Utf8ToUtf16(name);
  const std::string file = dir + "/" + name + ".lock";

  FlockInstanceLock lock;
  ASSERT_EQ(lock.ClaimName(wideName.c_str()), InstanceLock::Claim::kClaimed);
  EXPECT_EQ(ClaimInChild(wideName.c_str()), InstanceLock::Claim::kAlreadyClaimed);
  EXPECT_TRUE(HeldElsewhere(file));
  unlink(file.c_str());
}

}  // namespace
