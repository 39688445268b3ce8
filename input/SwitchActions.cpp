/*
 * Converts between text such as "1=ctrl+c,2=space/latch,long3=enter" and the switch bindings, and
 * checks timing values against their rules. ParseBindings cuts the list into items and gives each
 * action to ParseAction, which tries the pointer and wheel names before it reads modifiers and a
 * key. How modes and long presses fit together is settled after the last item. FormatBindings and
 * FormatAction write the same notation back. A parser stops at the first error and returns
 * nothing, so a caller never receives half a mapping.
 */
#include "input/SwitchActions.h"

#include <charconv>

#include "input/KeyNames.h"
#include "input/SettingsText.h"

namespace {

struct Named {
  std::string_view name;
  ActionKind kind;
  Direction direction;
};
// Serves both directions: ParseAction searches it by name, FormatAction by kind and direction.
// Each pair of kind and direction may therefore stand here only once.
constexpr Named kMotions[] = {
    {"pointer-up", ActionKind::kPointer, Direction::kUp},
    {"pointer-down", ActionKind::kPointer, Direction::kDown},
    {"pointer-left", ActionKind::kPointer, Direction::kLeft},
    {"pointer-right", ActionKind::kPointer, Direction::kRight},
    {"wheel-up", ActionKind::kWheel, Direction::kUp},
    {"wheel-down", ActionKind::kWheel, Direction::kDown},
};

// Must follow the order of SwitchMode, since ModeOfName and ModeName cast between the position and
// the enum value.
constexpr std::string_view kModeNames[] = {"hold", "pulse", "latch"};

std::optional<std::uint8_t> ModifierOfName(std::string_view name) {
  for (const auto& [bit, key] : kModifierKeys) {
    if (SameIgnoringCase(name, kInputKeyNames[IndexOf(key)])) return bit;
  }
  return std::nullopt;
}

bool IsButton(InputKey key) {
  return key == InputKey::Button1 || key == InputKey::Button2 || key == InputKey::Button3;
}

std::optional<SwitchMode> ModeOfName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kModeNames); ++i) {
    if (SameIgnoringCase(name, kModeNames[i])) return static_cast<SwitchMode>(i);
  }
  return std::nullopt;
}

// "3" of "3=" or "long3=": the switch's index, or nothing.
std::optional<int> SwitchIndexOf(std::string_view number) {
  unsigned value = 0;
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
  // "3x" is read as 3 with `end` at the x and is refused for that; a minus sign is refused because
  // the number is unsigned.
  if (number.empty() || status != std::errc() || end != number.data() + number.size() ||
      value < 1 || value > static_cast<unsigned>(kSwitchCount)) {
    return std::nullopt;
  }
  // Users count from 1 and arrays from 0: "3" becomes 2.
  return static_cast<int>(value) - 1;
}

}  // namespace

