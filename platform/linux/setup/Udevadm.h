#pragma once

#include <string>
#include <vector>

// Runs udevadm for the set-up command, which runs as root: by absolute path (/usr/bin/udevadm,
// else /bin/udevadm), never through PATH, with execve and an environment of its own (a fixed
// PATH and LC_ALL=C, nothing inherited), never through a shell. Blocks until it ends.

// The udevadm that would run: the first of the fixed paths that is an executable file; empty
// when there is none.
std::string UdevadmPath();

// Runs udevadm with `args` (without the program's name, "control", "--reload"); its exit
// status, -1 when it could not be run or ended by a signal.
int RunUdevadm(const std::vector<std::string>& args);
