// Switches as keys: the names, the mapping as typed, the debounce and the settings file, and
// the one-shot command that stores them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "input/KeySettings.h"
#include "input/KeysCommand.h"
#include "tests/support/FakeInput.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A row either has formatted set, and the text must parse and print as that, or has nullptr there,
// and errorPart must turn up in the refusal.
struct ListCase {
  const char* text;
  const char* formatted;  // nullptr: refused
  // Every message contains the empty string, so a row that parses can leave this out.
  const char* errorPart = "";
};

// Spaces around the parts and upper case are accepted, and what is printed is lower case and
// ordered by switch: " 3 = Button3 , 1=SPACE " becomes "1=space,3=button3". A trailing or doubled
// comma is refused because it leaves an empty piece without a '='. The last row has a line break
// inside its text and expects a '?' in the error, so quoting bad input must not break the message
// into two lines.
const ListCase kLists[] = {
    {"1=space,2=enter,3=button1", "1=space,2=enter,3=button1"},
    {"off", "off"},
    {"OFF", "off"},
    {" 3 = Button3 , 1=SPACE ", "1=space,3=button3"},
    {"5=f12", "5=f12"},
    {"1=a,2=z,3=0,4=9,5=pagedown", "1=a,2=z,3=0,4=9,5=pagedown"},
    {"1=Escape,2=BackSpace,3=TAB,4=home,5=End", "1=escape,2=backspace,3=tab,4=home,5=end"},
    {"1=up,2=down,3=left,4=right,5=PageUp", "1=up,2=down,3=left,4=right,5=pageup"},
    {"1=f1,2=button2", "1=f1,2=button2"},
    {"0=space", nullptr, "'0' is no switch: the switches are 1 to 5"},
    {"6=space", nullptr, "'6' is no switch"},
    {"-1=space", nullptr, "is no switch"},
    {"1x=space", nullptr, "is no switch"},
    {"99999999999=space", nullptr, "is no switch"},
    {"1=spacebar", nullptr, "'spacebar' is no key name; the names are: space enter"},
    {"1=f13", nullptr, "'f13' is no key name"},
    {"1=button4", nullptr, "'button4' is no key name"},
    {"1=aa", nullptr, "'aa' is no key name"},
    {"1=space,1=enter", nullptr, "switch 1 is given twice"},
    {"1=space,", nullptr, "'' is not switch=key"},
    {"1=space,,2=enter", nullptr, "is not switch=key"},
    {"space", nullptr, "'space' is not switch=key"},
    {"1=", nullptr, "'1=' is not switch=key"},
    {"=space", nullptr, "is not switch=key"},
    {"", nullptr, "no mapping given"},
    {"1=space\n2=enter", nullptr, "?"},
};

class KeyList : public ::testing::TestWithParam<ListCase> {};

