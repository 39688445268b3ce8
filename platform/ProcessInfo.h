#pragma once

#include <string>

// Facts about the running process. Called on the user-interface thread; never blocks.
class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Full path of the running executable as UTF-16. Windows: GetModuleFileNameW into a
  // 260-unit buffer (a longer path comes back cut, as the system cuts it). Linux: the target
  // of /proc/self/exe, converted from UTF-8 (bytes that are not UTF-8 become U+FFFD).
  // Empty when the system gives no path.
  virtual std::u16string ModulePath() = 0;
};
