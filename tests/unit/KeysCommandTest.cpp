// The switch settings' options as both programs take them, and the one-shot command that
// stores them in the settings file with profiles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/KeysCommand.h"
#include "tests/support/FakeInput.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// --- the options ----------------------------------------------------------------------------

struct OptionCase {
  std::vector<std::string_view> args;
  OptionTaken result;
  std::size_t nextIndex;  // where i is left
  // What the request then says: "bare", "list", "profile=NAME", "keys=...", "NAME=MS", joined
  // by ';' in that order; or, for kError, a part of the error.
  const char* says;
};

// Turns the request into one string. A field that is not set adds nothing, so comparing the whole
// string also shows that an option set no field besides its own.
std::string Says(const KeysRequest& request) {
  std::vector<std::string> parts;
  if (request.bare) parts.push_back("bare");
  if (request.list) parts.push_back("list");
  if (request.profile) parts.push_back("profile=" + *request.profile);
  if (request.bindings) parts.push_back("keys=" + FormatBindings(*request.bindings));
  // The rules and request.timings share their index, so the name at i belongs to the value at i,
  // and the parts follow the table's order.
  for (std::size_t i = 0; i < kTimingRules.size(); ++i) {
    if (request.timings[i]) {
      parts.push_back(std::string(kTimingRules[i].name) + "=" +
                      std::to_string(*request.timings[i]));
    }
  }
  std::string text;
  // The separator is added before each part but the first: "bare" and "profile=work" give
  // "bare;profile=work".
  for (const std::string& part : parts) text += (text.empty() ? "" : ";") + part;
  return text;
}

// "/pulse" is accepted but not printed, so "1=space/pulse" comes back as "1=space". The limits are
// tried from both sides where a rule is easy to get wrong: a long press of 200 passes and 199 does
// not. The long profile name has 26 letters and 7 digits, 33 characters, one more than allowed.
// "--accept" shows that the start of an option's name is not taken for the option.
const OptionCase kOptions[] = {
    {{"--keys", "1=space/pulse,long1=enter"}, OptionTaken::kTaken, 1, "keys=1=space,long1=enter"},
    {{"--keys=off"}, OptionTaken::kTaken, 0, "keys=off"},
    {{"--keys"}, OptionTaken::kTaken, 0, "bare"},
    {{"--keys", "--debounce", "5"}, OptionTaken::kTaken, 0, "bare"},
    {{"--profile", "work"}, OptionTaken::kTaken, 1, "profile=work"},
    {{"--profile=Lesen-2"}, OptionTaken::kTaken, 0, "profile=Lesen-2"},
    {{"--profiles"}, OptionTaken::kTaken, 0, "list"},
    {{"--accept-time", "150"}, OptionTaken::kTaken, 1, "accept-time=150"},
    {{"--ignore-repeat=5000"}, OptionTaken::kTaken, 0, "ignore-repeat=5000"},
    {{"--debounce", "15"}, OptionTaken::kTaken, 1, "debounce=15"},
    {{"--long-press", "200"}, OptionTaken::kTaken, 1, "long-press=200"},
    {{"--pointer-speed", "2000"}, OptionTaken::kTaken, 1, "pointer-speed=2000"},
    // Refusals, each of one line.
    {{"--keys", "1=space/toggle"}, OptionTaken::kError, 1, "--keys: 'toggle' is no mode"},
    {{"--keys", "1=ctrl+"}, OptionTaken::kError, 1, "--keys: "},
    {{"--keys", "1=a+b"}, OptionTaken::kError, 1, "names two keys"},
    {{"--keys", "4=shift+pointer-up"}, OptionTaken::kError, 1, "modifiers go with a key only"},
    {{"--keys", "long6=enter"}, OptionTaken::kError, 1, "'long6' is no switch"},
    {{"--keys", "1=space/latch,long1=enter"}, OptionTaken::kError, 1, "cannot be latch"},
    {{"--keys", "1=a,1=b"}, OptionTaken::kError, 1, "switch 1 is given twice"},
    {{"--keys="}, OptionTaken::kError, 0, "no mapping given"},
    {{"--accept-time", "5001"}, OptionTaken::kError, 1, "--accept-time: "},
    {{"--long-press", "199"}, OptionTaken::kError, 1, "--long-press: "},
    {{"--pointer-speed", "19"}, OptionTaken::kError, 1, "--pointer-speed: "},
    {{"--debounce", "x"}, OptionTaken::kError, 1, "--debounce: "},
    {{"--debounce"}, OptionTaken::kError, 0, "option --debounce needs a value (0 to 1000 ms)"},
    {{"--profile"}, OptionTaken::kError, 0, "option --profile needs a name"},
    {{"--profile", "a b"}, OptionTaken::kError, 1, "--profile: 'a b' is no profile name"},
    {{"--profile", "x[1]"}, OptionTaken::kError, 1, "is no profile name"},
    {{"--profile", "abcdefghijklmnopqrstuvwxyz1234567"}, OptionTaken::kError, 1, "1 to 32"},
    {{"--profiles=work"}, OptionTaken::kError, 0, "option --profiles takes no value"},
    {{"--show"}, OptionTaken::kNotMine, 0, ""},
    {{"--keysx"}, OptionTaken::kNotMine, 0, ""},
    {{"--accept"}, OptionTaken::kNotMine, 0, ""},
};

class KeysOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(KeysOption, TakesItsValueOrRefusesItInOneLine) {
  const OptionCase& c = GetParam();
  KeysRequest request;
  std::string error;
  std::size_t i = 0;
  EXPECT_EQ(TakeKeysOption(c.args, i, request, error), c.result);
  // The index is checked for refusals too: a refused separate value counts as used, while a
  // missing one leaves i on the option.
  EXPECT_EQ(i, c.nextIndex);
  // For a refusal, says is a part of the message and the request is not looked at.
  if (c.result == OptionTaken::kError) {
    EXPECT_THAT(error, HasSubstr(c.says));
    EXPECT_EQ(error.find('\n'), std::string::npos);
  } else {
    // This also covers kNotMine, where the empty string means that the request was left untouched.
    EXPECT_EQ(Says(request), c.says);
  }
}

INSTANTIATE_TEST_SUITE_P(KeysCommand, KeysOption, ::testing::ValuesIn(kOptions));

// --- the command ----------------------------------------------------------------------------

// The request of `args`, every one of which must be taken.
KeysRequest Request(std::vector<std::string_view> args) {
  KeysRequest request;
  // TakeKeysOption moves i onto the value it used and the loop steps past it: with "--keys 1=a
  // --long-press 500", i goes from 0 to 1, then from 2 to 3.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string error;
    EXPECT_EQ(TakeKeysOption(args, i, request, error), OptionTaken::kTaken) << error;
  }
  return request;
}

// Must be defined before kCommands, which keeps pointers from c_str(): objects in one source file
// are initialized in the order of their definitions. The text has no profile line or section, and
// it is read as the profile "default".
const std::string kOld = "keys=2=enter\ndebounce=40\n";
// The first line names the active profile. Settings that a section leaves out take their defaults,
// so "work" has just the accept time changed.
const std::string kTwo =
    "profile=work\n[default]\nkeys=1=space\n[work]\nkeys=1=a/latch\naccept-time=100\n";

// The expected print of one profile, with the last two timings at their defaults; rows that change
// those write the whole text out.
std::string Profile(const std::string& name, const std::string& keys,
                    const std::string& timings = "accept-time=0\nignore-repeat=0\ndebounce=0\n") {
  return "profile=" + name + "\nkeys=" + keys + "\n" + timings +
         "long-press=800\npointer-speed=300\n";
}

struct CommandCase {
  const char* name;
  const char* before;  // nullptr: no file
  std::vector<std::string_view> args;
  // The exact output, which is the profile that was changed or chosen, or the list for
  // "--profiles".
  std::string out;
  // The file after, as the command prints each profile ("" when nothing is written), and the
  // active profile's name.
  std::vector<std::string> stored;
  // Compared only when something was written, so rows that just print leave it empty.
  std::string active;
};

