#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/KeySettings.h"

class KeySettingsStore;

// What the options --keys and --debounce ask for: both programs take them the same way.
struct KeysRequest {
  bool bare = false;  // --keys without a value (print; with --setup: grant the input device)
  std::optional<std::array<InputKey, kSwitchCount>> keys;  // --keys VALUE
  std::optional<std::uint32_t> debounceMs;                 // --debounce MS
  bool Any() const { return bare || keys || debounceMs; }
};

enum class OptionTaken {
  kNotMine,  // args[i] is neither option
  kTaken,    // taken, with its value when it has one (i is left on the last argument used)
  kError,    // a wrong value: `error` holds one line
};
// Takes args[i] when it is --keys[=VALUE] or --debounce[=]MS. --keys takes the next argument
// as its value unless there is none or it starts with '-'; --debounce always takes one. A
// value is checked here (ParseKeyList, ParseDebounce), so a wrong one is refused before
// anything is stored.
OptionTaken TakeKeysOption(const std::vector<std::string_view>& args, std::size_t& i,
                           KeysRequest& request, std::string& error);

// The one-shot command: reads the product's settings, replaces what `request` gives, writes
// them back when anything was given, and prints the settings as they now stand (two lines,
// "keys=..." and "debounce=...", as the file holds them) to `out`. Problems of the old file
// are warnings on `err`. Returns the exit status: 0, or 1 when the file could not be read or
// written (one line on `err`; nothing is stored).
int RunKeysCommand(const KeysRequest& request, KeySettingsStore& store, std::string& out,
                   std::string& err);

// Reads a product's settings for the running program: the defaults when there is no file,
// and the defaults with `problem` set when it cannot be read. A file with lines that cannot be
// used sets `problem` to one line: the first of them, and how many there are in all.
KeySettings LoadKeySettings(KeySettingsStore& store, std::string& problem);
