// The runtime folder's rules (platform/linux/system/RuntimeDirectory.h) as one table: which
// folder the environment and the system select, and which folders are fit for the user.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/system/RuntimeDirectory.h"

namespace {

using Source = RuntimeDirectory::Source;
using Problem = RuntimeDirectory::Problem;

struct ChoiceCase {
  const char* name;
  const char* xdgRuntimeDir;
  bool runUserIsOwn;
  std::string home;
  std::string host;
  std::string path;  // empty: none
  Source source;
};

class RuntimeFolderChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(RuntimeFolderChoice, FollowsTheOrderOfTheRule) {
  const ChoiceCase& c = GetParam();
  RuntimeDirectory::Facts facts;
  facts.xdgRuntimeDir = c.xdgRuntimeDir;
  facts.uid = 1000;
  facts.runUserIsOwn = c.runUserIsOwn;
  facts.home = c.home;
  facts.host = c.host;
  const RuntimeDirectory::Choice choice = RuntimeDirectory::Choose(facts);
  EXPECT_EQ(choice.path, c.path);
  EXPECT_EQ(choice.source, c.source);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeFolderChoice,
    testing::Values(
        ChoiceCase{"TheSessionsFolder", "/run/user/1000", true, "/home/a", "pc", "/run/user/1000",
                   Source::kSession},
        ChoiceCase{"AnyAbsoluteSessionFolder", "/srv/rt", false, "/home/a", "pc", "/srv/rt",
                   Source::kSession},
        // Without the variable (su, ssh with a stripped environment), the login's own folder.
        ChoiceCase{"RunUserWhenItIsTheUsers", nullptr, true, "/home/a", "pc", "/run/user/1000",
                   Source::kRunUser},
        ChoiceCase{"ARelativeVariableCountsAsUnset", "run/user/1000", true, "/home/a", "pc",
                   "/run/user/1000", Source::kRunUser},
        ChoiceCase{"AnEmptyVariableCountsAsUnset", "", false, "/home/a", "pc",
                   "/home/a/.cache/ksw-pc", Source::kHome},
        // Never a folder in /tmp, which another user could make first.
        ChoiceCase{"UnderTheHomeOtherwise", nullptr, false, "/home/a", "pc",
                   "/home/a/.cache/ksw-pc", Source::kHome},
        ChoiceCase{"ATrailingSlashOfTheHome", nullptr, false, "/home/a/", "pc",
                   "/home/a/.cache/ksw-pc", Source::kHome},
        ChoiceCase{"AHostWithoutName", nullptr, false, "/home/a", "",
                   "/home/a/.cache/ksw-localhost", Source::kHome},
        ChoiceCase{"AHostNameWithASlash", nullptr, false, "/home/a", "a/b",
                   "/home/a/.cache/ksw-a_b", Source::kHome},
        ChoiceCase{"NoHome", nullptr, false, "", "pc", "", Source::kHome},
        ChoiceCase{"ARelativeHome", nullptr, false, "home/a", "pc", "", Source::kHome},
        ChoiceCase{"TheRootAsHome", nullptr, false, "/", "pc", "", Source::kHome}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
  const char* name;
  bool isDirectory;
  unsigned owner;
  unsigned mode;
  Problem problem;
};

class RuntimeFolderFitness : public testing::TestWithParam<FolderCase> {};

TEST_P(RuntimeFolderFitness, OnlyAFolderOfTheUserThatNobodyElseCanWrite) {
  const FolderCase& c = GetParam();
  EXPECT_EQ(RuntimeDirectory::Judge(c.isDirectory, c.owner, c.mode, 1000), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeFolderFitness,
    testing::Values(FolderCase{"Private", true, 1000, 0700, Problem::kNone},
                    FolderCase{"ReadableByOthers", true, 1000, 0755, Problem::kNone},
                    FolderCase{"AFile", false, 1000, 0600, Problem::kNotADirectory},
                    FolderCase{"AnotherUsers", true, 1001, 0700, Problem::kForeignOwner},
                    FolderCase{"Roots", true, 0, 0755, Problem::kForeignOwner},
                    FolderCase{"GroupWritable", true, 1000, 0770, Problem::kOpenToOthers},
                    FolderCase{"WorldWritable", true, 1000, 0707, Problem::kOpenToOthers},
                    FolderCase{"StickyAndOpen", true, 1000, 01777, Problem::kOpenToOthers}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
