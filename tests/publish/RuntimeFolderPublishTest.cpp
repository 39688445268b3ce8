// The shared block's folder on Linux, with the real program and a second process
// (switchbox-state) reading the block: one per user login, in the user's runtime folder, so two
// users one after the other each publish their own; an unfit folder is refused with one line;
// without a runtime folder the block goes to the user's private fallback folder, which another
// user cannot take first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Resources.h"
#include "platform/linux/system/PosixSharedMemory.h"
#include "platform/linux/system/RuntimeDirectory.h"
#include "publish/SharedBlock.h"
#include "tests/publish/PublishTestSupport.h"
#include "tests/support/Fakes.h"

namespace {

// The block's folder must be the user's own and private, or no block is made; one line says why
// and what to do, once while the reason stays the same.
TEST(PosixPublishTest, AnUnfitRuntimeFolderIsRefusedWithOneLine) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path());
  FakeDebugOutput log;
  PosixSharedMemory sharedMemory(&log);
  for (const mode_t mode : {0770, 0777, 01777}) {
    ASSERT_EQ(chmod(runtime.Path().c_str(), mode), 0);
    EXPECT_EQ(sharedMemory.CreateMapping(kKorvelanixBlock.c_str(), 8), kNullHandle) << mode;
    EXPECT_EQ(sharedMemory.CreateMapping(kKorvelanixBlock.c_str(), 8), kNullHandle) << mode;
  }
  EXPECT_EQ(access((runtime.Path() + "/" + kKorvelanixBlock).c_str(), F_OK), -1);
  const std::vector<FakeDebugOutput::Line> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LogPriority::kError);
  EXPECT_NE(lines[0].text.find("chmod 700 " + runtime.Path()), std::string::npos) << lines[0].text;

  // Made private, the folder serves, and a later failure is said again.
  ASSERT_EQ(chmod(runtime.Path().c_str(), 0700), 0);
  const SystemHandle mapping = sharedMemory.CreateMapping(kKorvelanixBlock.c_str(), 8);
  ASSERT_NE(mapping, kNullHandle);
  sharedMemory.CloseMapping(mapping);
  ASSERT_EQ(chmod(runtime.Path().c_str(), 0777), 0);
  EXPECT_EQ(sharedMemory.CreateMapping(kKorvelanixBlock.c_str(), 8), kNullHandle);
  EXPECT_EQ(log.Lines().size(), 2u);
}

