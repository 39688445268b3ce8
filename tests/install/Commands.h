#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What the installation tests run and read: commands by name, with their output, and the
// keys of a desktop entry.

struct CommandResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// A command's full path from PATH (the child is started without a PATH search).
std::string Which(const std::string& name);

// Runs `argv` (argv[0] found through PATH) to its end, with `env` set and `unsetEnv` removed;
// exit code -1 when it is still running after `timeout` (it is then killed).
CommandResult RunCommand(std::vector<std::string> argv,
                         std::vector<std::pair<std::string, std::string>> env = {},
                         std::vector<std::string> unsetEnv = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(240));

bool Contains(const std::string& text, const std::string& part);

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> DesktopKeys(const std::string& path);
