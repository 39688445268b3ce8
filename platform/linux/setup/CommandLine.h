#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Variant.h"
#include "input/KeysCommand.h"

// The Linux program's command line. The Windows program reads none.
//
// Options are read before anything else happens: --help and --version print and end without
// claiming the single-instance name, --setup and --autostart do their one job and end, and
// nothing of the command line ever reaches Qt (so "-platform x" is an unknown option here, not
// a Qt option).
struct CommandLine {
  enum class Action {
    kRun,        // the resident program
    kHelp,       // print the usage and end with 0
    kVersion,    // print the version and end with 0
    kSetup,      // grant the attached boxes' users access and turn autostart on, then end
    kAutostart,  // turn login autostart on or off for this user, then end
    kKeys,       // store and print the product's switch-key settings (--keys, --debounce)
    kError,      // print `error` as one line and end with kUsageExitCode
  };

  Action action = Action::kRun;
  bool verbose = false;      // write every device attempt, not only each change
  bool show = false;         // bring up the status window once started
  bool autostartOn = false;  // kAutostart: on (true) or off (false)
  bool yes = false;          // --yes: --setup asks no question, even on a terminal
  std::string udevRulesDir;  // --udev-rules-dir: where --setup writes its rule (empty: default)
  // kKeys: what to store and print. With --setup, a bare --keys asks the set-up to open the
  // input device (/dev/uinput) to the user at the seat as well.
  KeysRequest keys;
  // kSetup with --keys off: take the input device's rule back instead (nothing else is done).
  bool keysOff = false;
  std::string error;  // kError: what was wrong, one line without the program's name
};

inline constexpr int kUsageExitCode = 2;
inline constexpr const char* kDefaultUdevRulesDir = "/etc/udev/rules.d";

// Reads the arguments after the program's name. Options may come in any order; the first one
// that is not understood makes the result kError. "--opt=value" and "--opt value" both work for
// options with a value. Conflicting actions (say --setup with --help) are an error, except that
// --help and --version win over anything else, as users expect.
CommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// The file name of the running program as the user typed it (argv[0] without its folder), for
// messages; "korvelanix.exe" when argv[0] is empty.
std::string ProgramNameOf(const char* argv0);

// The usage text, naming `programName`.
std::string HelpText(const std::string& programName);

// "<program> <version>" for a product; without one, a line for each product.
std::string VersionText(const std::string& programName, std::optional<ProductVariant> variant);

// The one line a copy under a name that names no product writes before it ends.
std::string NoProductLine(const std::string& programName);