// Without XDG_RUNTIME_DIR the block goes to the user's own fallback folder, the folder the
// instance lock uses (the fallback's own rules are RuntimeDirectory's, tested there).
TEST(PosixPublishTest, WithoutRuntimeFolderTheBlockGoesToTheFallbackFolder) {
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  const std::string folder = RuntimeDirectory::SelectedPath();
  const std::string name = "KSW-TEST-" + std::to_string(getpid()) + "-SHARED-MEMORY";
  EXPECT_EQ(PosixSharedMemory::BlockPath(name.c_str()), folder + "/" + name);
  struct stat info {};
  if (lstat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    GTEST_SKIP() << folder << " is no folder on this machine";
  }
  PosixSharedMemory sharedMemory;
  const SystemHandle mapping = sharedMemory.CreateMapping(name.c_str(), 8);
  ASSERT_NE(mapping, kNullHandle);
  sharedMemory.CloseMapping(mapping);
  ASSERT_EQ(lstat((folder + "/" + name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  unlink((folder + "/" + name).c_str());
}

// Runs `argv` as user `uid` (group `uid`, no others) with its own runtime folder and no display.
ChildProcess::Options AsUser(uid_t uid, const std::string& runtime, std::vector<std::string> argv) {
  ChildProcess::Options options;
  options.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                  "--regid=" + std::to_string(uid), "--clear-groups", "--"};
  options.argv.insert(options.argv.end(), argv.begin(), argv.end());
  options.env = {{"XDG_RUNTIME_DIR", runtime}, {"HOME", runtime}};
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM"};
  return options;
}

// One user after the other runs the real program on one machine: each publishes a block of
// its own under the same name, which that user's programs read, and which the other user's
// program neither sees nor blocks.
TEST(PosixPublishTest, TwoUsersOneAfterTheOtherEachPublishTheirOwnBlock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run programs as two other users";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  // Copies of the programs that the two users may run, whatever the build folder's modes.
  TempDir programs;
  ASSERT_EQ(chmod(programs.Path().c_str(), 0755), 0);
  for (const char* program : {"korvelanix.exe", "switchbox-state"}) {
    CopyFile(NativeBinDir() + "/" + program, programs.Path() + "/" + program);
    ASSERT_EQ(chmod((programs.Path() + "/" + program).c_str(), 0755), 0);
  }
  struct User {
    uid_t uid;
    TempDir runtime;
  };
  User users[2] = {{64001, {}}, {64002, {}}};
  for (User& user : users) {
    ASSERT_EQ(chown(user.runtime.Path().c_str(), user.uid, user.uid), 0);
    ASSERT_EQ(chmod(user.runtime.Path().c_str(), 0700), 0);
  }
  auto readAs = [&](const User& user) {
    ChildProcess reader(AsUser(user.uid, user.runtime.Path(),
                               {programs.Path() + "/switchbox-state", "--raw", "korvelanix"}));
    if (!reader.WaitExit(std::chrono::seconds(10))) return std::string("(did not end)");
    std::string output = reader.Output();
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  };

  for (const User& user : users) {
    SCOPED_TRACE("uid " + std::to_string(user.uid));
    ChildProcess program(
        AsUser(user.uid, user.runtime.Path(), {programs.Path() + "/korvelanix.exe"}));
    std::string seen;
    EXPECT_TRUE(
        WaitUntil([&] { return (seen = readAs(user)) == kInitialised; }, std::chrono::seconds(15)))
        << seen << "\n"
        << program.Output();
    struct stat info {};
    ASSERT_EQ(lstat((user.runtime.Path() + "/" + kKorvelanixBlock).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.uid);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(readAs(user), kZero);
    EXPECT_EQ(program.Output().find(KSW_TEXT_SHARED_MEMORY_CAPTION), std::string::npos)
        << program.Output();
  }
  // The first user's block is still the first user's own.
  struct stat info {};
  ASSERT_EQ(lstat((users[0].runtime.Path() + "/" + kKorvelanixBlock).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, users[0].uid);
}

// Without XDG_RUNTIME_DIR, another user cannot keep a user from the product by making the
// fallback folder first: a folder of the name a fallback in /tmp would have (/tmp/ksw-<uid>),
// made by another user, does not stop the block, which goes to the user's own folder, found from
// the password database alike by the program and by switchbox-state. The user lives in a password
// database of the test's own (nss_wrapper), with a home of the test's.
TEST(PosixPublishTest, AnotherUsersFolderOfTheFallbacksNameDoesNotStopTheBlock) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run programs as two other users";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  constexpr uid_t kUser = 64003;
  constexpr uid_t kOther = 64004;
  TempDir programs;
  ASSERT_EQ(chmod(programs.Path().c_str(), 0755), 0);
  for (const char* program : {"korvelanix.exe", "switchbox-state"}) {
    CopyFile(NativeBinDir() + "/" + program, programs.Path() + "/" + program);
    ASSERT_EQ(chmod((programs.Path() + "/" + program).c_str(), 0755), 0);
  }
  TempDir users;
  ASSERT_EQ(chmod(users.Path().c_str(), 0755), 0);
  const std::string home = users.Path() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
  WriteFile(users.Path() + "/passwd", "blockuser:x:" + std::to_string(kUser) + ":" +
                                          std::to_string(kUser) + "::" + home + ":/bin/sh\n");
  WriteFile(users.Path() + "/group", "blockuser:x:" + std::to_string(kUser) + ":\n");
  // The other user's folder, where a fallback in /tmp would lie.
  const std::string taken = "/tmp/ksw-" + std::to_string(kUser);
  fs::remove_all(taken);
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  ASSERT_EQ(chown(taken.c_str(), kOther, kOther), 0);
  struct Cleanup {
    std::string path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{taken};

  auto asUser = [&](std::vector<std::string> argv) {
    ChildProcess::Options options;
    options.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
                    "--regid=" + std::to_string(kUser), "--clear-groups", "--"};
    options.argv.insert(options.argv.end(), argv.begin(), argv.end());
    options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                   {"NSS_WRAPPER_PASSWD", users.Path() + "/passwd"},
                   {"NSS_WRAPPER_GROUP", users.Path() + "/group"},
                   {"HOME", taken}};  // the environment's HOME names no folder of the rule
    options.unsetEnv = {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM"};
    return options;
  };
  auto read = [&] {
    ChildProcess reader(asUser({programs.Path() + "/switchbox-state", "--raw", "korvelanix"}));
    if (!reader.WaitExit(std::chrono::seconds(10))) return std::string("(did not end)");
    std::string output = reader.Output();
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  };
  ChildProcess program(asUser({programs.Path() + "/korvelanix.exe"}));
  std::string seen;
  EXPECT_TRUE(WaitUntil([&] { return (seen = read()) == kInitialised; }, std::chrono::seconds(15)))
      << seen << "\n"
      << program.Output();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(program.Output().find(KSW_TEXT_SHARED_MEMORY_CAPTION), std::string::npos)
      << program.Output();
  // In the user's home, private; nothing in the other user's folder.
  bool found = false;
  for (const auto& entry : fs::directory_iterator(home + "/.cache")) {
    struct stat info {};
    ASSERT_EQ(lstat((entry.path().string() + "/" + kKorvelanixBlock).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(fs::is_empty(taken));
}

}  // namespace
