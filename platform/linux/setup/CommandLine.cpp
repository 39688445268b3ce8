/*
 * Turns the program's arguments into one CommandLine value and builds the texts for help, version
 * and a file name that selects no product. Parsing has two stages: the arguments are read from
 * left to right, ending at the first wrong one, and only then is the combination judged, because
 * options may come in any order. A mistake comes back as an action of its own with its message,
 * and the texts come back as strings, so printing and exit codes are left to the caller. The help
 * takes its timing ranges, key names and product file names from the tables and functions that
 * define them.
 */
#include "platform/linux/setup/CommandLine.h"

#include <array>
#include <string>
#include <string_view>

#include "input/KeyNames.h"
#include "ui/AboutTexts.h"

namespace {

// Splits "--name=value" into its name and value; anything else is a bare name.
std::pair<std::string_view, std::optional<std::string_view>> SplitValue(std::string_view arg) {
  // Only the first '=' splits, so a value may hold more of them: "--keys=1=space" gives "--keys"
  // and "1=space". "--yes=" gives an empty value, which is not the same as no value. Both views
  // point into the caller's argument.
  if (arg.starts_with("--")) {
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      return {arg.substr(0, eq), arg.substr(eq + 1)};
    }
  }
  return {arg, std::nullopt};
}

// Starts from a fresh CommandLine, so nothing parsed before the mistake reaches the caller along
// with the message.
CommandLine Error(std::string text) {
  CommandLine result;
  result.action = CommandLine::Action::kError;
  result.error = std::move(text);
  return result;
}

// The version number of a product, as its About box shows it ("3.1" out of "... Ver 3.1").
std::string VersionOf(ProductVariant variant) {
  const std::u16string_view line = AboutTextsFor(variant).version;
  // The last "Ver " counts, and the 4 added below is its length. A line without it gives an empty
  // version.
  const auto at = line.rfind(u"Ver ");
  std::string version;
  if (at == std::u16string_view::npos) return version;
  for (char16_t c : line.substr(at + 4)) {
    // Only ASCII fits unchanged into one char; any other character of the line is left out.
    if (c < 0x80) version.push_back(static_cast<char>(c));
  }
  return version;
}

// `words` wrapped into lines of at most kHelpWidth characters, each after the help's indent
// for an option's explanation.
std::string HelpLines(std::string_view words) {
  constexpr std::size_t kHelpWidth = 80;
  constexpr std::string_view kIndent = "                       ";
  std::string lines;
  std::string line(kIndent);
  while (!words.empty()) {
    const std::size_t end = words.find(' ');
    const std::string_view word = words.substr(0, end);
    // The indent takes 23 columns, which leaves 57 for words. The first condition keeps a word
    // longer than that from pushing out a blank line before it: it gets a line of its own and runs
    // past the width uncut.
    if (line.size() > kIndent.size() && line.size() + 1 + word.size() > kHelpWidth) {
      lines += line + "\n";
      line = kIndent;
    }
    if (line.size() > kIndent.size()) line += ' ';
    line += word;
    words = end == std::string_view::npos ? std::string_view() : words.substr(end + 1);
  }
  return lines + line + "\n";
}

// The timings' lines of the help, with their ranges from the table.
std::string TimingHelp() {
  // Matched by name with kTimingRules. A rule without an entry here would show only its range and
  // default in the help, so a new rule needs a line here too.
  const std::pair<std::string_view, std::string_view> kWhat[] = {
      {"accept-time", "a press counts once the switch has stayed on MS milliseconds"},
      {"ignore-repeat", "a press that begins within MS milliseconds of the last one is ignored"},
      {"debounce", "a switch must stay changed MS milliseconds before it counts"},
      {"long-press", "the time that makes a press long (a switch with a longSWITCH item)"},
      {"pointer-speed", "how fast a pointer action moves the pointer"},
  };
  std::string lines;
  for (const TimingRule& rule : kTimingRules) {
    const std::string_view value = rule.unit == "ms" ? "MS" : "PX";
    std::string option = "  --" + std::string(rule.name) + " " + std::string(value);
    // 23 is the width of the indent in HelpLines. Resizing also cuts, so with "  --" before it and
    // " MS" after it a name may have at most 15 characters to keep a space before the explanation.
    option.resize(23, ' ');
    std::string_view what;
    for (const auto& [name, text] : kWhat) {
      if (name == rule.name) what = text;
    }
    // The default comes from a freshly made SwitchTimings through the rule's member pointer, so
    // the help follows a change of the initial values.
    const SwitchTimings defaults;
    std::string text = HelpLines(std::string(what) + " (" + std::to_string(rule.min) + " to " +
                                 std::to_string(rule.max) + " " + std::string(rule.unit) +
                                 ", default " + std::to_string(defaults.*rule.field) + ")");
    // Overwrites the blank indent of the first line with the option. Both are 23 characters, so
    // the words keep their columns and the wrapping stays right.
    lines += text.replace(0, option.size(), option);
  }
  return lines;
}

