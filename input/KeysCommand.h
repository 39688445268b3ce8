#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/KeyProfiles.h"

class KeySettingsStore;

// What the switch settings' options ask for: both programs take them the same way
// (docs/command-line.md, "Switches as keys").
struct KeysRequest {
  bool bare = false;                       // --keys without a value (print the settings)
  bool list = false;                       // --profiles
  std::optional<std::string> profile;      // --profile NAME
  std::optional<SwitchBindings> bindings;  // --keys VALUE
  // --accept-time MS, --ignore-repeat MS, ...: [i] is kTimingRules[i].
  std::array<std::optional<std::uint32_t>, kTimingRules.size()> timings{};
  // Some setting is given (--keys VALUE or a timing): the command writes it.
  bool Changes() const;
  bool Any() const { return bare || list || profile || Changes(); }
  friend bool operator==(const KeysRequest&, const KeysRequest&) = default;
};

enum class OptionTaken {
  kNotMine,  // args[i] is none of these options
  kTaken,    // taken, with its value when it has one (i is left on the last argument used)
  kError,    // a wrong value: `error` holds one line
};
// Takes args[i] when it is --keys[=VALUE], --profile[=]NAME, --profiles, or a timing
// (--accept-time, --ignore-repeat, --debounce, --long-press, --pointer-speed) with its value.
// --keys takes the next argument as its value unless there is none or it starts with '-'; the
// others that take a value always take one. A value is checked here (ParseBindings,
// ParseTiming, IsProfileName), so a wrong one is refused before anything is stored.
OptionTaken TakeKeysOption(const std::vector<std::string_view>& args, std::size_t& i,
                           KeysRequest& request, std::string& error);

// A profile's settings as the commands print them: "profile=NAME", "keys=...", then each
// timing as "name=value" in the order of kTimingRules, one a line.
std::string FormatProfile(const KeyProfile& profile);

// The one-shot command: reads the product's settings file and
// - with settings given, applies them to the profile of --profile (made when it is new) or
//   else to the active one, writes the file and prints that profile (FormatProfile);
// - with --profile NAME alone, makes NAME the active profile (made empty when it is new),
//   writes the file and prints it;
// - with --profiles, prints the profiles one a line, the active one as "* NAME", the others
//   as "  NAME";
// - with a bare --keys, prints the profile of --profile, else the active one.
// Problems of the old file are warnings on `err`. Returns the exit status: 0, or 1 when the
// file could not be read or written (one line on `err`; nothing is stored).
int RunKeysCommand(const KeysRequest& request, KeySettingsStore& store, std::string& out,
                   std::string& err);

// Makes `name`, a profile the file has, the active one and writes the file whole (the tray
// menu's choice). False with `error` (one line) when the file cannot be read or written, or
// has no such profile; nothing is written then.
bool ChooseProfile(KeySettingsStore& store, std::string_view name, std::string& error);

// Reads a product's settings for the running program: the defaults when there is no file,
// and the defaults with `problem` set when it cannot be read. A file with lines that cannot be
// used sets `problem` to one line: the first of them, and how many there are in all.
KeyProfiles LoadKeyProfiles(KeySettingsStore& store, std::string& problem);
