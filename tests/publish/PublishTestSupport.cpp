/*
 * Turns the output of child processes into values that a test can compare. The block is looked at
 * by running switchbox-state afresh each time, so a reading comes from another process. The waits
 * repeat such a look, or a scan of the whole output so far, until it matches or the time is up.
 */
#include "tests/publish/PublishTestSupport.h"

#include <unistd.h>

#include <sstream>

std::string ReadBlockOnce(const std::string& name) {
  ChildProcess reader(ProgramOptions(NativeBinDir() + "/switchbox-state", {"--raw", name}));
  if (!reader.WaitExit(std::chrono::seconds(10))) return "(switchbox-state did not end)";
  std::string output = reader.Output();
  while (!output.empty() && output.back() == '\n') output.pop_back();
  // Lines before the last are dropped: "note\n00 05" gives "00 05".
  const std::size_t lastLine = output.rfind('\n');
  return lastLine == std::string::npos ? output : output.substr(lastLine + 1);
}

std::string WaitForBlock(const std::string& name, const std::string& expected,
                         std::chrono::milliseconds timeout) {
  // Lives outside the lambda so that a timeout still returns the last reading, which the caller's
  // comparison can show.
  std::string last;
  WaitUntil(
      [&] {
        last = ReadBlockOnce(name);
        return last == expected;
      },
      timeout);
  return last;
}

std::vector<std::string> MessageLines(const ChildProcess& child) {
  std::vector<std::string> lines;
  std::istringstream output(child.Output());
  for (std::string line; std::getline(output, line);) {
    // Windows programs may end lines with \r\n; a \r left behind would break whole-line
    // comparisons.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("message=", 0) == 0) lines.push_back(line);
  }
  return lines;
}

bool WaitForLine(const ChildProcess& child, const std::string& prefix,
                 std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        std::istringstream output(child.Output());
        for (std::string line; std::getline(output, line);) {
          if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
      },
      timeout);
}

void RemoveBlock(const std::string& name) { unlink(SharedBlockFile(name).c_str()); }

ChildProcess::Options ProgramOptions(const std::string& program, std::vector<std::string> args) {
  ChildProcess::Options options;
  options.argv.push_back(program);
  for (std::string& arg : args) options.argv.push_back(std::move(arg));
  return options;
}
