#pragma once

// The switch byte of a report: bit i (i = 0..kSwitchCount-1) is switch input i, 1 = on. The
// higher bits are passed on as the box sent them and mean nothing to the program.
inline constexpr int kSwitchCount = 5;
