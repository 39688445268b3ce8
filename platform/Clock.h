#pragma once

#include <cstdint>

// The system's millisecond tick count, as an unsigned 32-bit value that wraps to 0.
// Called on the user-interface thread by the connection supervisor; never blocks.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t TickCount() = 0;
};
