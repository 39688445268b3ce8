#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/DeviceLogState.h"
#include "platform/DebugOutput.h"
#include "platform/DevicePort.h"

// The device log: what the reader thread tells the user about the box, through DebugOutput.
//
// Every attempt to open the box may fail the same way as the one before: absent for a day,
// that is one attempt every 3 s. So each distinct failure is said once, with what to do, and
// again only after something else has been said; a connection and its end are said each time.
// The system's own texts of each failing call (DebugOutput::Write) go out only when every
// attempt is asked for. Its settings and memory live in the runtime record
// (app/DeviceLogState.h).

// What one attempt came to, as the reader sees it.
enum class DeviceEvent : std::uint8_t {
  kOpenFailed,    // the open failed; with the adapter's DeviceProblem
  kConnected,     // the open succeeded
  kDisconnected,  // the read loop ended
};

struct DeviceLogLine {
  LogPriority priority;
  std::u16string text;
};

// The decision: the line to write for `event` (or none), given what was said before, and what
// is said afterwards in `memory`. `detail` is the system text of the failing call, if any;
// `note` the adapter's own line on a failed open (DevicePort::OpenResult::note), which is
// written in place of the general line for the problem, so that a failure gets one line.
std::optional<DeviceLogLine> NextDeviceLogLine(DeviceLogMemory& memory,
                                               const DeviceLogSettings& settings, DeviceEvent event,
                                               DeviceProblem problem, std::u16string_view detail,
                                               std::u16string_view note = {});

// The every-attempt trace's text for an attempt that a device's arrival started (the retry's
// attempts have none).
inline constexpr std::string_view kArrivalStartText =
    "a device arrived; looking for the switch box now";

// One attempt's log: the DebugOutput that attempt's system texts are written to, which
// passes their system texts on as the mode says and keeps the last one for the lines.
class DeviceLog final : public DebugOutput {
 public:
  DeviceLog(DebugOutput& sink, const DeviceLogSettings& settings, DeviceLogMemory& memory)
      : m_sink(sink), m_settings(settings), m_memory(memory) {}

  void Write(std::u16string_view text) override;
  void WriteLine(LogPriority priority, std::u16string_view line) override;

  // The attempt was started by a device's arrival, not by the retry: in the every-attempt mode,
  // kArrivalStartText goes out as the system texts do, before the attempt's own.
  void TraceArrivalStart();

  // The attempt's outcome: writes its line, if any.
  void Record(DeviceEvent event, DeviceProblem problem = DeviceProblem::kNone,
              std::u16string_view note = {});

 private:
  DebugOutput& m_sink;
  const DeviceLogSettings& m_settings;
  DeviceLogMemory& m_memory;
  std::u16string m_lastText;
};
