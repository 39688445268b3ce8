/*
 * Translates key settings between text and values: key names, mappings such as "1=space,2=enter",
 * debounce times and a whole settings file. The parsers for single values are strict and hand back
 * nothing but a one-line error, while ReadKeySettings catches that error, puts the setting back to
 * its empty value and goes on with the next line. The writing functions produce the form that the
 * parsers read. Name lookups rest on one table in which a name's position is its InputKey value.
 * No state is kept between calls.
 */
#include "input/KeySettings.h"

#include <charconv>
#include <span>

namespace {

// The names a switch can be given, modifiers excluded.
constexpr std::span<const std::string_view> kNames(kInputKeyNames.data(), kFirstModifierIndex);

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Only the ends of the view move, so the result points into the caller's text and must not outlive
// it. Dropping '\r' at the end lets a file with CRLF line ends read like one with LF.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Works on ASCII alone, whatever the locale; the bytes of a UTF-8 sequence pass unchanged.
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
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
    // below 0x20 and turn each UTF-8 letter into question marks.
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
  // kNames ends before the first modifier, so a modifier's index is out of range here and yields
  // the empty name.
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

std::optional<InputKey> KeyOfName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Position 0 is InputKey::None and must not be found by name. The position found is cast
  // straight to InputKey, so the table and the enum have to keep the same order.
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

std::string KeyNameSummary() {
  // A name's place in a run: the letters, the digits, or a prefix and its number.
  struct Place {
    // Keeps "a" (number 0) and "1" (number 1) apart, which would otherwise look like neighbours,
    // as both have an empty prefix.
    bool letter = false;
    std::string_view prefix;
    int number = -1;  // -1: not part of any run
  };
  const auto placeOf = [](std::string_view name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
      return Place{true, "", name[0] - 'a'};
    }
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    // A name with no digits at its end, such as "space", keeps number -1 and so neither starts nor
    // joins a run.
    if (digits == name.size()) return Place{};
    int number = 0;
    // "f12" gives the prefix "f" and the number 12; "7" gives an empty prefix and 7.
    std::from_chars(name.data() + digits, name.data() + name.size(), number);
    // "0".."9" run on their own; "f1".."f12" under their prefix.
    return Place{false, name.substr(0, digits), number};
  };
  std::string summary;
  const auto add = [&summary](std::string_view text) {
    if (!summary.empty()) summary += ' ';
    summary += text;
  };
  // The loop has no increment of its own: each round handles one run, or one single name, and then
  // jumps to the entry after it.
  for (std::size_t i = 1; i < std::size(kNames);) {
    const Place first = placeOf(kNames[i]);
    std::size_t end = i + 1;
    while (first.number >= 0 && end < std::size(kNames)) {
      const Place next = placeOf(kNames[end]);
      // Distance from the start of the run: when it starts at "f1", the entry two places on must
      // carry the number 1 + 2 = 3 to belong to it.
      const int step = static_cast<int>(end - i);
      if (next.letter != first.letter || next.prefix != first.prefix ||
          next.number != first.number + step) {
        break;
      }
      ++end;
    }
    // Shortening starts at three names; a pair or a single name is written out in full.
    if (end - i >= 3) {
      add(std::string(kNames[i]) + ".." + std::string(kNames[end - 1]));
    } else {
      for (std::size_t k = i; k < end; ++k) add(kNames[k]);
    }
    i = end;
  }
  return summary;
}

std::optional<std::array<InputKey, kSwitchCount>> ParseKeyList(std::string_view text,
                                                               std::string& error) {
  std::array<InputKey, kSwitchCount> keys{};
  text = Trim(text);
  if (EqualsIgnoringCase(text, "off")) return keys;
  if (text.empty()) {
    error = "no mapping given: write it as 1=space,2=enter or off";
    return std::nullopt;
  }
  // Remembers which switches were named, so that a second entry for one is refused instead of
  // replacing the first.
  std::array<bool, kSwitchCount> named{};
  while (true) {
    const std::size_t comma = text.find(',');
    // On the last item `comma` is npos, and substr then takes all that is left, so that item needs
    // no case of its own.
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
    // from_chars stops at the first character that is no digit without reporting an error: "1x"
    // reads as 1 with `end` at the x. Only the comparison with the end of the text refuses it.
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
    if (named[switchNumber - 1]) {
      error = "switch " + std::to_string(switchNumber) + " is given twice";
      return std::nullopt;
    }
    named[switchNumber - 1] = true;
    keys[switchNumber - 1] = *key;
    if (comma == std::string_view::npos) break;
    // After a trailing comma the rest is empty, so "1=space," comes round once more and fails for
    // want of an '='.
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
  // Three kinds of wrong input meet here: a number too big for 32 bits shows in `status`, "20ms"
  // shows in `end`, and 1001 is over the limit. 0 is accepted and means no debounce.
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
    // The last line may lack a newline; npos + 1 would wrap to 0 and give the same text again, so
    // the loop would not end.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in an editor.
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Only the first '=' divides the line: "keys=1=space,2=enter" has the name "keys" and the
    // value "1=space,2=enter".
    const std::size_t eq = line.find('=');
    const std::string_view name = eq == std::string_view::npos ? line : Trim(line.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    std::string error;
    if (eq != std::string_view::npos && name == "keys") {
      if (const auto keys = ParseKeyList(value, error)) {
        settings.keys = *keys;
      } else {
        // Also clears what an earlier, good keys line set: the last such line decides, even when
        // it is a bad one.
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

std::string WriteKeySettings(const KeySettings& settings) {
  return "# Switches as keys, written by the program's --keys and --debounce options.\n"
         "keys=" +
         FormatKeyList(settings.keys) + "\ndebounce=" + std::to_string(settings.debounceMs) + "\n";
}
