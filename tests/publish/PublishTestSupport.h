#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/Process.h"

// The products' block names, and the block as the program leaves it at start and at exit.
inline const std::string kDravminoBlock = "DRAVEMINO-SHARED-MEMORY";
inline const std::string kKorvelanixBlock = "KORVELANIX-SHARED-MEMORY";
inline const std::string kInitialised = "00 00 FF FF FF FF FF FF";
inline const std::string kZero = "00 00 00 00 00 00 00 00";

// Runs the native switchbox-state --raw once on `name`; its last output line
// ("00 00 FF ...") or the error it printed.
std::string ReadBlockOnce(const std::string& name);
// Polls the block through switchbox-state until it reads `expected`; the last reading.
std::string WaitForBlock(const std::string& name, const std::string& expected,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The output lines of a child that start with "message=".
std::vector<std::string> MessageLines(const ChildProcess& child);
// Waits until the child has printed a line starting with `prefix`.
bool WaitForLine(const ChildProcess& child, const std::string& prefix,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Removes the named block, if any, before and after a test.
void RemoveBlock(const std::string& name);

// Options that run `program` with `args`.
ChildProcess::Options ProgramOptions(const std::string& program,
                                     std::vector<std::string> args = {});