// Exactly "--keys off" among the switch settings' options.
bool IsKeysOffAlone(const KeysRequest& keys) {
  // Compares the whole request with one that has nothing but empty bindings, so any further
  // setting, such as a profile, makes the answer false.
  KeysRequest off;
  off.bindings = SwitchBindings{};
  return keys == off;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine result;
  bool help = false;
  bool version = false;
  bool setup = false;
  bool autostart = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto [name, inlineValue] = SplitValue(args[i]);
    // The value of an option that takes one: after '=' or as the next argument.
    auto takeValue = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      // Moves the loop's own index on, so the value is not read again as an option. The next
      // argument is taken whatever it looks like: "--autostart --yes" fails with "takes on or off,
      // not '--yes'".
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    const bool takesValue = name == "--autostart" || name == "--udev-rules-dir";
    std::string keysError;
    // The switch settings' options must be tried before the check for unwanted values below, which
    // knows only two options with a value and would refuse "--keys=1=space".
    switch (TakeKeysOption(args, i, result.keys, keysError)) {
      case OptionTaken::kTaken:
        continue;
      case OptionTaken::kError:
        return Error(keysError);
      case OptionTaken::kNotMine:
        break;
    }
    if (inlineValue && !takesValue) {
      return Error("option " + std::string(name) + " takes no value");
    }
    if (name == "-h" || name == "--help") {
      help = true;
    } else if (name == "-V" || name == "--version") {
      version = true;
    } else if (name == "-v" || name == "--verbose") {
      result.verbose = true;
    } else if (name == "--show") {
      result.show = true;
    } else if (name == "--setup") {
      setup = true;
    } else if (name == "--yes") {
      result.yes = true;
    } else if (name == "--autostart") {
      const auto value = takeValue();
      if (!value) return Error("option --autostart needs a value: on or off");
      if (*value == "on") {
        // When the option is repeated, the last value wins.
        result.autostartOn = true;
      } else if (*value == "off") {
        result.autostartOn = false;
      } else {
        return Error("option --autostart takes on or off, not '" + std::string(*value) + "'");
      }
      autostart = true;
    } else if (name == "--udev-rules-dir") {
      const auto value = takeValue();
      // An empty folder is refused because the checks after the loop read an empty udevRulesDir as
      // "option not given".
      if (!value || value->empty()) return Error("option --udev-rules-dir needs a folder");
      result.udevRulesDir = std::string(*value);
    } else if (name.starts_with("-")) {
      // Short options are not taken apart: "-vh" is unknown, not "-v -h".
      return Error("unknown option '" + std::string(name) + "' (see --help)");
    } else {
      return Error("unexpected argument '" + std::string(name) + "' (see --help)");
    }
  }

  // Help and then version win over every conflict checked below, so "--help --setup --autostart
  // on" prints the help. A wrong argument has already returned from the loop, even if --help stood
  // before it.
  if (help) {
    result.action = CommandLine::Action::kHelp;
  } else if (version) {
    result.action = CommandLine::Action::kVersion;
  } else if (setup && autostart) {
    return Error("--setup and --autostart cannot be used together (see --help)");
  } else if (setup && IsKeysOffAlone(result.keys)) {
    result.action = CommandLine::Action::kSetup;
    result.keysOff = true;
  } else if (setup && (result.keys.Changes() || result.keys.list || result.keys.profile)) {
    // The set-up runs as root: a mapping given there would land in root's settings.
    return Error(
        "--setup takes --keys without a mapping; set the mapping as yourself (see --help)");
  } else if (setup) {
    // A bare --keys gets this far and stays in result.keys, where the caller can find it; keysOff
    // remains false.
    result.action = CommandLine::Action::kSetup;
  } else if (autostart && result.keys.Any()) {
    return Error(
        "--autostart and the switch settings' options cannot be used together (see --help)");
  } else if (autostart) {
    result.action = CommandLine::Action::kAutostart;
  } else if (result.keys.Any()) {
    if (result.yes) return Error("--yes is an option of --setup (see --help)");
    if (!result.udevRulesDir.empty()) {
      return Error("--udev-rules-dir is an option of --setup (see --help)");
    }
    if (result.show || result.verbose) {
      return Error(
          "the switch settings' options only store or print the settings; start the program"
          " without them (see --help)");
    }
    result.action = CommandLine::Action::kKeys;
  } else if (!result.udevRulesDir.empty()) {
    // Reached only when no command was given, so the options that belong to --setup have nothing
    // to act on. Without them the action keeps its initial value.
    return Error("--udev-rules-dir is an option of --setup (see --help)");
  } else if (result.yes) {
    return Error("--yes is an option of --setup (see --help)");
  }
  return result;
}

