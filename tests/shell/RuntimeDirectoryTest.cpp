// The runtime folder's rules (platform/linux/system/RuntimeDirectory.h) as tables: which folder
// the environment and the system select, which folders are fit for the user, and what Open
// makes of real folders named by XDG_RUNTIME_DIR (or of none), with the line that says why.
// The instance lock and the shared block, its callers, are tested for what they add: the line
// they write, and their file in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/system/RuntimeDirectory.h"
#include "tests/support/Process.h"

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

// ---------------------------------------------------------------------------------------------

// What stands where XDG_RUNTIME_DIR points, made in a fresh temporary folder.
enum class Setup {
  kUnset,         // the variable is not set: the fallback
  kRelative,      // a relative path, which counts as unset
  kFolder,        // a folder of the user with `mode`
  kLinkToFolder,  // a link to such a folder
  kFile,          // a plain file
  kNothing,       // no such path
  kForeign,       // a private folder of another user (uid 65534; root only)
};

struct OpenCase {
  const char* name;
  Setup setup;
  unsigned mode = 0700;
  Problem problem = Problem::kNone;
  // A part of Describe(); "<path>" stands for the variable's value.
  std::string says = {};
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class RuntimeFolderOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(RuntimeFolderOpen, GivesAFolderOnlyWhenItIsFitAndSaysWhatToDoOtherwise) {
  const OpenCase& c = GetParam();
  if (c.setup == Setup::kForeign && geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  TempDir temp;
  const std::string path = temp.Path() + "/runtime";
  std::optional<std::string> variable = path;
  switch (c.setup) {
    case Setup::kUnset:
      variable.reset();
      break;
    case Setup::kRelative:
      variable = "runtime";
      break;
    case Setup::kFolder:
    case Setup::kForeign:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (c.setup == Setup::kForeign) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      }
      break;
    case Setup::kLinkToFolder:
      ASSERT_EQ(mkdir((temp.Path() + "/target").c_str(), 0700), 0);
      std::filesystem::create_symlink(temp.Path() + "/target", path);
      break;
    case Setup::kFile:
      WriteFile(path, "");
      break;
    case Setup::kNothing:
      break;
  }
  ScopedEnv env("XDG_RUNTIME_DIR", variable);
  const bool fallback = c.setup == Setup::kUnset || c.setup == Setup::kRelative;

  const RuntimeDirectory dir = RuntimeDirectory::Open(/*create=*/true);

  EXPECT_EQ(dir.problem(), c.problem) << dir.Describe();
  EXPECT_EQ(dir.Path(), RuntimeDirectory::SelectedPath());
  if (c.problem != Problem::kNone) {
    EXPECT_EQ(dir.Fd(), -1);
    std::string says = c.says;
    for (auto at = says.find("<path>"); at != std::string::npos; at = says.find("<path>", at)) {
      says.replace(at, 6, path);
    }
    EXPECT_NE(dir.Describe().find(says), std::string::npos) << dir.Describe();
    // Nothing is made in the session's folder's place, even when asked to create.
    if (c.setup == Setup::kNothing) {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    return;
  }
  ASSERT_GE(dir.Fd(), 0);
  EXPECT_EQ(dir.Describe(), "");
  if (!fallback) {
    EXPECT_EQ(dir.Path(), path);
    return;
  }
  // The fallback: the user's own private folder, never one in /tmp, which another user could
  // make first.
  EXPECT_NE(dir.Path(), path);
  EXPECT_FALSE(dir.Path().starts_with("/tmp/")) << dir.Path();
  struct stat info {};
  ASSERT_EQ(fstat(dir.Fd(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(info.st_mode & 0077, 0u);
  ASSERT_EQ(lstat(dir.Path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode)) << "the fallback is the folder itself, not a link";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeFolderOpen,
    testing::Values(
        OpenCase{.name = "ThePrivateSessionFolder", .setup = Setup::kFolder},
        OpenCase{.name = "ASessionFolderReadableByOthers", .setup = Setup::kFolder, .mode = 0755},
        OpenCase{.name = "ASessionFolderThroughALink", .setup = Setup::kLinkToFolder},
        OpenCase{.name = "GroupWritable",
                 .setup = Setup::kFolder,
                 .mode = 0770,
                 .problem = Problem::kOpenToOthers,
                 .says = "the folder $XDG_RUNTIME_DIR <path> can be written by other users; make "
                         "it private: chmod 700 <path>"},
        OpenCase{.name = "WorldWritable",
                 .setup = Setup::kFolder,
                 .mode = 0707,
                 .problem = Problem::kOpenToOthers,
                 .says = "chmod 700 <path>"},
        OpenCase{.name = "StickyAndOpenToAll",
                 .setup = Setup::kFolder,
                 .mode = 01777,
                 .problem = Problem::kOpenToOthers,
                 .says = "chmod 700 <path>"},
        OpenCase{.name = "AnotherUsersFolder",
                 .setup = Setup::kForeign,
                 .problem = Problem::kForeignOwner,
                 .says = "<path> belongs to uid 65534, not to this user; remove it, or set "
                         "XDG_RUNTIME_DIR to a folder of your own"},
        OpenCase{.name = "AFileInItsPlace",
                 .setup = Setup::kFile,
                 .problem = Problem::kNotADirectory,
                 .says = "<path> is not a folder (a file or a link stands in its place)"},
        OpenCase{
            .name = "AMissingSessionFolderIsNotMade",
            .setup = Setup::kNothing,
            .problem = Problem::kMissing,
            .says = "<path> does not exist; create it with mode 0700 or unset XDG_RUNTIME_DIR"},
        OpenCase{.name = "UnsetTheUsersFallback", .setup = Setup::kUnset},
        OpenCase{.name = "RelativeTheUsersFallback", .setup = Setup::kRelative}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
