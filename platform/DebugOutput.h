#pragma once

#include <string_view>

// Where the device side writes the system's error texts.
// Windows: the debugger output (OutputDebugStringW). Linux: one line on stderr.
// Called from the reader worker; never blocks for long; safe from any thread.
class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  // Writes the text as it stands, adding nothing before or after it.
  virtual void Write(std::u16string_view text) = 0;
};
