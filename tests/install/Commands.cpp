/*
 * Runs commands found through PATH, capturing exit code and output, and reads the main group of a
 * desktop file.
 */
#include "tests/install/Commands.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/Process.h"

std::string Which(const std::string& name) {
  // A name with a slash is already a path and skips the search; a name found nowhere also comes
  // back unchanged.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

CommandResult RunCommand(std::vector<std::string> argv,
                         std::vector<std::pair<std::string, std::string>> env,
                         std::vector<std::string> unsetEnv, std::chrono::milliseconds timeout) {
  ChildProcess::Options options;
  // Needs a non-empty argv; the search uses this process's PATH, not the one in env.
  argv[0] = Which(argv[0]);
  options.argv = std::move(argv);
  options.env = std::move(env);
  options.unsetEnv = std::move(unsetEnv);
  ChildProcess child(options);
  CommandResult result;
  // -1 stands for no exit status from the wait.
  result.exitCode = child.WaitExit(timeout).value_or(-1);
  result.output = child.Output();
  return result;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::map<std::string, std::string> DesktopKeys(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::istringstream in(ReadFile(path));
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      // Any other header ends the group, so keys of "[Desktop Action x]" are skipped.
      inGroup = line == "[Desktop Entry]";
    } else if (inGroup && line.find('=') != std::string::npos) {
      // Splits at the first '=': "Exec=a --b=c" gives "Exec" and "a --b=c"; a repeated key keeps
      // its last value.
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return keys;
}
