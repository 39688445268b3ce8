/*
 * Turns the settings text into KeySettings and back. ReadKeySettings cuts the text into lines and
 * hands each value to ParseKeyList or ParseDebounce, which report failure through an error text;
 * it adds the line number, falls back to a harmless value and goes on. WriteKeySettings produces
 * the same format through FormatKeyList. Both directions share one name table whose index is the
 * InputKey value, and the functions keep no state between calls.
 */
#include "input/KeySettings.h"

#include <charconv>

namespace {

// The names in the order of InputKey, None first.
constexpr std::string_view kNames[] = {
    "",     "space", "enter",   "tab",      "escape", "backspace", "up", "down", "left", "right",
    "home", "end",   "pageup",  "pagedown", "f1",     "f2",        "f3", "f4",   "f5",   "f6",
    "f7",   "f8",    "f9",      "f10",      "f11",    "f12",       "a",  "b",    "c",    "d",
    "e",    "f",     "g",       "h",        "i",      "j",         "k",  "l",    "m",    "n",
    "o",    "p",     "q",       "r",        "s",      "t",         "u",  "v",    "w",    "x",
    "y",    "z",     "0",       "1",        "2",      "3",         "4",  "5",    "6",    "7",
    "8",    "9",     "button1", "button2",  "button3"};
// KeyName and KeyOfName cast between index and InputKey, so a new key needs its name at the same
// position. This check catches a missing name but not two swapped ones.
static_assert(std::size(kNames) == static_cast<std::size_t>(InputKey::Button3) + 1,
              "one name per InputKey");

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The carriage return is dropped at the end alone, so lines ending in CR LF read like plain ones.
// The result is a view into the caller's text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Printable for a message: control bytes and a very long text do not reach the terminal.
std::string Shown(std::string_view text) {
  constexpr std::size_t kMaxShown = 40;
  std::string shown;
  for (char c : text.substr(0, kMaxShown)) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // all turn into '?'.
    shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  }
  if (text.size() > kMaxShown) shown += "...";
  return shown;
}

}  // namespace

bool KeySettings::AnyKey() const {
  for (InputKey key : keys) {
    if (key != InputKey::None) return true;
  }
  return false;
}

std::string_view KeyName(InputKey key) {
  const auto index = static_cast<std::size_t>(key);
  // A value beyond the table gives an empty name instead of a read past its end.
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

std::optional<InputKey> KeyOfName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Starts at 1 because entry 0 is None's empty name, which no text may select.
  for (std::size_t i = 1; i < std::size(kNames); ++i) {
    if (EqualsIgnoringCase(name, kNames[i])) return static_cast<InputKey>(i);
  }
  return std::nullopt;
}

std::string AllKeyNames() {
  std::string names;
  for (std::size_t i = 1; i < std::size(kNames); ++i) {
    if (!names.empty()) names += ' ';
    names += kNames[i];
  }
  return names;
}

std::optional<std::array<InputKey, kSwitchCount>> ParseKeyList(std::string_view text,
                                                               std::string& error) {
  std::array<InputKey, kSwitchCount> keys{};
  text = Trim(text);
  // The array is value-initialised, so "off" returns None for every switch. Empty text is an error
  // instead, so a forgotten value does not pass for "off".
  if (EqualsIgnoringCase(text, "off")) return keys;
  if (text.empty()) {
    error = "no mapping given: write it as 1=space,2=enter or off";
    return std::nullopt;
  }
  std::array<bool, kSwitchCount> named{};
  while (true) {
    const std::size_t comma = text.find(',');
    // For the last item comma is npos and substr takes the rest. A trailing comma, as in "1=a,",
    // leaves an empty item that fails the '=' test below.
    const std::string_view item = Trim(text.substr(0, comma));
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      error = "'" + Shown(item) + "' is not switch=key (write it as 1=space)";
      return std::nullopt;
    }
    const std::string_view number = Trim(item.substr(0, eq));
    const std::string_view name = Trim(item.substr(eq + 1));
    if (number.empty() || name.empty()) {
      error = "'" + Shown(item) + "' is not switch=key (write it as 1=space)";
      return std::nullopt;
    }
    unsigned switchNumber = 0;
    const auto [end, status] =
        std::from_chars(number.data(), number.data() + number.size(), switchNumber);
    // The end test refuses "1x", where from_chars stops after the 1, and the status test refuses a
    // number too large for unsigned. The range test keeps switchNumber - 1 a valid index below.
    if (status != std::errc() || end != number.data() + number.size() || switchNumber < 1 ||
        switchNumber > static_cast<unsigned>(kSwitchCount)) {
      error = "'" + Shown(number) + "' is no switch: the switches are 1 to " +
              std::to_string(kSwitchCount);
      return std::nullopt;
    }
    const std::optional<InputKey> key = KeyOfName(name);
    if (!key) {
      error = "'" + Shown(name) + "' is no key name; the names are: " + AllKeyNames();
      return std::nullopt;
    }
    // A repeat is refused even with the same key: "1=a,1=a" fails.
    if (named[switchNumber - 1]) {
      error = "switch " + std::to_string(switchNumber) + " is given twice";
      return std::nullopt;
    }
    named[switchNumber - 1] = true;
    keys[switchNumber - 1] = *key;
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return keys;
}

