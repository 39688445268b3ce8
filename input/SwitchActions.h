#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/SwitchBits.h"
#include "platform/InputKeys.h"

// What a switch does, as the command line and the settings file write it
// (docs/command-line.md, "Switches as keys"): an item is SWITCH=ACTION or SWITCH=ACTION/MODE,
// and longSWITCH=ACTION gives the switch a second action on a long press.
//
//   ACTION  a key name ("space", "f5", "a"), a combination of modifiers and one key joined by
//           '+' ("ctrl+c", "ctrl+shift+s"; modifiers ctrl shift alt super), a mouse button
//           ("button1".."button3"), a pointer movement ("pointer-up", "pointer-down",
//           "pointer-left", "pointer-right") or a wheel step ("wheel-up", "wheel-down").
//   MODE    "hold" (the default: down while the switch is on), "pulse" (a press and its release
//           as the press counts, however long it is held) or "latch" (the first press presses,
//           the next one releases).
// Names, modes and modifiers are read in either letter case and written in lower case.

enum class ActionKind : std::uint8_t {
  kNone,     // the switch does nothing
  kKey,      // a key (with its modifiers) or a mouse button
  kPointer,  // moves the pointer
  kWheel,    // turns the wheel
};

// A pointer's or the wheel's way (the wheel only goes up or down).
enum class Direction : std::uint8_t { kUp, kDown, kLeft, kRight };

// Modifier bits of a combination, in the order they go down.
inline constexpr std::uint8_t kModifierCtrl = 1;
inline constexpr std::uint8_t kModifierShift = 2;
inline constexpr std::uint8_t kModifierAlt = 4;
inline constexpr std::uint8_t kModifierSuper = 8;
inline constexpr std::array<std::pair<std::uint8_t, InputKey>, 4> kModifierKeys = {{
    {kModifierCtrl, InputKey::Ctrl},
    {kModifierShift, InputKey::Shift},
    {kModifierAlt, InputKey::Alt},
    {kModifierSuper, InputKey::Super},
}};

struct SwitchAction {
  ActionKind kind = ActionKind::kNone;
  InputKey key = InputKey::None;         // kKey: the key or button
  std::uint8_t modifiers = 0;            // kKey with a key (never a button): kModifier* bits
  Direction direction = Direction::kUp;  // kPointer and kWheel
  friend bool operator==(const SwitchAction&, const SwitchAction&) = default;
};

enum class SwitchMode : std::uint8_t { kHold, kPulse, kLatch };

// One switch's settings. With a long action, the switch's own action is a pulse that goes out
// when the switch is let go before the long-press time, and the long action a pulse when that
// time is reached (mode is then kPulse).
struct SwitchBinding {
  SwitchAction action;
  SwitchMode mode = SwitchMode::kHold;
  SwitchAction longAction;
  friend bool operator==(const SwitchBinding&, const SwitchBinding&) = default;
};

using SwitchBindings = std::array<SwitchBinding, kSwitchCount>;  // [i]: switch number i + 1

// One action as typed ("ctrl+c", "pointer-left"); on failure nothing, and `error` is one line.
std::optional<SwitchAction> ParseAction(std::string_view text, std::string& error);
// The action as ParseAction reads it; "" for kNone.
std::string FormatAction(const SwitchAction& action);
// "hold", "pulse", "latch".
std::string_view ModeName(SwitchMode mode);

// A whole mapping as typed, "1=space/pulse,long1=enter,2=button1/latch" (each switch and each
// long switch at most once; blanks around items, '=' and '/' allowed), or "off" (nothing).
// Every switch not named does nothing. On failure nothing is returned and `error` is one line
// that says what is wrong.
std::optional<SwitchBindings> ParseBindings(std::string_view text, std::string& error);
// The mapping as ParseBindings reads it, switch by switch, each own item before its long item;
// "/hold" and the pulse of a switch with a long action are left out. "off" when nothing is
// mapped.
std::string FormatBindings(const SwitchBindings& bindings);
// True when some switch does something (a backend is needed).
bool AnyAction(const SwitchBindings& bindings);

// The timings a therapist adjusts, per profile, in milliseconds (the pointer's speed in
// pixels per second). The defaults change nothing.
struct SwitchTimings {
  std::uint32_t acceptMs = 0;        // a press counts once the switch has stayed on this long
  std::uint32_t ignoreRepeatMs = 0;  // a press that begins this soon after a counted one is ignored
  std::uint32_t debounceMs = 0;      // a change counts once the switch has stayed so this long
  std::uint32_t longPressMs = 800;   // a switch with a long action: the long-press time
  std::uint32_t pointerSpeed = 300;  // pixels per second while the pointer moves
  friend bool operator==(const SwitchTimings&, const SwitchTimings&) = default;
};

// Each timing's name (the option without "--", the settings file's key) and its range.
struct TimingRule {
  std::string_view name;
  std::uint32_t SwitchTimings::*field;
  std::uint32_t min;
  std::uint32_t max;
  std::string_view unit;  // "ms" or "px/s", for messages
};
inline constexpr std::array<TimingRule, 5> kTimingRules = {{
    {"accept-time", &SwitchTimings::acceptMs, 0, 5000, "ms"},
    {"ignore-repeat", &SwitchTimings::ignoreRepeatMs, 0, 5000, "ms"},
    {"debounce", &SwitchTimings::debounceMs, 0, 1000, "ms"},
    {"long-press", &SwitchTimings::longPressMs, 200, 5000, "ms"},
    {"pointer-speed", &SwitchTimings::pointerSpeed, 20, 2000, "px/s"},
}};
// The rule of a timing's name, or null.
const TimingRule* FindTimingRule(std::string_view name);
// A value of `rule` as typed: decimal, within its range; on failure nothing and `error`.
std::optional<std::uint32_t> ParseTiming(const TimingRule& rule, std::string_view text,
                                         std::string& error);
