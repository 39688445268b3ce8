// The names of the keys a switch can be given: each reads back, and the summary that --help
// and the docs show is made from the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "input/KeyNames.h"

namespace {

using ::testing::HasSubstr;

TEST(KeyNames, EveryKeyHasOneNameThatReadsBack) {
  for (std::size_t i = 1; i < kFirstModifierIndex; ++i) {
    const auto key = static_cast<InputKey>(i);
    ASSERT_FALSE(KeyName(key).empty()) << i;
    EXPECT_EQ(KeyOfName(KeyName(key)), key) << KeyName(key);
  }
  EXPECT_EQ(KeyName(InputKey::Button1), "button1");
  EXPECT_EQ(KeyName(InputKey::Digit0), "0");
  EXPECT_EQ(KeyOfName(""), std::nullopt);
  // A modifier is a word of a combination, never a switch's key on its own.
  EXPECT_EQ(KeyOfName("ctrl"), std::nullopt);
  EXPECT_EQ(KeyName(InputKey::Ctrl), "");
}

}  // namespace

// The list that --help and the docs show is made from the table: read back, with each run
// "x..y" spelled out, it is every name in the table's order, and the runs make it shorter.
std::vector<std::string> SpelledOut(const std::string& summary) {
  std::vector<std::string> names;
  std::istringstream words(summary);
  for (std::string word; words >> word;) {
    const std::size_t dots = word.find("..");
    if (dots == std::string::npos) {
      names.push_back(word);
      continue;
    }
    const std::string first = word.substr(0, dots), last = word.substr(dots + 2);
    if (first.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0]))) {
      for (char c = first[0]; c <= last[0]; ++c) names.emplace_back(1, c);
      continue;
    }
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
  EXPECT_EQ(SpelledOut(KeyNameSummary()), table);
  EXPECT_THAT(KeyNameSummary(), HasSubstr("f1..f12"));
}

TEST(KeyNames, TheDocsShowTheSummary) {
  const std::string shown = "`" + KeyNameSummary() + "`";
  for (const char* doc : {"/docs/command-line.md", "/docs/manual/manual.md"}) {
    std::ifstream file(std::string(KSW_SOURCE_DIR) + doc);
    ASSERT_TRUE(file) << doc;
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_THAT(text, HasSubstr(shown)) << doc << " lists other names than the key table";
  }
}