std::string_view ModeName(SwitchMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

std::optional<SwitchAction> ParseAction(std::string_view text, std::string& error) {
  text = TrimBlanks(text);
  // Compares the whole text, so "ctrl+wheel-up" does not match here and goes on to the loop, which
  // has its own message for it.
  for (const Named& motion : kMotions) {
    if (SameIgnoringCase(text, motion.name))
      return SwitchAction{motion.kind, InputKey::None, 0, motion.direction};
  }
  SwitchAction action{ActionKind::kKey};
  std::string_view rest = text;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view word = TrimBlanks(rest.substr(0, plus));
    const bool last = plus == std::string_view::npos;
    // Catches "ctrl+", where the word after the plus is empty. Without this the message would
    // complain of an unknown key with no name.
    if (word.empty() && action.modifiers != 0) {
      error = "'" + Shown(text) + "' names no key after its modifiers (write it as ctrl+c)";
      return std::nullopt;
    }
    if (const std::optional<std::uint8_t> modifier = ModifierOfName(word)) {
      if (last) {
        error = "'" + Shown(text) + "' names no key after its modifiers (write it as ctrl+c)";
        return std::nullopt;
      }
      // Each modifier is one bit, so their order does not matter and naming one twice changes
      // nothing.
      action.modifiers |= *modifier;
    } else if (const std::optional<InputKey> key = KeyOfName(word)) {
      // A key is accepted only as the last word: "a+b" and "a+ctrl" both fail at the "a".
      if (!last) {
        error = "'" + Shown(text) +
                "' names two keys: a combination is modifiers and one key (ctrl+shift+s)";
        return std::nullopt;
      }
      action.key = *key;
    } else {
      // Reached when the word is neither modifier nor key. A pointer or wheel name gets a message
      // about the rule it breaks, instead of being called unknown.
      for (const Named& motion : kMotions) {
        if (SameIgnoringCase(word, motion.name)) {
          error = "'" + Shown(text) + "': modifiers go with a key only, not with " +
                  std::string(motion.name);
          return std::nullopt;
        }
      }
      error = "'" + Shown(word) + "' is no key name; the names are: " + AllKeyNames() +
              ", pointer-up pointer-down pointer-left pointer-right wheel-up wheel-down";
      return std::nullopt;
    }
    if (last) break;
    rest = rest.substr(plus + 1);
  }
  // Can be checked only after the loop, when the last word has shown which key the modifiers go
  // with.
  if (action.modifiers != 0 && IsButton(action.key)) {
    error = "'" + Shown(text) + "': modifiers go with a key only, not with a mouse button";
    return std::nullopt;
  }
  return action;
}

std::string FormatAction(const SwitchAction& action) {
  switch (action.kind) {
    case ActionKind::kNone:
      return {};
    case ActionKind::kPointer:
    case ActionKind::kWheel:
      for (const Named& motion : kMotions) {
        if (motion.kind == action.kind && motion.direction == action.direction) {
          return std::string(motion.name);
        }
      }
      return {};
    case ActionKind::kKey:
      break;
  }
  std::string text;
  // Modifiers come out in the order of kModifierKeys, not as typed, so "shift+ctrl+s" and
  // "ctrl+shift+s" are written alike.
  for (const auto& [bit, key] : kModifierKeys) {
    if ((action.modifiers & bit) != 0) text += std::string(kInputKeyNames[IndexOf(key)]) + "+";
  }
  return text + std::string(KeyName(action.key));
}

std::optional<SwitchBindings> ParseBindings(std::string_view text, std::string& error) {
  SwitchBindings bindings{};
  text = TrimBlanks(text);
  if (SameIgnoringCase(text, "off")) return bindings;
  if (text.empty()) {
    error = "no mapping given: write it as 1=space,2=enter or off";
    return std::nullopt;
  }
  // "1=" and "long1=" are separate entries, each allowed once. `modeGiven` is needed because the
  // mode in a binding does not tell whether it was typed or is just the default.
  std::array<bool, kSwitchCount> named{}, longNamed{}, modeGiven{};
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = TrimBlanks(text.substr(0, comma));
    const std::size_t eq = item.find('=');
    std::string_view target = eq == std::string_view::npos ? item : TrimBlanks(item.substr(0, eq));
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    if (eq == std::string_view::npos || target.empty() || TrimBlanks(value).empty()) {
      error = "'" + Shown(item) + "' is not switch=action (write it as 1=space)";
      return std::nullopt;
    }
    // The length check leaves a bare "long" as an ordinary target, which then fails as a switch
    // number. "long3" passes and hands "3" on.
    const bool isLong = target.size() > 4 && SameIgnoringCase(target.substr(0, 4), "long");
    const std::optional<int> index = SwitchIndexOf(isLong ? target.substr(4) : target);
    if (!index) {
      error = "'" + Shown(target) + "' is no switch: the switches are 1 to " +
              std::to_string(kSwitchCount) + (isLong ? " (long1 to long5)" : "");
      return std::nullopt;
    }
    const std::string number = std::to_string(*index + 1);
    std::array<bool, kSwitchCount>& seen = isLong ? longNamed : named;
    if (seen[*index]) {
      error = (isLong ? "long" : "switch ") + number + " is given twice";
      return std::nullopt;
    }
    seen[*index] = true;
    const std::size_t slash = value.find('/');
    // Only the part before the slash is the action: "space/latch" gives "space" here and "latch"
    // further down. Without a slash the whole value is taken.
    const std::optional<SwitchAction> action = ParseAction(value.substr(0, slash), error);
    // ParseAction has already filled `error`.
    if (!action) return std::nullopt;
    SwitchBinding& binding = bindings[*index];
    if (isLong) {
      if (slash != std::string_view::npos) {
        error = "'" + Shown(item) + "': a long-press action takes no mode (it is a pulse)";
        return std::nullopt;
      }
      binding.longAction = *action;
    } else {
      binding.action = *action;
      if (slash != std::string_view::npos) {
        const std::string_view modeText = TrimBlanks(value.substr(slash + 1));
        const std::optional<SwitchMode> mode = ModeOfName(modeText);
        if (!mode) {
          error = "'" + Shown(modeText) + "' is no mode: the modes are hold, pulse and latch";
          return std::nullopt;
        }
        binding.mode = *mode;
        modeGiven[*index] = true;
      }
    }
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  // Waits until all items are read, because "long1=b" may stand before or after "1=a".
  for (int i = 0; i < kSwitchCount; ++i) {
    SwitchBinding& binding = bindings[i];
    if (binding.longAction.kind == ActionKind::kNone) continue;
    // "1=a/latch,long1=b" is refused, "1=a/pulse,long1=b" is accepted, and "1=a,long1=b" becomes a
    // pulse below without complaint.
    if (modeGiven[i] && binding.mode != SwitchMode::kPulse) {
      error = "switch " + std::to_string(i + 1) +
              " has a long-press action, so its own action is " + "a pulse: it cannot be " +
              std::string(ModeName(binding.mode));
      return std::nullopt;
    }
    binding.mode = SwitchMode::kPulse;
  }
  return bindings;
}

