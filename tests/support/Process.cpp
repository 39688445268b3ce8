/*
 * Helpers for tests that start real programs and look at what they leave behind. A child process
 * is spawned with an edited environment and its output sent to a file, then polled until its exit
 * code is known; that stored code also ends further use of its pid. Scoped objects change an
 * environment variable, own a temporary directory or hold a thread stopped, and undo this when
 * destroyed. The remaining functions read, split and copy text and files, prepare a Wine command
 * line and read a process's memory use.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/linux/system/RuntimeDirectory.h"

extern char** environ;

namespace {

// Inherited entries named in unsetEnv or env are dropped first, then env is appended, so an
// override replaces the old value instead of standing beside it. A name in both lists ends up set.
std::vector<std::string> BuildEnvironment(const ChildProcess::Options& options) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& unset : options.unsetEnv) drop = drop || unset == name;
    for (const auto& [key, value] : options.env) drop = drop || key == name;
    if (!drop) result.push_back(entry);
  }
  for (const auto& [key, value] : options.env) result.push_back(key + "=" + value);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(Options options) {
  if (options.argv.empty()) throw std::invalid_argument("no program");
  m_outputPath = options.outputPath;
  if (m_outputPath.empty()) {
    // mkstemp fills in the X's and creates the file, so the name is taken before the child opens
    // it again by path.
    char pattern[] = "/tmp/ksw-child-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    m_outputPath = pattern;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added. The output is opened before the directory
  // change, so a relative outputPath is resolved against the parent's directory. O_APPEND keeps
  // what an existing file holds.
  posix_spawn_file_actions_addopen(&actions, 1, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  // Standard error shares standard output's open file, so both streams land in one file in the
  // order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }

  std::vector<std::string> env = BuildEnvironment(options);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must stay unchanged until posix_spawn
  // returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its own process group, so that Signal() reaches helpers it starts (wine, for one).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  const int rc = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + options.argv[0]);
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    // A negative pid addresses the whole process group, which has the child's pid as its number.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    WaitExit(std::chrono::seconds(10));
  }
}

// Reaps the child once it has ended and stores its code. Later calls answer from m_exitCode,
// because a reaped pid may be given to another process.
bool ChildProcess::Running() {
  if (m_exitCode) return false;
  int status = 0;
  const pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == m_pid) {
    // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    m_exitCode = -1;
  }
  return false;
}

// Empty when the child still runs at the time-out.
std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  WaitUntil([this] { return !Running(); }, timeout);
  return m_exitCode;
}

void ChildProcess::Signal(int signal) {
  if (Running()) kill(m_pid, signal);
}

std::string ChildProcess::Output() const { return ReadFile(m_outputPath); }

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
  // The old value is copied because setenv or unsetenv may invalidate the pointer getenv returned.
  if (const char* old = std::getenv(name)) m_old = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_old) {
    setenv(m_name, m_old->c_str(), 1);
  } else {
    unsetenv(m_name);
  }
}

std::string SharedBlockFile(const std::string& name) {
  return RuntimeDirectory::SelectedPath() + "/" + name;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Line numbers count from 0 before filtering: "a\nb\nc" with from 1 and except {"b"} gives {"c"}.
// An empty string in except matches every line.
std::vector<std::string> TextLinesFrom(const std::string& text, std::size_t from,
                                       const std::vector<std::string>& except) {
  std::vector<std::string> kept;
  const std::vector<std::string> lines = TextLines(text);
  for (std::size_t i = from; i < lines.size(); ++i) {
    bool excepted = false;
    for (const std::string& part : except)
      excepted = excepted || lines[i].find(part) != std::string::npos;
    if (!excepted) kept.push_back(lines[i]);
  }
  return kept;
}

std::optional<std::array<std::uint8_t, 8>> ReadBlockFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<std::uint8_t, 8> block;
  const ssize_t n = pread(fd, block.data(), block.size(), 0);
  close(fd);
  // A file shorter than 8 bytes gives nothing rather than a partly filled block.
  if (n != static_cast<ssize_t>(block.size())) return std::nullopt;
  return block;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/ksw-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::status(from).permissions());
}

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

std::string NativeBinDir() { return KSW_BIN_DIR; }
std::string WineBinDir() { return KSW_WINE_BIN_DIR; }

std::string Wine64Loader() {
  for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

ChildProcess::Options WineOptions(const std::string& windowsProgram, std::vector<std::string> args,
                                  const std::string& wineDebug) {
  ChildProcess::Options options;
  // Without a loader the first argument is empty, and ChildProcess then throws when it tries to
  // start it.
  options.argv = {Wine64Loader(), windowsProgram};
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.env = {{"WINEDEBUG", wineDebug}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  return options;
}

// Seizing attaches without stopping, so a separate interrupt and wait follow. On failure m_why
// names the step and m_stopped is not set.
StoppedThread::StoppedThread(pid_t tid) : m_tid(tid) {
  if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
    m_why = std::string("PTRACE_SEIZE: ") + std::strerror(errno);
    return;
  }
  // Set before the later steps, so the destructor detaches even if one of them fails.
  m_seized = true;
  if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
    m_why = std::string("PTRACE_INTERRUPT: ") + std::strerror(errno);
    return;
  }
  int status = 0;
  // __WALL is needed to wait for a thread that is not its group's leader.
  if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) {
    m_why = "the thread did not stop";
    return;
  }
  m_stopped = true;
}

StoppedThread::~StoppedThread() {
  if (m_seized) ptrace(PTRACE_DETACH, m_tid, nullptr, nullptr);
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The number follows the six characters of "VmRSS:"; stol skips the blanks and stops before
    // the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
