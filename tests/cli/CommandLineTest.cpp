// The command line's decisions, as tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input/KeyNames.h"
#include "platform/linux/setup/CommandLine.h"

namespace {

using Action = CommandLine::Action;

// One row of the table. The rows fill the fields by position, so the order here is part of every
// row: to reach a late field, a row must write out those before it, as SetupWithoutQuestion does
// with three false and two {} before its true. A new field belongs at the end, with a default, so
// that the present rows keep their meaning.
struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique in the table and, by
  // GoogleTest's rule, made of letters and digits only.
  const char* name;
  // What follows the program's name on the command line; the name itself is not among the
  // arguments. The views point at string literals, which outlive the tests.
  std::vector<std::string_view> args;
  Action action;
  bool verbose = false;
  bool show = false;
  bool autostartOn = false;
  std::string rulesDir = {};
  // The bare message, without the "korvelanix.exe: " in front and the newline behind that the
  // running program prints with it.
  std::string error = {};
  bool yes = false;
};

// Has no state of its own; it only ties the test body to the rows given by
// INSTANTIATE_TEST_SUITE_P.
class ParseCommandLineCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineCases, GivesTheActionAndItsOptions) {
  const ParseCase& c = GetParam();
  const CommandLine result = ParseCommandLine(c.args);
  EXPECT_EQ(result.action, c.action);
  // Compared before the early return, so that a row without an error also demands an empty
  // message.
  EXPECT_EQ(result.error, c.error);
  // After an error only the action and the message count. What the parser had already set by then
  // is left open, so the other fields of an error row are mere fillers.
  if (c.action == Action::kError) return;
  EXPECT_EQ(result.verbose, c.verbose);
  EXPECT_EQ(result.show, c.show);
  EXPECT_EQ(result.autostartOn, c.autostartOn);
  EXPECT_EQ(result.udevRulesDir, c.rulesDir);
  EXPECT_EQ(result.yes, c.yes);
}