std::string FormatBindings(const SwitchBindings& bindings) {
  std::string text;
  const auto add = [&text](const std::string& item) {
    if (!text.empty()) text += ',';
    text += item;
  };
  for (int i = 0; i < kSwitchCount; ++i) {
    const SwitchBinding& binding = bindings[i];
    const std::string number = std::to_string(i + 1);
    const bool hasLong = binding.longAction.kind != ActionKind::kNone;
    if (binding.action.kind != ActionKind::kNone) {
      std::string item = number + "=" + FormatAction(binding.action);
      // The mode is left out where reading the text restores it: hold is what a plain entry gets,
      // and a long-press action makes the mode pulse.
      if (!hasLong && binding.mode != SwitchMode::kHold)
        item += "/" + std::string(ModeName(binding.mode));
      add(item);
    }
    if (hasLong) add("long" + number + "=" + FormatAction(binding.longAction));
  }
  // ParseBindings refuses an empty text, so having no actions needs a word of its own.
  return text.empty() ? std::string("off") : text;
}

bool AnyAction(const SwitchBindings& bindings) {
  for (const SwitchBinding& binding : bindings) {
    if (binding.action.kind != ActionKind::kNone) return true;
    if (binding.longAction.kind != ActionKind::kNone) return true;
  }
  return false;
}

const TimingRule* FindTimingRule(std::string_view name) {
  // The loop must go by reference: the address returned is that of the table's entry, which
  // outlives the call, and TakeKeysOption computes an index from it.
  for (const TimingRule& rule : kTimingRules) {
    if (SameIgnoringCase(name, rule.name)) return &rule;
  }
  return nullptr;
}

std::optional<std::uint32_t> ParseTiming(const TimingRule& rule, std::string_view text,
                                         std::string& error) {
  text = TrimBlanks(text);
  std::uint32_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both limits are allowed values. The comparison with `end` refuses trailing text such as
  // "20ms", and `status` reports a number too large for 32 bits.
  if (text.empty() || status != std::errc() || end != text.data() + text.size() ||
      value < rule.min || value > rule.max) {
    error = "'" + Shown(text) + "' is no " + std::string(rule.name) + ": give " +
            std::string(rule.unit) + " from " + std::to_string(rule.min) + " to " +
            std::to_string(rule.max);
    return std::nullopt;
  }
  return value;
}