std::string FormatKeyList(const std::array<InputKey, kSwitchCount>& keys) {
  std::string text;
  for (int i = 0; i < kSwitchCount; ++i) {
    if (keys[i] == InputKey::None) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(i + 1) + "=" + std::string(KeyName(keys[i]));
  }
  return text.empty() ? std::string("off") : text;
}

std::optional<std::uint32_t> ParseDebounce(std::string_view text, std::string& error) {
  text = Trim(text);
  std::uint32_t ms = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Text must be used up to its end: "20ms" stops at the m and is refused, while "1000" is still
  // accepted.
  if (text.empty() || status != std::errc() || end != text.data() + text.size() ||
      ms > kMaxDebounceMs) {
    error = "'" + Shown(text) + "' is no debounce: give milliseconds from 0 to " +
            std::to_string(kMaxDebounceMs);
    return std::nullopt;
  }
  return ms;
}

KeySettings ReadKeySettings(std::string_view text, std::vector<std::string>& problems) {
  KeySettings settings;
  if (text.size() > kMaxSettingsBytes) {
    problems.push_back("the file is longer than " + std::to_string(kMaxSettingsBytes) +
                       " bytes; only its start is read");
    text = text.substr(0, kMaxSettingsBytes);
  }
  int lineNumber = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = Trim(text.substr(0, newline));
    // Moves on before any continue, so blank and comment lines end the loop too and are counted in
    // lineNumber.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Splits at the first '=' and leaves later ones in the value: "keys=1=space,2=enter" gives the
    // name "keys" and the value "1=space,2=enter".
    const std::size_t eq = line.find('=');
    const std::string_view name = eq == std::string_view::npos ? line : Trim(line.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    std::string error;
    // Setting names must match in case, unlike key names: "Keys=off" is reported and skipped.
    if (eq != std::string_view::npos && name == "keys") {
      if (const auto keys = ParseKeyList(value, error)) {
        settings.keys = *keys;
      } else {
        // Also clears what an earlier keys line set, so the last keys line decides, whether good
        // or bad. The debounce line follows the same rule.
        settings.keys = {};
        problems.push_back(where + error + "; no switch types a key");
      }
    } else if (eq != std::string_view::npos && name == "debounce") {
      if (const auto ms = ParseDebounce(value, error)) {
        settings.debounceMs = *ms;
      } else {
        settings.debounceMs = 0;
        problems.push_back(where + error + "; no debounce");
      }
    } else {
      problems.push_back(where + "'" + Shown(line) + "' is not keys=... or debounce=...; skipped");
    }
  }
  return settings;
}

// ReadKeySettings gets the same settings back as long as debounceMs is at most kMaxDebounceMs; a
// larger number is written as it is but read back as 0 with a problem.
std::string WriteKeySettings(const KeySettings& settings) {
  return "# Switches as keys, written by the program's --keys and --debounce options.\n"
         "keys=" +
         FormatKeyList(settings.keys) + "\ndebounce=" + std::to_string(settings.debounceMs) + "\n";
}
