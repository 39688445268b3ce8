#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Variant.h"
#include "platform/DevicePort.h"

// Desktop notices: why the box is not connected, told once per distinct problem, with what to
// do. The decision runs on the user-interface thread's refresh tick over the reader worker's
// last problem (RuntimeState::deviceProblem) and whether the desktop has a tray.

enum class DesktopNotice {
  kNone,
  kNoPermission,  // a box is attached, but this user may not open it: name the set-up command
  kBusy,          // a box is attached, but another program holds it
  kUnanswered,    // a box is attached, but does not answer
  kNoTray,        // the desktop has no notification area, so the icon cannot be seen
};

// A problem counts once it has stood this long: longer than one retry of the supervisor, so a
// box whose node appears a moment before its permissions do (every plug-in) is not reported.
inline constexpr std::uint32_t kNoticeSettleMs = 5000;
// The tray may come up after the program at login; a missing tray is told after this long.
inline constexpr std::uint32_t kTrayNoticeSettleMs = 10000;

// What the notices have seen and told. Starts as "nothing seen".
struct DesktopNoticeState {
  bool started = false;
  DeviceProblem lastProblem = DeviceProblem::kNone;
  std::uint32_t problemSince = 0;
  // The problem that has stood last (told, if it is one worth telling).
  DeviceProblem settledProblem = DeviceProblem::kNone;
  bool trayMissing = false;
  std::uint32_t trayMissingSince = 0;
  bool trayNoticeShown = false;
};

// One tick: the notice to show now, if any (at most one per tick). A device problem is told
// when it has stood for kNoticeSettleMs and differs from the one that stood before; it is not
// told again until the problem changes (a connection or an unplug in between counts as a
// change). The missing tray is told once per run. `tick` is the millisecond tick count; it may
// wrap.
DesktopNotice NextDesktopNotice(DesktopNoticeState& state, DeviceProblem problem,
                                bool trayAvailable, std::uint32_t tick);

// Whether to ask the desktop again if it has a tray (the answer can cost a round trip to the
// X server or the session bus), `lastAsked` being the tick of the last answer. Often while the
// tray is missing and the missing-tray notice may still be due, so that a tray that comes up
// is seen at once; rarely while a tray is there, only to see it vanish; never once that
// notice has been told (a device notice asks afresh before it is shown). No `lastAsked`: the
// platform follows the tray's coming and going itself and tells each change, so no question
// is ever due.
inline constexpr std::uint32_t kTrayAskMissingMs = 1000;
inline constexpr std::uint32_t kTrayAskPresentMs = 5000;
bool TrayQuestionDue(const DesktopNoticeState& state, std::optional<std::uint32_t> lastAsked,
                     std::uint32_t tick);

// How many milliseconds from `tick` until time alone can change what NextDesktopNotice or
// TrayQuestionDue answer (a problem that settles, the missing tray's notice, the next tray
// question), with the device problem as the state saw it last; 0 when something is due now or
// the notices have not started; nothing when time alone changes nothing any more. For a refresh
// that sleeps until it has work.
std::optional<std::uint32_t> MsUntilNoticeDue(const DesktopNoticeState& state,
                                              std::optional<std::uint32_t> lastAsked,
                                              std::uint32_t tick);

struct DesktopNoticeText {
  std::u16string title;
  std::u16string body;
  std::u16string icon;  // the product's theme icon name
};
// A notice of the product: its display name as the title, `body`, and its icon.
DesktopNoticeText ProductNotice(ProductVariant variant, std::u16string body);
// The notice's title (the product's display name), its text, which says what to do, and the
// product's icon.
DesktopNoticeText DesktopNoticeTextFor(DesktopNotice notice, ProductVariant variant);