// What "--profile" does depends on what comes with it. With settings, it changes or makes that
// profile and the active one stays: after "--profile reading --keys ..." the active profile is
// still "default". Alone, it makes the profile active, and creates it if needed. With a bare
// "--keys" it prints that profile and writes nothing. Settings without "--profile" go to the
// active profile, which is "work" in kTwo.
const CommandCase kCommands[] = {
    {"BareKeysPrintsTheDefaultsWithoutAFile",
     nullptr,
     {"--keys"},
     Profile("default", "off"),
     {},
     ""},
    {"AnOldFileIsTheDefaultProfile",
     kOld.c_str(),
     {"--keys"},
     Profile("default", "2=enter", "accept-time=0\nignore-repeat=0\ndebounce=40\n"),
     {},
     ""},
    {"KeysReplaceTheMappingAndKeepTheTimings",
     kOld.c_str(),
     {"--keys", "1=space/pulse,long1=enter", "--long-press", "500"},
     "profile=default\nkeys=1=space,long1=enter\naccept-time=0\nignore-repeat=0\ndebounce=40\n"
     "long-press=500\npointer-speed=300\n",
     {"profile=default\nkeys=1=space,long1=enter\naccept-time=0\nignore-repeat=0\ndebounce=40\n"
      "long-press=500\npointer-speed=300\n"},
     "default"},
    {"SettingsGoToTheActiveProfile",
     kTwo.c_str(),
     {"--ignore-repeat", "300"},
     Profile("work", "1=a/latch", "accept-time=100\nignore-repeat=300\ndebounce=0\n"),
     {Profile("default", "1=space"),
      Profile("work", "1=a/latch", "accept-time=100\nignore-repeat=300\ndebounce=0\n")},
     "work"},
    {"ProfileBeforeSettingsMakesItAndKeepsTheActiveOne",
     nullptr,
     {"--profile", "reading", "--keys", "1=pointer-right/latch", "--pointer-speed", "100"},
     "profile=reading\nkeys=1=pointer-right/latch\naccept-time=0\nignore-repeat=0\ndebounce=0\n"
     "long-press=800\npointer-speed=100\n",
     {Profile("default", "off"),
      "profile=reading\nkeys=1=pointer-right/latch\naccept-time=0\nignore-repeat=0\n"
      "debounce=0\nlong-press=800\npointer-speed=100\n"},
     "default"},
    {"ProfileAloneMakesItActive",
     kTwo.c_str(),
     {"--profile", "default"},
     Profile("default", "1=space"),
     {Profile("default", "1=space"),
      Profile("work", "1=a/latch", "accept-time=100\nignore-repeat=0\ndebounce=0\n")},
     "default"},
    {"ProfileAloneMakesANewOneActive",
     kOld.c_str(),
     {"--profile", "empty"},
     Profile("empty", "off"),
     {Profile("default", "2=enter", "accept-time=0\nignore-repeat=0\ndebounce=40\n"),
      Profile("empty", "off")},
     "empty"},
    {"ProfileWithBareKeysPrintsThatOneOnly",
     kTwo.c_str(),
     {"--profile", "default", "--keys"},
     Profile("default", "1=space"),
     {},
     ""},
    {"ProfilesListsThemWithTheActiveMarked",
     kTwo.c_str(),
     {"--profiles"},
     "  default\n* work\n",
     {},
     ""},
    {"ProfilesOfAnOldFileIsTheDefault", kOld.c_str(), {"--profiles"}, "* default\n", {}, ""},
};

class KeysCommandRun : public ::testing::TestWithParam<CommandCase> {};

TEST_P(KeysCommandRun, StoresAndPrintsTheSettings) {
  const CommandCase& c = GetParam();
  FakeKeySettingsStore store;
  store.present = c.before != nullptr;
  // The test is needed because a std::string must not be assigned from a null pointer.
  if (c.before != nullptr) store.text = c.before;
  std::string out, err;
  EXPECT_EQ(RunKeysCommand(Request(c.args), store, out, err), 0);
  EXPECT_EQ(out, c.out);
  // Reading a file without profiles is no reason for a warning, so err must be empty for the old
  // form too.
  EXPECT_EQ(err, "");
  // Several options in one command, such as a mapping and a long press, still make a single write.
  EXPECT_EQ(store.calls.Count("Write"), c.stored.empty() ? 0 : 1);
  // Rows that only print are done here; the rest of the test is about the written text.
  if (c.stored.empty()) return;
  // What was written reads back whole, as the running program reads it.
  std::vector<std::string> problems;
  const KeyProfiles stored = ReadKeyProfiles(store.text, problems);
  // The writer must produce nothing that the reader complains about, or each later start would
  // report a problem.
  EXPECT_THAT(problems, testing::IsEmpty());
  std::vector<std::string> printed;
  for (const KeyProfile& profile : stored.profiles) printed.push_back(FormatProfile(profile));
  // Comparing all profiles, not just the changed one, shows that the others were kept, with their
  // settings and their order.
  EXPECT_EQ(printed, c.stored);
  EXPECT_EQ(stored.active, c.active);
}

