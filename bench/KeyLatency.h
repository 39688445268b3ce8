#pragma once

// Switches as keys: from a report of the emulated box to the key event of the program's
// virtual input device (an emulated /dev/uinput), beside the same report's way to the shared
// block, for Korvelanix with switch 1 mapped to Space.
#include <vector>

struct KeyLatency {
  std::vector<double> block;  // µs from the report to the block's switch byte
  std::vector<double> key;    // µs from the report to the key event
  bool complete = true;
};

// `reports` timed reports, each toggling switch 1, after 20 for warming up. Runs its own
// emulated bus; the program finds its settings in a folder of its own and has no display.
KeyLatency RunKeySeries(int reports);
