// The real program's log on stderr: the program's name on every line, the journal's priority
// prefixes when stderr is the journal's stream, and with --verbose every attempt's system text
// beside the change lines, which still come once per distinct failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/publish/PublishTestSupport.h"

namespace {

std::vector<std::string> OutputLines(const ChildProcess& child) {
  std::vector<std::string> lines;
  std::istringstream output(child.Output());
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return lines;
}

// One line of the program's log: its journal priority (0 when it has none) and the rest.
struct LogLine {
  int priority = 0;
  std::string text;
};

LogLine Parse(const std::string& line) {
  if (line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>') {
    return {line[1] - '0', line.substr(3)};
  }
  return {0, line};
}

// The program started through a shell that points JOURNAL_STREAM at the program's stderr (as
// systemd does for a service or a desktop's user unit), or not.
ChildProcess::Options ProgramUnderShell(bool journal, std::vector<std::string> args) {
  std::string command =
      journal ? "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec" : "exec";
  command += " \"$0\"";
  for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  ChildProcess::Options options;
  options.argv = {"/bin/sh", "-c", command, NativeBinDir() + "/korvelanix.exe"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM"};
  return options;
}

class ProgramLog : public ::testing::TestWithParam<bool> {};

// No box is attached here: every attempt fails the same way. With --verbose each attempt
// writes the same system text; once one of them has come twice, the second attempt is over,
// and its failure has not been said again.
TEST_P(ProgramLog, VerboseWritesEveryAttemptAndTheFailureOnce) {
  const bool journal = GetParam();
  const std::string name = "korvelanix.exe: ";
  const std::string failure = name + "switch box ";
  RemoveBlock("KORVELANIX-SHARED-MEMORY");
  ChildProcess program(ProgramUnderShell(journal, {"--verbose"}));
  // The program's lines that came more than once: the attempts' system texts.
  const auto repeated = [&] {
    std::vector<LogLine> seen;
    std::vector<LogLine> again;
    for (const std::string& line : OutputLines(program)) {
      const LogLine parsed = Parse(line);
      if (parsed.text.rfind(name, 0) != 0) continue;
      for (const LogLine& earlier : seen) {
        if (earlier.text == parsed.text) again.push_back(parsed);
      }
      seen.push_back(parsed);
    }
    return again;
  };
  ASSERT_TRUE(WaitUntil([&] { return !repeated().empty(); }, std::chrono::seconds(15)))
      << program.Output();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(std::chrono::seconds(10)), 0);

  std::vector<LogLine> failures;
  for (const std::string& line : OutputLines(program)) {
    const LogLine parsed = Parse(line);
    if (parsed.text.rfind(failure, 0) == 0) failures.push_back(parsed);
    // Only the journal's stream gets the priority prefixes.
    if (!journal) {
      EXPECT_EQ(parsed.priority, 0) << line;
    }
  }
  ASSERT_EQ(failures.size(), 1u) << program.Output();
  for (const LogLine& text : repeated()) {
    EXPECT_NE(text.text.rfind(failure, 0), 0u) << text.text;
  }
  if (journal) {
    // Absent (notice) or not openable for another reason (warning); the texts at debug.
    EXPECT_TRUE(failures[0].priority == 4 || failures[0].priority == 5) << failures[0].priority;
    for (const LogLine& text : repeated()) EXPECT_EQ(text.priority, 7) << text.text;
  }
  RemoveBlock("KORVELANIX-SHARED-MEMORY");
}

INSTANTIATE_TEST_SUITE_P(Streams, ProgramLog, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Journal" : "Terminal"; });

// A runtime folder that others can write to holds neither the lock nor the block: the program
// says so in one line each, with the fix, and runs on as a first instance.
TEST(ProgramLogLines, AnOpenRuntimeFolderIsSaidWithItsFix) {
  TempDir runtime;
  ASSERT_EQ(chmod(runtime.Path().c_str(), 0777), 0);
  ChildProcess::Options options = ProgramUnderShell(false, {});
  options.env = {{"XDG_RUNTIME_DIR", runtime.Path()}};
  ChildProcess program(options);
  const std::string fix = "make it private: chmod 700 " + runtime.Path();
  const std::string lock = "korvelanix.exe: the single-instance lock cannot be taken: ";
  const std::string block = "korvelanix.exe: the shared switch-state block cannot be made: ";
  const auto count = [&](const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& line : OutputLines(program)) {
      if (line.rfind(prefix, 0) == 0 && line.find(fix) != std::string::npos) ++n;
    }
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return count(block) >= 1; }, std::chrono::seconds(15)))
      << program.Output();
  EXPECT_EQ(count(lock), 1u) << program.Output();
  EXPECT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(std::chrono::seconds(10)), 0);
  // Nothing was made in a folder that others could have tampered with.
  EXPECT_TRUE(std::filesystem::is_empty(runtime.Path()));
}

}  // namespace
