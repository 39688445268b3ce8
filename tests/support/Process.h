#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A child process for end-to-end tests: started with extra environment variables, its
// standard output and error captured to files, ended by the test or by the destructor.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;                         // argv[0] is the program path
    std::vector<std::pair<std::string, std::string>> env;  // set (or override) these
    std::vector<std::string> unsetEnv;                     // and remove these
    std::string workingDirectory;                          // empty: inherit
    std::string outputPath;                                // empty: a temporary file
  };

  explicit ChildProcess(Options options);
  ~ChildProcess();  // SIGKILLs and reaps the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  bool Running();
  // Waits for the exit; the exit code (or 128 + signal), or nothing on time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Signal(int signal);
  // Everything the child wrote to stdout and stderr so far.
  std::string Output() const;
  const std::string& OutputPath() const { return m_outputPath; }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_exitCode;
  std::string m_outputPath;
};

// One thread of another process stopped as a debugger stops it (PTRACE_SEIZE, then
// PTRACE_INTERRUPT, and the wait for its stop), while the process's other threads run on; it
// goes on again when the object goes (PTRACE_DETACH). The main thread's id is the process's.
// The calls all come from the thread that made the object, as ptrace requires.
class StoppedThread {
 public:
  explicit StoppedThread(pid_t tid);
  ~StoppedThread();
  StoppedThread(const StoppedThread&) = delete;
  StoppedThread& operator=(const StoppedThread&) = delete;
  // Whether the thread was stopped; `Why` says what failed when not.
  bool Stopped() const { return m_stopped; }
  const std::string& Why() const { return m_why; }

 private:
  pid_t m_tid;
  bool m_seized = false;
  bool m_stopped = false;
  std::string m_why;
};

// A process's resident memory (VmRSS) in kB, or -1.
long RssKb(pid_t pid);

// Polls `condition` every 20 ms until it holds or `timeout` passes; the last result.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// A fresh temporary directory, removed with its contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Sets (or, with nothing, removes) an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// The file of the named shared switch-state block of a program started with this process's
// environment: in its runtime folder (platform/linux/system/RuntimeDirectory.h).
std::string SharedBlockFile(const std::string& name);
// The lines of a program's output, and those from the line `from` on (0-based) that hold none
// of `except`: what the program said after a point the test marked by the count of lines then.
std::vector<std::string> TextLines(const std::string& text);
std::vector<std::string> TextLinesFrom(const std::string& text, std::size_t from,
                                       const std::vector<std::string>& except = {});
// The 8 bytes of the block file at `path`, read once; nothing when it is missing or shorter.
std::optional<std::array<std::uint8_t, 8>> ReadBlockFile(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// Copies a file and keeps its mode bits (for copies of the program under other names).
void CopyFile(const std::string& from, const std::string& to);
// What a shell command (sh -c) writes on its standard output, whole; empty when it cannot run.
std::string RunText(const std::string& command);

// The folder of the native build's programs, and of the Windows x86_64 build's (empty when
// the tests were configured without it).
std::string NativeBinDir();
std::string WineBinDir();
// The 64-bit Wine loader (not on PATH on Debian); empty when Wine is not installed.
std::string Wine64Loader();

// Options that run a Windows program under the 64-bit Wine loader. The prefix (WINEPREFIX) and
// the display (DISPLAY) come from the environment, which the test script prepares; WINEDEBUG
// is set to `wineDebug` (e.g. "warn+seh" to see debugger output as
// `warn:seh:OutputDebugStringA "..."` lines in the child's output).
ChildProcess::Options WineOptions(const std::string& windowsProgram,
                                  std::vector<std::string> args = {},
                                  const std::string& wineDebug = "-all");