TEST_P(KeyList, ParsesOrRefusesWithOneLine) {
  const ListCase& c = GetParam();
  std::string error;
  const auto keys = ParseKeyList(c.text, error);
  if (c.formatted != nullptr) {
    // This is an ASSERT because the next lines dereference keys, which must not happen after a
    // refusal. The streamed error then tells why the row did not parse.
    ASSERT_TRUE(keys) << error;
    EXPECT_EQ(FormatKeyList(*keys), c.formatted);
    // What is printed reads back as the same mapping.
    EXPECT_EQ(ParseKeyList(FormatKeyList(*keys), error), keys);
  } else {
    EXPECT_FALSE(keys);
    EXPECT_THAT(error, HasSubstr(c.errorPart));
    // Messages quote what was typed, so a line break in the input must be replaced before it gets
    // into the error.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(KeySettings, KeyList, ::testing::ValuesIn(kLists));

TEST(KeyNames, EveryKeyHasOneNameThatReadsBack) {
  // Index 0 is left out, and the loop ends before the modifiers, which have no name of their own:
  // KeyName(InputKey::Ctrl) is checked to be empty below.
  for (std::size_t i = 1; i < kFirstModifierIndex; ++i) {
    const auto key = static_cast<InputKey>(i);
    // An empty name could not read back, since KeyOfName("") gives nullopt. The index is printed
    // because there is no name to show.
    ASSERT_FALSE(KeyName(key).empty()) << i;
    // The round trip also proves the names distinct: if two keys shared a name, KeyOfName could
    // give back just one of them and the other would fail here.
    EXPECT_EQ(KeyOfName(KeyName(key)), key) << KeyName(key);
  }
  EXPECT_EQ(KeyName(InputKey::Button1), "button1");
  EXPECT_EQ(KeyName(InputKey::Digit0), "0");
  EXPECT_EQ(KeyOfName(""), std::nullopt);
  // A modifier is a word of a combination, never a switch's key on its own.
  EXPECT_EQ(KeyOfName("ctrl"), std::nullopt);
  EXPECT_EQ(KeyName(InputKey::Ctrl), "");
}

struct DebounceCase {
  const char* text;
  // The parsed value, or nullopt when the text must be refused.
  std::optional<std::uint32_t> ms;
};

// Both ends of the range are tried: 0 and 1000 pass, 1001 and -5 do not. 4294967296 is 2^32, one
// more than a uint32_t holds; cut to 32 bits it would become 0 and look like a valid debounce, so
// the range has to be checked before narrowing.
const DebounceCase kDebounces[] = {
    {"0", 0u},
    {"25", 25u},
    {" 1000 ", 1000u},
    {"1001", std::nullopt},
    {"-5", std::nullopt},
    {"", std::nullopt},
    {"20ms", std::nullopt},
    {"4294967296", std::nullopt},
};

class Debounce : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(Debounce, TakesMillisecondsInRangeOnly) {
  std::string error;
  // Comparing the two optionals covers both outcomes at once: a refusal must give nullopt, and an
  // accepted text the exact number.
  EXPECT_EQ(ParseDebounce(GetParam().text, error), GetParam().ms);
  if (!GetParam().ms) {
    EXPECT_THAT(error, HasSubstr("0 to 1000"));
  }
}

INSTANTIATE_TEST_SUITE_P(KeySettings, Debounce, ::testing::ValuesIn(kDebounces));

struct FileCase {
  const char* name;
  // A std::string rather than a const char*, because one row contains a zero byte, at which a C
  // string would end.
  std::string text;
  // The mapping as FormatKeyList prints it, which is "off" when no switch has a key.
  const char* keys;
  std::uint32_t debounceMs;
  // One part for each expected problem, in the order of the lines in the file.
  std::vector<const char*> problemParts;
};

// A bad line costs its own setting and no other: "keys=1=space,9=enter" loses the whole mapping,
// the good entry for switch 1 included, but debounce=10 still counts. The binary row passes its
// length of 6 so that the zero byte and the line end after it are kept; its control bytes are
// shown as '?', while \xff comes through as it is. In the last row the first 9 bytes are the keys
// line and the rest one long comment, so cutting the text at 4096 bytes loses no setting and gives
// a single problem.
const FileCase kFiles[] = {
    {"AsWritten", "# comment\nkeys=1=space,2=enter\ndebounce=20\n", "1=space,2=enter", 20, {}},
    {"WindowsLineEnds", "keys=3=button1\r\ndebounce=5\r\n", "3=button1", 5, {}},
    {"Empty", "", "off", 0, {}},
    {"BadKeysLeaveNoKey",
     "keys=1=space,9=enter\ndebounce=10\n",
     "off",
     10,
     {"line 1: '9' is no switch"}},
    {"BadDebounceLeavesZero",
     "keys=1=space\ndebounce=soon\n",
     "1=space",
     0,
     {"line 2: 'soon' is no debounce"}},
    {"UnknownLinesAreSkipped",
     "colour=blue\nkeys=1=a\nrubbish\n",
     "1=a",
     0,
     {"line 1: 'colour=blue'", "line 3: 'rubbish'"}},
    {"BinaryIsSkipped",
     std::string("\x01\x02\xff=\0\n", 6) + "keys=2=b\n",
     "2=b",
     0,
     {"line 1: '??\xff=?' is not keys"}},
    {"TooLongIsCut", "keys=1=a\n" + std::string(5000, '#'), "1=a", 0, {"longer than 4096"}},
};

// The instantiated suite is called KeySettings/SettingsFile, so it does not clash with the plain
// TEST(SettingsFile, ...) further down.
class SettingsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, ReadsWhatItCanAndNamesTheRest) {
  const FileCase& c = GetParam();
  std::vector<std::string> problems;
  const KeySettings settings = ReadKeySettings(c.text, problems);
  EXPECT_EQ(FormatKeyList(settings.keys), c.keys);
  EXPECT_EQ(settings.debounceMs, c.debounceMs);
  // The sizes must agree before the loop, which uses one index for both vectors.
  ASSERT_THAT(problems, SizeIs(c.problemParts.size()));
  for (std::size_t i = 0; i < problems.size(); ++i) {
    EXPECT_THAT(problems[i], HasSubstr(c.problemParts[i]));
    EXPECT_EQ(problems[i].find('\n'), std::string::npos);
  }
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits or underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(KeySettings, SettingsFile, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, WrittenTextReadsBackWithoutProblems) {
  KeySettings settings;
  // Two entries are set with a gap between them, so the text must record which switch a key
  // belongs to and not just the keys in order.
  settings.keys[0] = InputKey::Space;
  settings.keys[4] = InputKey::Button3;
  settings.debounceMs = 30;
  std::vector<std::string> problems;
  // The comparison uses the whole KeySettings, and the problems are checked as well, so the
  // comment line the writer puts first must not be reported as an unknown line.
  EXPECT_EQ(ReadKeySettings(WriteKeySettings(settings), problems), settings);
  EXPECT_THAT(problems, IsEmpty());
}

// --- the command line's options and the one-shot command -----------------------------------

struct OptionCase {
  std::vector<std::string_view> args;
  OptionTaken result;
  // The index stays on the last argument used: "--keys 1=space" ends at 1, "--keys=off" at 0. The
  // caller's own increment then moves to the next option.
  std::size_t nextIndex;  // where i is left
  bool bare;
  const char* keys;  // nullptr: none given
  std::optional<std::uint32_t> debounceMs;
  const char* errorPart = "";
};

// An argument that starts another option is not taken as a value: in "--keys --debounce 5" the
// mapping stays unset, bare is true and i remains 0. "--keys=" is different from "--keys", as the
// empty value after '=' is an error. A refused separate value is still passed over, so i is 1
// after "--keys 1=nokey". "--keysx" shows that a name must match in full.
const OptionCase kOptions[] = {
    {{"--keys", "1=space"}, OptionTaken::kTaken, 1, false, "1=space", std::nullopt},
    {{"--keys=off"}, OptionTaken::kTaken, 0, false, "off", std::nullopt},
    {{"--keys"}, OptionTaken::kTaken, 0, true, nullptr, std::nullopt},
    {{"--keys", "--debounce", "5"}, OptionTaken::kTaken, 0, true, nullptr, std::nullopt},
    {{"--keys", "1=nokey"},
     OptionTaken::kError,
     1,
     false,
     nullptr,
     std::nullopt,
     "--keys: 'nokey' is no key name"},
    {{"--keys="}, OptionTaken::kError, 0, false, nullptr, std::nullopt, "no mapping given"},
    {{"--debounce", "15"}, OptionTaken::kTaken, 1, false, nullptr, 15u},
    {{"--debounce=0"}, OptionTaken::kTaken, 0, false, nullptr, 0u},
    {{"--debounce"}, OptionTaken::kError, 0, false, nullptr, std::nullopt, "needs milliseconds"},
    {{"--debounce", "x"}, OptionTaken::kError, 1, false, nullptr, std::nullopt, "--debounce: 'x'"},
    {{"--show"}, OptionTaken::kNotMine, 0, false, nullptr, std::nullopt},
    {{"--keysx"}, OptionTaken::kNotMine, 0, false, nullptr, std::nullopt},
};

class KeysOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(KeysOption, TakesItsValueOrRefusesIt) {
  const OptionCase& c = GetParam();
  KeysRequest request;
  std::string error;
  std::size_t i = 0;
  EXPECT_EQ(TakeKeysOption(c.args, i, request, error), c.result);
  EXPECT_EQ(i, c.nextIndex);
  EXPECT_EQ(request.bare, c.bare);
  // The placeholder keeps an unset mapping apart from a mapping that is set but empty, which
  // prints as "off".
  EXPECT_EQ(request.keys ? FormatKeyList(*request.keys) : std::string("(none)"),
            c.keys ? c.keys : "(none)");
  EXPECT_EQ(request.debounceMs, c.debounceMs);
  EXPECT_THAT(error, HasSubstr(c.errorPart));
}

INSTANTIATE_TEST_SUITE_P(KeySettings, KeysOption, ::testing::ValuesIn(kOptions));

// Builds by hand the request that the options would give, so the command is tested apart from
// TakeKeysOption.
KeysRequest Request(const char* keys, std::optional<std::uint32_t> debounceMs) {
  KeysRequest request;
  std::string error;
  // The error is dropped here, so callers must pass a mapping that parses.
  if (keys != nullptr) request.keys = ParseKeyList(keys, error);
  request.debounceMs = debounceMs;
  // Without any setting the command just prints what is stored, as after "--keys" alone.
  request.bare = keys == nullptr && !debounceMs;
  return request;
}

struct CommandCase {
  const char* name;
  bool present;
  std::string before;
  const char* keys;
  std::optional<std::uint32_t> debounceMs;
  int status;
  const char* out;
  const char* errPart;
  bool written;
  std::string after;  // the file when written
};

// A setting that is not given keeps its stored value: "1=space" over a file with debounce=40
// writes keys=1=space and debounce=40. "off" is a value like any other and clears the mapping. The
// last row starts from a file with an unusable mapping; the warning goes to err, while the status
// stays 0 and the new settings are stored.
const CommandCase kCommands[] = {
    {"PrintsTheDefaultsWithoutAFile", false, "", nullptr, std::nullopt, 0, "keys=off\ndebounce=0\n",
     "", false, ""},
    {"PrintsWhatIsStored", true, "keys=2=enter\ndebounce=40\n", nullptr, std::nullopt, 0,
     "keys=2=enter\ndebounce=40\n", "", false, ""},
    {"KeysReplaceTheMappingAndKeepTheDebounce", true, "keys=2=enter\ndebounce=40\n", "1=space",
     std::nullopt, 0, "keys=1=space\ndebounce=40\n", "", true, "keys=1=space\ndebounce=40\n"},
    {"DebounceKeepsTheMapping", true, "keys=2=enter\n", nullptr, 15u, 0,
     "keys=2=enter\ndebounce=15\n", "", true, "keys=2=enter\ndebounce=15\n"},
    {"OffClearsTheMapping", true, "keys=2=enter\ndebounce=40\n", "off", std::nullopt, 0,
     "keys=off\ndebounce=40\n", "", true, "keys=off\ndebounce=40\n"},
    {"ABadOldFileIsWarnedAndReplaced", true, "keys=7=x\n", "1=a", std::nullopt, 0,
     "keys=1=a\ndebounce=0\n", "warning: /home/user/.config/korvelanix-keys.conf, line 1", true,
     "keys=1=a\ndebounce=0\n"},
};

class KeysCommandRun : public ::testing::TestWithParam<CommandCase> {};

TEST_P(KeysCommandRun, StoresAndPrintsTheSettings) {
  const CommandCase& c = GetParam();
  FakeKeySettingsStore store;
  store.present = c.present;
  store.text = c.before;
  std::string out, err;
  EXPECT_EQ(RunKeysCommand(Request(c.keys, c.debounceMs), store, out, err), c.status);
  EXPECT_EQ(out, c.out);
  EXPECT_THAT(err, HasSubstr(c.errPart));
  // Printing must leave the file alone, and a change is written once, not once per setting.
  EXPECT_EQ(store.calls.Count("Write"), c.written ? 1 : 0);
  if (c.written) {
    // The file says what wrote it, then the two settings.
    EXPECT_THAT(store.text, testing::StartsWith("#"));
    // Skips the first line, the comment, and compares the rest exactly.
    EXPECT_EQ(store.text.substr(store.text.find('\n') + 1), c.after);
  }
}

INSTANTIATE_TEST_SUITE_P(KeySettings, KeysCommandRun, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeysCommand, AFileThatCannotBeReadOrWrittenStoresNothing) {
  FakeKeySettingsStore unreadable;
  unreadable.present = true;
  unreadable.readFails = true;
  std::string out, err;
  EXPECT_EQ(RunKeysCommand(Request("1=a", std::nullopt), unreadable, out, err), 1);
  // No "Write" may follow the failed read: the new file would be built from defaults and would
  // replace settings that the command could not see.
  EXPECT_THAT(unreadable.calls.Entries(), ElementsAre("Read"));
  EXPECT_EQ(err, "/home/user/.config/korvelanix-keys.conf: permission denied (test)\n");

  FakeKeySettingsStore readOnly;
  readOnly.writeFails = true;
  // The first run left its message in err, and the checks below compare whole strings.
  out.clear();
  err.clear();
  EXPECT_EQ(RunKeysCommand(Request("1=a", std::nullopt), readOnly, out, err), 1);
  // The new settings are not printed when they could not be stored, so the output cannot be taken
  // for success.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "/home/user/.config/korvelanix-keys.conf: read-only file system (test)\n");
}

TEST(KeysCommand, TheRunningProgramLoadsTheDefaultsFromAnUnreadableFile) {
  FakeKeySettingsStore store;
  store.present = true;
  store.readFails = true;
  std::string problem;
  // The caller gets usable defaults in any case and learns of the failure through problem alone.
  EXPECT_EQ(LoadKeySettings(store, problem), KeySettings{});
  EXPECT_THAT(problem, HasSubstr("permission denied (test); no switch types a key"));
}

TEST(KeysCommand, TheRunningProgramGetsOneLineForAFileOfManyBadLines) {
  struct Case {
    std::string text;
    std::string problem;
  };
  const std::string where = "/home/user/.config/korvelanix-keys.conf, ";
  std::string manyBad;
  for (int i = 0; i < 2048; ++i) manyBad += "x\n";  // 4096 bytes: every line is read
  // The first problem is told in full, and the count is added when there is more than one: a
  // single bad line has no "(... problems in all)". A refused mapping also says that no switch
  // types a key, as this is what the user will notice.
  const std::vector<Case> cases = {
      {"keys=1=space\n", ""},
      {"keys=1=space\ncolour=red\n",
       where + "line 2: 'colour=red' is not keys=... or debounce=...; skipped"},
      {"keys=7=a\ncolour=red\n",
       where + "line 1: '7' is no switch: the switches are 1 to 5; no switch types a key (2 " +
           "problems in all)"},
      {manyBad,
       where + "line 1: 'x' is not keys=... or debounce=...; skipped (2048 problems in all)"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 30 characters because one of the texts is 4096 bytes long.
    SCOPED_TRACE(c.text.substr(0, 30));
    FakeKeySettingsStore store;
    store.present = true;
    store.text = c.text;
    std::string problem;
    LoadKeySettings(store, problem);
    EXPECT_EQ(problem, c.problem);
  }
}

}  // namespace

// The list that --help and the docs show is made from the table: read back, with each run
// "x..y" spelled out, it is every name in the table's order, and the runs make it shorter.
std::vector<std::string> SpelledOut(const std::string& summary) {
  std::vector<std::string> names;
  std::istringstream words(summary);
  for (std::string word; words >> word;) {
    // Works on one word at a time: without ".." it is a plain name, otherwise the two ends of a
    // run.
    const std::size_t dots = word.find("..");
    if (dots == std::string::npos) {
      names.push_back(word);
      continue;
    }
    const std::string first = word.substr(0, dots), last = word.substr(dots + 2);
    // A one-letter start means a run of letters, as in "a..z"; "f1" has two characters and goes on
    // to the numbers below. The cast is needed because isalpha is undefined for negative values.
    if (first.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0]))) {
      for (char c = first[0]; c <= last[0]; ++c) names.emplace_back(1, c);
      continue;
    }
    // For "f1..f12" the first digit is at 1, so the prefix is "f" and n runs from 1 to 12. For
    // "0..9" the prefix is empty. The same offset is used in both ends, so they must share their
    // prefix, and the start must contain a digit, or substr throws.
    const std::size_t digits = first.find_first_of("0123456789");
    const std::string prefix = first.substr(0, digits);
    for (int n = std::stoi(first.substr(digits)); n <= std::stoi(last.substr(digits)); ++n) {
      names.push_back(prefix + std::to_string(n));
    }
  }
  return names;
}

TEST(KeyNames, TheSummaryIsEveryNameWithRunsShortened) {
  std::vector<std::string> table;
  for (std::size_t i = 1; i < kFirstModifierIndex; ++i) table.emplace_back(kInputKeyNames[i]);
  // Equal vectors mean that no name is missing, added, repeated or out of order.
  EXPECT_EQ(SpelledOut(KeyNameSummary()), table);
  // Without this a summary that lists each name singly would pass too.
  EXPECT_THAT(KeyNameSummary(), HasSubstr("f1..f12"));
}

TEST(KeyNames, TheDocsShowTheSummary) {
  const std::string shown = "`" + KeyNameSummary() + "`";
  for (const char* doc : {"/docs/command-line.md", "/docs/manual/manual.md"}) {
    std::ifstream file(std::string(KSW_SOURCE_DIR) + doc);
    ASSERT_TRUE(file) << doc;
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // The list must stand in the document between backticks and in one piece; a line break put
    // into it makes this fail.
    EXPECT_THAT(text, HasSubstr(shown)) << doc << " lists other names than the key table";
  }
}
