#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/SwitchBits.h"
#include "platform/SyntheticInput.h"

// What a product's switches type or click: per switch input one key, one mouse button or
// nothing, and the debounce of that output. The default (every switch InputKey::None) changes
// nothing at all: no backend is opened.
struct KeySettings {
  std::array<InputKey, kSwitchCount> keys{};  // [i]: switch input i (switch number i + 1)
  std::uint32_t debounceMs = 0;
  bool AnyKey() const;
  friend bool operator==(const KeySettings&, const KeySettings&) = default;
};

// The longest debounce accepted: a switch held longer than this is a deliberate press.
inline constexpr std::uint32_t kMaxDebounceMs = 1000;

// The user's name of a key ("space", "f5", "a", "0", "button1"), lower case; "" for None.
std::string_view KeyName(InputKey key);
// The key of a name, ASCII letters in either case; nothing for an unknown name or "".
std::optional<InputKey> KeyOfName(std::string_view name);
// Every name, in the order of InputKey, separated by spaces (for messages and the help).
std::string AllKeyNames();
// The names as a person reads them (--help and the docs): runs of letters, of digits and of a
// prefix with following numbers shortened ("f1..f12 a..z 0..9"), the rest in full.
std::string KeyNameSummary();

// A mapping as typed: "1=space,2=enter,3=button1" (switch numbers 1..kSwitchCount, each at
// most once, spaces around items and around '=' allowed) or "off" (no key at all). On success
// the keys (every switch not named maps to nothing); on failure `error` is one line that says
// what is wrong, and nothing is returned.
std::optional<std::array<InputKey, kSwitchCount>> ParseKeyList(std::string_view text,
                                                               std::string& error);
// The mapping as ParseKeyList reads it: "1=space,3=button1", or "off" when no switch has a key.
std::string FormatKeyList(const std::array<InputKey, kSwitchCount>& keys);

// A debounce as typed: decimal milliseconds 0..kMaxDebounceMs.
std::optional<std::uint32_t> ParseDebounce(std::string_view text, std::string& error);

// The per-user settings file (docs/command-line.md, "Switches as keys"): UTF-8 text, one
// "name=value" a line, '#' starts a comment line:
//   keys=1=space,2=enter
//   debounce=20
// Read tolerantly: a line that cannot be used is skipped and named in `problems` (one line
// each, for the log), a bad keys value leaves no key mapped, a bad debounce leaves 0; never
// more than kMaxSettingsBytes are looked at.
inline constexpr std::size_t kMaxSettingsBytes = 4096;
KeySettings ReadKeySettings(std::string_view text, std::vector<std::string>& problems);
// The file's text for `settings`, with a comment that says what wrote it.
std::string WriteKeySettings(const KeySettings& settings);
