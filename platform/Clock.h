#pragma once

#include <cstdint>

// The system's millisecond tick count, as an unsigned 32-bit value that wraps to 0.
// Called on any thread (the connection supervisor's, the switches as keys' on the reader
// worker's); never blocks.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t TickCount() = 0;
};