std::string ProgramNameOf(const char* argv0) {
  // A null argv0 counts as an empty name. That, or a path ending in '/', leaves no name, and the
  // fallback below gives the messages one to show.
  std::string_view name = argv0 ? argv0 : "";
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return name.empty() ? std::string(ProfileOf(ProductVariant::Korvelanix).fileName)
                      : std::string(name);
}

std::string HelpText(const std::string& programName) {
  // The explanations start after 23 columns, as in HelpLines and TimingHelp. The option lines
  // written out here are not tied to the parser: an option added there needs its line here by
  // hand.
  return "Usage: " + programName +
         " [OPTION]...\n"
         "The resident utility of the USB switch box: a tray icon, the operation test window and\n"
         "the switch state for other programs. The program's file name selects the product:\n" +
         std::string(ProfileOf(ProductVariant::Dravmino).fileName) + " (switch connector) or " +
         ProfileOf(ProductVariant::Korvelanix).fileName +
         " (switch box).\n"
         "\n"
         "  --show               open the operation test window at start (a second start of a\n"
         "                       running product asks it over D-Bus to open its window)\n"
         "  -v, --verbose        log every attempt to open the box, not only each change\n"
         "  --setup              run as root (sudo or pkexec): let the user at the seat open\n"
         "                       every attached box of either product (a udev rule with\n"
         "                       TAG+=\"uaccess\" for their ids and interface list; a device\n"
         "                       with a standard-class interface or a kernel driver is refused),\n"
         "                       reload udev, and turn login autostart on for the product found\n"
         "                       for the user who ran sudo or pkexec; asks first on a terminal\n"
         "  --yes                with --setup: do not ask\n"
         "  --udev-rules-dir DIR with --setup: write the rule into DIR instead of " +
         std::string(kDefaultUdevRulesDir) +
         "\n"
         "  --autostart on|off   start this product at login for this user, or no longer\n"
         "  --keys 1=space,...   what the switches do for this user, SWITCH=ACTION[/MODE] and\n"
         "                       longSWITCH=ACTION, e.g. 1=space/pulse,long1=enter,2=ctrl+c;\n"
         "                       ACTION: a key name,\n" +
         HelpLines(KeyNameSummary()) +
         "                       (left, middle, right), modifiers ctrl shift alt super joined\n"
         "                       by +, pointer-up pointer-down pointer-left pointer-right,\n"
         "                       wheel-up wheel-down; MODE: hold (default), pulse or latch;\n"
         "                       a running program takes it at once\n"
         "  --keys off           no switch does anything (the default)\n"
         "  --keys               print the settings; with --setup: also let the user at the\n"
         "                       seat send input through /dev/uinput (then any program of that\n"
         "                       user can type and click)\n"
         "  --setup --keys off   run as root: remove that /dev/uinput rule again and reload\n"
         "                       udev (nothing else is changed)\n" +
         TimingHelp() +
         "  --profile NAME       before the options above: apply them to the profile NAME\n"
         "                       (made on its first write); alone: make it the active one\n"
         "  --profiles           print the profiles, the active one marked with *\n"
         "  -h, --help           print this help and end\n"
         "  -V, --version        print the version and end\n"
         "\n"
         "Exit status: 0 on success, 1 when --setup, --autostart or --keys failed, 2 for a wrong\n"
         "option.\n"
         "Details: command-line.md in /usr/share/doc/switchbox-utility.\n";
}

std::string VersionText(const std::string& programName, std::optional<ProductVariant> variant) {
  // With a product selected, the line carries the name the program was run under, which may be a
  // renamed copy's. Without one, each product gets a line under its own file name.
  if (variant) return programName + " " + VersionOf(*variant) + "\n";
  std::string text;
  for (ProductVariant each : kAllProducts) {
    text += std::string(ProfileOf(each).fileName) + " " + VersionOf(each) + "\n";
  }
  return text;
}

std::string NoProductLine(const std::string& programName) {
  return programName + ": this file name names no product; run it as " +
         ProfileOf(ProductVariant::Dravmino).fileName + " or " +
         ProfileOf(ProductVariant::Korvelanix).fileName + " (the name selects the product)\n";
}
