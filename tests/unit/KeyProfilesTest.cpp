// Profiles in the settings file: the one-profile form reads as the default, several profiles
// read back as written, bad lines are named and skipped, and names keep to their rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/KeyProfiles.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A text that does not parse fails the test with the parser's own message but does not stop it:
// the caller goes on with empty bindings.
SwitchBindings Bindings(const char* text) {
  std::string error;
  const auto bindings = ParseBindings(text, error);
  EXPECT_TRUE(bindings) << error;
  return bindings.value_or(SwitchBindings{});
}

TEST(KeyProfiles, AFileOfTheOneProfileFormReadsAsTheDefault) {
  std::vector<std::string> problems;
  // The keys stand before any section header, so they land in "default", and with no profile= line
  // that one is active. The file sets no long-press, so the 800 checked below is the value a
  // profile starts with.
  const KeyProfiles profiles =
      ReadKeyProfiles("# written by --keys\nkeys=1=space,3=button1\ndebounce=20\n", problems);
  EXPECT_THAT(problems, IsEmpty());
  ASSERT_EQ(profiles.profiles.size(), 1u);
  EXPECT_EQ(profiles.active, "default");
  EXPECT_EQ(profiles.Active().bindings, Bindings("1=space,3=button1"));
  EXPECT_EQ(profiles.Active().timings.debounceMs, 20u);
  EXPECT_EQ(profiles.Active().timings.longPressMs, 800u);
}

TEST(KeyProfiles, SeveralProfilesReadBackAsWritten) {
  KeyProfiles profiles;
  profiles.FindOrMake("default").bindings = Bindings("1=space");
  KeyProfile& reading = profiles.FindOrMake("reading");
  // Filled in before the next FindOrMake, so the test does not rely on this reference outliving
  // another insertion.
  reading.bindings = Bindings("1=pagedown/pulse,long1=pageup,2=ctrl+c");
  reading.timings = {150, 400, 20, 1000, 600};
  // Left without bindings on purpose: an empty profile has to survive the round trip too.
  profiles.FindOrMake("game");
  profiles.active = "reading";
  const std::string text = WriteKeyProfiles(profiles);
  std::vector<std::string> problems;
  EXPECT_EQ(ReadKeyProfiles(text, problems), profiles) << text;
  EXPECT_THAT(problems, IsEmpty());
  EXPECT_THAT(text, HasSubstr("profile=reading\n"));
  // The /pulse given above is not written out, yet the profiles compare equal after reading: here
  // a bare pagedown beside a long1 reads back as pulse.
  EXPECT_THAT(text,
              HasSubstr("[reading]\nkeys=1=pagedown,long1=pageup,2=ctrl+c\naccept-time=150\n"));
}

TEST(KeyProfiles, BadLinesAreNamedAndSkippedAndTheRestStands) {
  std::vector<std::string> problems;
  const KeyProfiles profiles = ReadKeyProfiles(
      "profile=work\n"
      "[work]\n"
      "keys=1=space/toggle\n"
      "accept-time=9000\n"
      "long-press=300\n"
      "colour=blue\n"
      "[bad name]\n"
      "ignore-repeat=250\n",
      problems);
  // Lines count from 1 and include the profile and section lines, so the bad keys line is number
  // 3. ElementsAre also proves that the good lines, 5 and 8, raise no problem.
  EXPECT_THAT(problems,
              ElementsAre(HasSubstr("line 3: 'toggle' is no mode"), HasSubstr("line 4: '9000'"),
                          HasSubstr("line 6: 'colour=blue'"), HasSubstr("line 7: 'bad name'")));
  const KeyProfile& work = profiles.Active();
  EXPECT_EQ(work.name, "work");
  // A refused line leaves its field as it was: no bindings, and an accept time of 0 rather than a
  // clamped 9000.
  EXPECT_FALSE(AnyAction(work.bindings));
  EXPECT_EQ(work.timings.acceptMs, 0u);
  EXPECT_EQ(work.timings.longPressMs, 300u);
  // The lines after a bad section header go to the profile before it.
  EXPECT_EQ(work.timings.ignoreRepeatMs, 250u);
}

TEST(KeyProfiles, AnActiveNameWithoutItsSectionMakesTheDefaultActive) {
  std::vector<std::string> problems;
  const KeyProfiles profiles = ReadKeyProfiles("profile=gone\nkeys=2=enter\n", problems);
  EXPECT_EQ(profiles.active, "default");
  EXPECT_EQ(profiles.Active().bindings, Bindings("2=enter"));
  EXPECT_THAT(problems, ElementsAre(HasSubstr("'gone' has no section")));
}

TEST(KeyProfiles, OnlyTheStartOfAnOversizedFileIsRead) {
  std::vector<std::string> problems;
  std::string text = "keys=1=space\n";
  // The filler alone is as long as the limit, so the second keys line starts beyond it whatever
  // the limit is. Being one comment line, it adds no problem of its own when cut.
  text += std::string(kMaxProfilesBytes, '#');
  text += "\nkeys=1=enter\n";
  EXPECT_EQ(ReadKeyProfiles(text, problems).Active().bindings, Bindings("1=space"));
  EXPECT_THAT(problems, ElementsAre(HasSubstr("longer than")));
}

TEST(ProfileNames, KeepToTheirRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  // 32 and 33 letters pin the length limit from both sides; '=' and the brackets are refused as
  // they are syntax of the settings file.
  const Case cases[] = {
      {"default", true},
      {"reading-2", true},
      {"ゲーム", true},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"", false},
      {"a b", false},
      {"tab\there", false},
      {"a,b", false},
      {"a=b", false},
      {"a/b", false},
      {"[a", false},
      {"a]", false},
      {std::string("a\x01"), false},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a message left by an earlier name cannot satisfy the check.
    std::string error;
    EXPECT_EQ(IsProfileName(c.name, error), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_THAT(error, HasSubstr("is no profile name")) << c.name;
    }
  }
}

}  // namespace
