/*
 * Maps keys to the user's names and back through one table, in which a name's position is the
 * numeric value of its InputKey. The walks over it start at 1, because position 0 belongs to None,
 * which has no name. The list and the shortened summary are built from the same table, so a name
 * added ahead of the modifiers turns up in both.
 */
#include "input/KeyNames.h"

#include <charconv>
#include <span>

#include "input/SettingsText.h"

namespace {

// The names a switch can be given, modifiers excluded.
constexpr std::span<const std::string_view> kNames(kInputKeyNames.data(), kFirstModifierIndex);

}  // namespace

std::string_view KeyName(InputKey key) {
  const auto index = static_cast<std::size_t>(key);
  // The bound also covers modifiers: their values lie past the end of the table, so they get an
  // empty name.
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

std::optional<InputKey> KeyOfName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t i = 1; i < std::size(kNames); ++i) {
    if (SameIgnoringCase(name, kNames[i])) return static_cast<InputKey>(i);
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
    // Letters and digits both have an empty prefix, and "a" and "0" both have number 0, so this
    // flag keeps their runs apart.
    bool letter = false;
    std::string_view prefix;
    int number = -1;  // -1: not part of any run
  };
  const auto placeOf = [](std::string_view name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
      return Place{true, "", name[0] - 'a'};
    }
    // "f12" splits at 1 into "f" and 12; "space" has no digit at its end and stays outside any
    // run.
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits == name.size()) return Place{};
    int number = 0;
    std::from_chars(name.data() + digits, name.data() + name.size(), number);
    // "0".."9" run on their own; "f1".."f12" under their prefix.
    return Place{false, name.substr(0, digits), number};
  };
  std::string summary;
  const auto add = [&summary](std::string_view text) {
    if (!summary.empty()) summary += ' ';
    summary += text;
  };
  for (std::size_t i = 1; i < std::size(kNames);) {
    const Place first = placeOf(kNames[i]);
    std::size_t end = i + 1;
    while (first.number >= 0 && end < std::size(kNames)) {
      const Place next = placeOf(kNames[end]);
      const int step = static_cast<int>(end - i);
      if (next.letter != first.letter || next.prefix != first.prefix ||
          next.number != first.number + step) {
        break;
      }
      ++end;
    }
    // A range needs three names: f1, f2, f3 become "f1..f3", while f1 and f2 alone are written
    // out.
    if (end - i >= 3) {
      add(std::string(kNames[i]) + ".." + std::string(kNames[end - 1]));
    } else {
      for (std::size_t k = i; k < end; ++k) add(kNames[k]);
    }
    i = end;
  }
  return summary;
}
