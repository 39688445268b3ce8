/*
 * Turns the outcomes of connection attempts into log lines for the user and leaves out repeats of
 * the same failure. During an attempt, Write keeps the latest system text; Record then passes it
 * as the detail to NextDeviceLogLine, which compares the outcome with the memory, updates it and
 * builds the line. The memory is held by reference, so it outlives one DeviceLog and links one
 * attempt to the next.
 */
#include "device/DeviceLog.h"

#include "device/ReaderService.h"

namespace {

// Widens byte by byte, so it is right only for 7-bit text; UTF-8 beyond that would come out
// garbled.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

DeviceLogLine FailureLine(const DeviceLogSettings& settings, DeviceProblem problem,
                          std::u16string_view detail) {
  switch (problem) {
    case DeviceProblem::kNotFound:
      return {LogPriority::kNotice, u"switch box not found; plug it in (it is looked for every " +
                                        Ascii(RetryPeriodText()) + u")"};
    case DeviceProblem::kNoPermission: {
      std::u16string text = u"no permission to open the switch box; give this user access to it";
      if (settings.permissionHelp != nullptr) {
        text += u", see ";
        text += Ascii(settings.permissionHelp);
      }
      return {LogPriority::kError, text};
    }
    case DeviceProblem::kBusy:
      return {LogPriority::kWarning,
              u"switch box held by another program or driver; close that program (the box is "
              u"tried again every " +
                  Ascii(RetryPeriodText()) + u")"};
    case DeviceProblem::kUnanswered:
      return {LogPriority::kWarning,
              u"switch box does not answer; if it does not connect soon, unplug it and plug it "
              u"in again"};
    // NextDeviceLogLine has already turned kNone into kOther; both take the general line below.
    case DeviceProblem::kNone:
    case DeviceProblem::kOther:
      break;
  }
  // With the detail "X" this gives "switch box cannot be opened: X (it is tried again every 3 s)".
  std::u16string text = u"switch box cannot be opened";
  if (!detail.empty()) {
    text += u": ";
    text += detail;
  }
  text += u" (it is tried again every " + Ascii(RetryPeriodText()) + u")";
  return {LogPriority::kWarning, text};
}

// The system texts end with line breaks on some systems; a log line does not.
std::u16string_view Trimmed(std::u16string_view text) {
  // "Denied.\r\n" becomes "Denied."; a text of only breaks and spaces ends up empty and then
  // counts as absent.
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<DeviceLogLine> NextDeviceLogLine(DeviceLogMemory& memory,
                                               const DeviceLogSettings& settings, DeviceEvent event,
                                               DeviceProblem problem, std::u16string_view detail,
                                               std::u16string_view note) {
  using Said = DeviceLogMemory::Said;
  detail = Trimmed(detail);
  switch (event) {
    case DeviceEvent::kConnected:
      // Forgetting the last failure here lets the same failure be reported again after a
      // connection.
      memory = {Said::kConnected, DeviceProblem::kNone, {}, {}};
      return DeviceLogLine{LogPriority::kInfo, u"switch box connected"};
    case DeviceEvent::kDisconnected: {
      memory = {Said::kDisconnected, DeviceProblem::kNone, {}, {}};
      std::u16string text = u"switch box disconnected";
      if (!detail.empty()) {
        text += u" (";
        text += detail;
        text += u")";
      }
      return DeviceLogLine{LogPriority::kNotice, text};
    }
    case DeviceEvent::kOpenFailed:
      break;
  }
  // An adapter that names no problem for a failed open has failed in some other way.
  if (problem == DeviceProblem::kNone) problem = DeviceProblem::kOther;
  note = Trimmed(note);
  // Failures of no known kind are told apart by the system's text; the adapter's notes tell
  // apart failures of one kind (a program or a kernel driver holding the box).
  const bool same = memory.said == Said::kFailure && memory.problem == problem &&
                    (problem != DeviceProblem::kOther || memory.detail == detail) &&
                    memory.note == note;
  // Two kNotFound attempts in a row give one line; kNotFound, kBusy, kNotFound give three.
  if (same) return std::nullopt;
  // The texts are copied because `detail` views m_lastText, which Record clears afterwards.
  memory = {Said::kFailure, problem, std::u16string(detail), std::u16string(note)};
  DeviceLogLine line = FailureLine(settings, problem, detail);
  // Only the text is replaced; the priority chosen for the problem stays.
  if (!note.empty()) line.text = note;
  return line;
}

void DeviceLog::Write(std::u16string_view text) {
  // Kept in every mode, since Record needs it even when the text is not passed on.
  m_lastText.assign(text);
  if (m_settings.mode == DeviceLogMode::kEveryAttempt) m_sink.Write(text);
}

void DeviceLog::TraceArrivalStart() {
  // Goes straight to the sink: through Write it would become the detail of a later failure.
  if (m_settings.mode == DeviceLogMode::kEveryAttempt) m_sink.Write(Ascii(kArrivalStartText));
}

void DeviceLog::WriteLine(LogPriority priority, std::u16string_view line) {
  m_sink.WriteLine(priority, line);
}

void DeviceLog::Record(DeviceEvent event, DeviceProblem problem, std::u16string_view note) {
  if (auto line = NextDeviceLogLine(m_memory, m_settings, event, problem, m_lastText, note)) {
    m_sink.WriteLine(line->priority, line->text);
  }
  // Cleared even when no line was written, so a text from before kConnected cannot show up as the
  // reason for a later disconnection.
  m_lastText.clear();
}