// The tests are named after the rows, for example
// Table/ParseCommandLineCases.GivesTheActionAndItsOptions/Nothing. Pairs of rows cover both ways
// to give a value ("--udev-rules-dir /tmp/r" and "--udev-rules-dir=/tmp/r") and both orders of
// --setup and its option. Help replaces a --setup given before it, while --setup with --autostart
// is an error. AutostartOffInline expects autostartOn to be false, which is the field's default,
// so the row does not write it.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLineCases,
    testing::Values(
        ParseCase{"Nothing", {}, Action::kRun},
        ParseCase{"Verbose", {"--verbose"}, Action::kRun, true},
        ParseCase{"VerboseShort", {"-v"}, Action::kRun, true},
        ParseCase{"ShowAndVerbose", {"--show", "-v"}, Action::kRun, true, true},
        ParseCase{"Help", {"--help"}, Action::kHelp}, ParseCase{"HelpShort", {"-h"}, Action::kHelp},
        ParseCase{"HelpWinsOverSetup", {"--setup", "--help"}, Action::kHelp},
        ParseCase{"Version", {"--version"}, Action::kVersion},
        ParseCase{"VersionShort", {"-V"}, Action::kVersion},
        ParseCase{"Setup", {"--setup"}, Action::kSetup},
        ParseCase{"SetupWithRulesDir",
                  {"--setup", "--udev-rules-dir", "/tmp/r"},
                  Action::kSetup,
                  false,
                  false,
                  false,
                  "/tmp/r"},
        ParseCase{"SetupWithRulesDirInline",
                  {"--udev-rules-dir=/tmp/r", "--setup"},
                  Action::kSetup,
                  false,
                  false,
                  false,
                  "/tmp/r"},
        ParseCase{"AutostartOn", {"--autostart", "on"}, Action::kAutostart, false, false, true},
        ParseCase{"AutostartOffInline", {"--autostart=off"}, Action::kAutostart},
        ParseCase{"AutostartBadValue",
                  {"--autostart", "yes"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "option --autostart takes on or off, not 'yes'"},
        ParseCase{"AutostartNoValue",
                  {"--autostart"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "option --autostart needs a value: on or off"},
        ParseCase{"QtOptionIsUnknown",
                  {"-platform", "bogus"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "unknown option '-platform' (see --help)"},
        ParseCase{"UnknownLongOption",
                  {"--verbose", "--frobnicate"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "unknown option '--frobnicate' (see --help)"},
        ParseCase{"StrayArgument",
                  {"file.txt"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "unexpected argument 'file.txt' (see --help)"},
        ParseCase{"ValueOnAFlag",
                  {"--show=yes"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "option --show takes no value"},
        ParseCase{"SetupAndAutostart",
                  {"--setup", "--autostart", "on"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "--setup and --autostart cannot be used together (see --help)"},
        ParseCase{"SetupWithoutQuestion",
                  {"--yes", "--setup"},
                  Action::kSetup,
                  false,
                  false,
                  false,
                  {},
                  {},
                  true},
        ParseCase{"YesWithoutSetup",
                  {"--yes"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "--yes is an option of --setup (see --help)"},
        ParseCase{"RulesDirWithoutSetup",
                  {"--udev-rules-dir", "/tmp"},
                  Action::kError,
                  false,
                  false,
                  false,
                  {},
                  "--udev-rules-dir is an option of --setup (see --help)"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// A row for the switch settings' options, filled by position like ParseCase. "(none)" marks an
// option that was not given, which differs from one given with an empty effect: "off" is a mapping
// without bindings, and a debounce of 0 is a value to store.
struct KeysParseCase {
  const char* name;
  std::vector<std::string_view> args;
  Action action;
  // True for --keys without a mapping. The flag does not say what will happen: alone it leads to
  // kKeys, with --setup to kSetup.
  bool bare = false;
  // The mapping in the text form that FormatBindings gives, not as typed in args.
  const char* keys = "(none)";
  // Empty when the option is absent. The row Both expects 0u for --debounce=0, so the parser must
  // keep "set to zero" apart from "not given".
  std::optional<std::uint32_t> debounceMs = std::nullopt;
  std::string error = {};
  std::string profile = "(none)";
  // Set by --profiles, which asks for the list of profiles; --profile sets `profile` instead.
  bool list = false;
};

// A separate fixture because the rows have another type: TestWithParam takes one parameter type
// for each class.
class ParseKeysOptions : public testing::TestWithParam<KeysParseCase> {};

// Expected by two rows: --setup with a mapping and --setup with a profile are refused with the
// same words. Only a bare --keys or "--keys off" goes with --setup.
const std::string kSetupTakesNoMapping =
    "--setup takes --keys without a mapping; set the mapping as yourself (see --help)";

TEST_P(ParseKeysOptions, GiveTheKeysCommandOrOneLine) {
  const KeysParseCase& c = GetParam();
  const CommandLine result = ParseCommandLine(c.args);
  EXPECT_EQ(result.action, c.action);
  EXPECT_EQ(result.error, c.error);
  // As above, an error row promises nothing about the parsed settings, even if a valid option came
  // before the wrong one.
  if (c.action == Action::kError) return;
  EXPECT_EQ(result.keys.bare, c.bare);
  // The bindings are compared as text, so a failure shows readable mappings. Formatting also evens
  // out the spelling: "2=F5" in the arguments is expected as "2=f5".
  EXPECT_EQ(result.keys.bindings ? FormatBindings(*result.keys.bindings) : "(none)", c.keys);
  EXPECT_EQ(result.keys.timings[2], c.debounceMs);  // kTimingRules[2] is the debounce
  // An absent profile is turned into the same "(none)" that the rows have as their default, so one
  // comparison covers both cases.
  EXPECT_EQ(result.keys.profile.value_or("(none)"), c.profile);
  EXPECT_EQ(result.keys.list, c.list);
}

// MapInline shows that only the first '=' of "--keys=2=F5" parts the option from its value.
// UnknownName takes the key names from AllKeyNames(), so it follows that list, but the six pointer
// and wheel names are written out here and must be changed by hand. TheExampleMapping loses
// "/pulse", the mode that is not written, and keeps "/latch"; its split literals join into one
// argument. HelpWins expects the mapping read before --help to be still in the result, though the
// action is kHelp.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseKeysOptions,
    testing::Values(
        KeysParseCase{"Print", {"--keys"}, Action::kKeys, true},
        KeysParseCase{"Map",
                      {"--keys", "1=space,2=enter,3=button1"},
                      Action::kKeys,
                      false,
                      "1=space,2=enter,3=button1"},
        KeysParseCase{"MapInline", {"--keys=2=F5"}, Action::kKeys, false, "2=f5"},
        KeysParseCase{"Off", {"--keys", "off"}, Action::kKeys, false, "off"},
        KeysParseCase{"Debounce", {"--debounce", "30"}, Action::kKeys, false, "(none)", 30u},
        KeysParseCase{"Both", {"--debounce=0", "--keys", "1=a"}, Action::kKeys, false, "1=a", 0u},
        KeysParseCase{"SetupGrantsTheInputDevice", {"--setup", "--keys"}, Action::kSetup, true},
        KeysParseCase{"WrongSwitch",
                      {"--keys", "0=space"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "--keys: '0' is no switch: the switches are 1 to 5"},
        KeysParseCase{"UnknownName",
                      {"--keys", "1=meta"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "--keys: 'meta' is no key name; the names are: " + AllKeyNames() +
                          ", pointer-up pointer-down pointer-left pointer-right wheel-up "
                          "wheel-down"},
        KeysParseCase{"Malformed",
                      {"--keys", "1:space"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "--keys: '1:space' is not switch=action (write it as 1=space)"},
        KeysParseCase{"DebounceTooLong",
                      {"--debounce", "2000"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "--debounce: '2000' is no debounce: give ms from 0 to 1000"},
        KeysParseCase{"DebounceMissing",
                      {"--debounce"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "option --debounce needs a value (0 to 1000 ms)"},
        KeysParseCase{"SetupWithAMapping",
                      {"--setup", "--keys", "1=a"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      kSetupTakesNoMapping},
        KeysParseCase{"WithShow",
                      {"--keys", "1=a", "--show"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "the switch settings' options only store or print the settings; start the "
                      "program without them (see --help)"},
        KeysParseCase{"WithAutostart",
                      {"--autostart", "on", "--keys"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "--autostart and the switch settings' options cannot be used together (see "
                      "--help)"},
        KeysParseCase{"TheExampleMapping",
                      {"--keys",
                       "1=space/pulse,long1=enter,2=button1/latch,3=ctrl+c,4=pointer-"
                       "right,5=wheel-down"},
                      Action::kKeys,
                      false,
                      "1=space,long1=enter,2=button1/latch,3=ctrl+c,4=pointer-right,5=wheel-down"},
        KeysParseCase{"ProfileBeforeItsSettings",
                      {"--profile", "school", "--accept-time", "100", "--debounce=20"},
                      Action::kKeys,
                      false,
                      "(none)",
                      20u,
                      "",
                      "school"},
        KeysParseCase{"ProfileAlone",
                      {"--profile=home"},
                      Action::kKeys,
                      false,
                      "(none)",
                      std::nullopt,
                      "",
                      "home"},
        KeysParseCase{"Profiles",
                      {"--profiles"},
                      Action::kKeys,
                      false,
                      "(none)",
                      std::nullopt,
                      "",
                      "(none)",
                      true},
        KeysParseCase{"ABadProfileName",
                      {"--profile", "a,b", "--keys", "1=a"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      "--profile: 'a,b' is no profile name: no blank, control character, ',', "
                      "'=', '/', '[' or ']'"},
        KeysParseCase{"SetupWithAProfile",
                      {"--setup", "--profile", "home"},
                      Action::kError,
                      false,
                      "(none)",
                      std::nullopt,
                      kSetupTakesNoMapping},
        KeysParseCase{"HelpWins", {"--keys", "1=a", "--help"}, Action::kHelp, false, "1=a"}),
    [](const testing::TestParamInfo<KeysParseCase>& info) { return info.param.name; });

// A plain test, as the rows have no field for keysOff. It shares the fixture's name without using
// it; the table's tests are filed under Table/ParseKeysOptions, so the two do not mix.
TEST(ParseKeysOptions, SetupWithKeysOffTakesTheInputDeviceBack) {
  const CommandLine off = ParseCommandLine({"--setup", "--keys", "off"});
  EXPECT_EQ(off.action, Action::kSetup);
  EXPECT_TRUE(off.keysOff);
  // "off" is a mapping, so the command is not a bare --keys; with --setup, bare and keysOff are
  // the two opposite requests and must not both be set.
  EXPECT_FALSE(off.keys.bare);
  // The bare form asks for the input device, the opposite of taking it back.
  EXPECT_FALSE(ParseCommandLine({"--setup", "--keys"}).keysOff);
  EXPECT_FALSE(ParseCommandLine({"--keys", "off"}).keysOff);  // the user's own mapping
  // "off" with a debounce is a mapping to store, which --setup refuses.
  EXPECT_EQ(ParseCommandLine({"--setup", "--keys", "off", "--debounce", "5"}).action,
            Action::kError);
}

TEST(CommandLineTexts, NameTheProgramAsTypedAndTheProductsVersion) {
  // Only the last part of the path is kept, and a name is not completed: without .exe it stays
  // without, and with .exe the ending is kept, as the next line shows.
  EXPECT_EQ(ProgramNameOf("/usr/bin/korvelanix"), "korvelanix");
  EXPECT_EQ(ProgramNameOf("dravmino.exe"), "dravmino.exe");
  // A program can be started with an empty argv[0]; the messages then still need a name to begin
  // with, and this one is the fallback.
  EXPECT_EQ(ProgramNameOf(""), "korvelanix.exe");
  // The name comes from the first argument and the number from the variant, so a renamed copy
  // would show its own name beside the product's version.
  EXPECT_EQ(VersionText("korvelanix", ProductVariant::Korvelanix), "korvelanix 3.1\n");
  EXPECT_EQ(VersionText("dravmino", ProductVariant::Dravmino), "dravmino 4.1\n");
  // Without a variant no single version applies, so both products are listed under their full
  // names and the given "x" does not appear.
  EXPECT_EQ(VersionText("x", std::nullopt), "dravmino.exe 4.1\nkorvelanix.exe 3.1\n");
  // Only the usage line is looked for, so the rest of the help can change without touching this
  // test.
  EXPECT_NE(HelpText("korvelanix").find("Usage: korvelanix [OPTION]..."), std::string::npos);
}

}  // namespace
