#pragma once

#include <cstdint>
#include <string_view>

// How much a log line matters, with the values of syslog and the systemd journal.
enum class LogPriority : std::uint8_t {
  kError = 3,    // something the user must mend before it works
  kWarning = 4,  // something does not work yet; the program goes on and tries again
  kNotice = 5,   // a normal but significant change (the box is absent, it went away)
  kInfo = 6,     // the box connected
  kDebug = 7,    // the system's text of every attempt (only when asked for)
};

// Where the device side writes what happened to it.
// Called from the reader worker and, once, from start-up; never blocks for long; safe from
// any thread.
class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  // The system's text of one failing device call, or the device log's line that a device's
  // arrival started an attempt (kArrivalStartText): the trace of every attempt.
  // Windows: the debugger output (OutputDebugStringW), the text as it stands, adding nothing
  // before or after it. Linux: one line on stderr, after the program's name, at kDebug.
  virtual void Write(std::u16string_view text) = 0;
  // One line of the program's log, said for a person: what happened and what to do.
  // Linux: one line on stderr, after the program's name; when stderr is the systemd journal
  // the line starts with the journal's priority prefix ("<4>"). Windows keeps its debugger
  // output to the trace of every attempt (Write), so there this writes nothing.
  virtual void WriteLine(LogPriority priority, std::u16string_view line) {
    (void)priority;
    (void)line;
  }
};
