#pragma once

// Idle cost: the program without a box beside a minimal Qt tray program (CPU time, wakeups,
// memory), and its memory with the window shown.
#include <optional>
#include <string>
#include <vector>

#include "bench/ProgramHarness.h"

namespace bench {

struct Idle {
  double cpuMs = 0;       // user + system over the window
  double endedCpuMs = 0;  // of which threads that ended in the window
  double wakeups = 0;     // context switches over the window (every thread, ended ones too)
  ProcessFigures memory;
  bool ok = true;
};

// The program and the minimal tray side by side (the machine's load falls on both alike), no
// box: after `settle` seconds of start-up, their usage over `window` seconds and their memory.
void MeasureIdle(double settle, double window, Idle& program, Idle& tray);

// Memory with the window shown: the program's --show, when it has one.
std::optional<ProcessFigures> ShownMemory(const std::vector<std::string>& argv, double settle);

// Whether this build's program has the --show option.
bool ProgramHasShowOption();

// The idle comparison alone, `rounds` times over the full window: its figures move with the
// machine more than the others, and a few rounds show by how much.
int RunIdleRounds(int rounds);

}  // namespace bench