INSTANTIATE_TEST_SUITE_P(KeysCommand, KeysCommandRun, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeysCommand, ABadOldFileIsWarnedAboutAndReplaced) {
  FakeKeySettingsStore store;
  store.present = true;
  // Switch 7 is outside 1 to 5, so the stored mapping is refused and nothing of it can be kept.
  store.text = "keys=7=x\n";
  std::string out, err;
  // The old file's problem is a warning and not a failure, so the status is 0 and the new mapping
  // is stored.
  EXPECT_EQ(RunKeysCommand(Request({"--keys", "1=a"}), store, out, err), 0);
  EXPECT_THAT(err, HasSubstr("warning: /home/user/.config/korvelanix-keys.conf, line 1"));
  EXPECT_EQ(out, Profile("default", "1=a"));
  std::vector<std::string> problems;
  // The profiles are a temporary, which lives until the end of this full expression; the bindings
  // are formatted within it, so nothing refers to them later.
  EXPECT_EQ(FormatBindings(ReadKeyProfiles(store.text, problems).Active().bindings), "1=a");
}

TEST(KeysCommand, AFileThatCannotBeReadOrWrittenStoresNothing) {
  // Storing a setting and making a profile active both read the file, change it and write it back,
  // so both must stop at the first failure.
  for (const auto& args : {std::vector<std::string_view>{"--keys", "1=a"},
                           std::vector<std::string_view>{"--profile", "work"}}) {
    SCOPED_TRACE(args.front());
    FakeKeySettingsStore unreadable;
    unreadable.present = true;
    unreadable.readFails = true;
    std::string out, err;
    EXPECT_EQ(RunKeysCommand(Request(args), unreadable, out, err), 1);
    // After the failed read no write is tried, since it would replace profiles that were never
    // read with defaults.
    EXPECT_THAT(unreadable.calls.Entries(), ElementsAre("Read"));
    EXPECT_EQ(err, "/home/user/.config/korvelanix-keys.conf: permission denied (test)\n");

    FakeKeySettingsStore readOnly;
    readOnly.writeFails = true;
    // The first run filled err, and the comparisons below are exact.
    out.clear();
    err.clear();
    EXPECT_EQ(RunKeysCommand(Request(args), readOnly, out, err), 1);
    // The profile is not printed when the write failed, as it is not what the file holds.
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "/home/user/.config/korvelanix-keys.conf: read-only file system (test)\n");
  }
}

TEST(KeysCommand, TheRunningProgramLoadsTheDefaultsFromAnUnreadableFile) {
  FakeKeySettingsStore store;
  store.present = true;
  store.readFails = true;
  std::string problem;
  const KeyProfiles profiles = LoadKeyProfiles(store, problem);
  // Even without a readable file there is a profile called "default" and it is the active one, so
  // Active() has something to return.
  EXPECT_EQ(profiles.active, "default");
  // The defaults bind no switch, which is what the message below tells the user.
  EXPECT_FALSE(AnyAction(profiles.Active().bindings));
  EXPECT_THAT(problem, HasSubstr("permission denied (test); no switch does anything"));
}

TEST(KeysCommand, TheRunningProgramGetsOneLineForAFileOfManyBadLines) {
  struct Case {
    std::string text;
    std::string problem;
  };
  const std::string where = "/home/user/.config/korvelanix-keys.conf, ";
  std::string manyBad;
  for (int i = 0; i < 2048; ++i) manyBad += "x\n";
  // Only the first problem is quoted, with its line number, and a count follows when there are
  // more. The 2048 bad lines therefore give one line that ends with the total, not 2048 lines.
  const std::vector<Case> cases = {
      {"keys=1=space\n", ""},
      {"keys=1=space\ncolour=red\n", where + "line 2: 'colour=red' is not profile=, keys=, a timing"
                                             " or a [profile]; skipped"},
      {"keys=7=a\ncolour=red\n", where + "line 1: '7' is no switch"},
      {manyBad, where + "line 1: 'x' is not profile=, keys=, a timing or a [profile]; skipped"
                        " (2048 problems in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    FakeKeySettingsStore store;
    store.present = true;
    store.text = c.text;
    std::string problem;
    LoadKeyProfiles(store, problem);
    // The row with switch 7 gives just the beginning of its message, so the start is compared and
    // the count is checked separately below.
    EXPECT_THAT(problem, testing::StartsWith(c.problem));
    if (c.text.starts_with("keys=7")) {
      EXPECT_THAT(problem, HasSubstr("(2 problems in all)"));
    }
  }
}

}  // namespace
