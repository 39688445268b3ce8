// The real program when its Wayland compositor goes away under it (a headless sway, killed):
// Qt's Wayland plugin ends the process at once, without the program's own end, so what is
// checked is what must hold however the process ends: a status of 1, one line in the log for
// it, the block zeroed (by the program's end guard) and the instance lock free.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/support/Process.h"

using namespace std::chrono_literals;

namespace {

std::string Ascii(const char16_t* text) {
  std::string ascii;
  for (; *text != 0; ++text) ascii += static_cast<char>(*text);
  return ascii;
}

class WaylandDisplayLoss : public testing::TestWithParam<ProductVariant> {
 protected:
  void SetUp() override {
    if (Which("sway").empty() || Which("swaymsg").empty()) GTEST_SKIP() << "no sway installed";
    m_user = UnprivilegedUser();
    if (!m_user) GTEST_SKIP() << "no unprivileged user (nobody) to run the compositor as";
    m_sway = std::make_unique<HeadlessSway>(*m_user);
    ASSERT_TRUE(m_sway->Ready()) << m_sway->Output();
    // The program's own runtime folder, which outlives the compositor's.
    ASSERT_EQ(chown(m_runtime.Path().c_str(), m_user->uid, m_user->gid), 0);
    chmod(m_runtime.Path().c_str(), 0700);
    chmod(m_programs.Path().c_str(), 0755);
    CopyFile(NativeBinDir() + "/korvelanix.exe", m_programs.Path() + "/" + Command() + ".exe");
  }
  std::string Command() const { return ProfileOf(GetParam()).commandName; }
  std::string InRuntime(const std::string& name) const { return m_runtime.Path() + "/" + name; }

  std::optional<TestUser> m_user;
  std::unique_ptr<HeadlessSway> m_sway;
  TempDir m_runtime;
  TempDir m_programs;
};

TEST_P(WaylandDisplayLoss, ProgramEndsWithTheBlockZeroedAndTheLockFree) {
  const VariantProfile& profile = ProfileOf(GetParam());
  ChildProcess::Options options;
  options.argv = AsUser(*m_user, {m_programs.Path() + "/" + Command() + ".exe"});
  options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()},
                 {"WAYLAND_DISPLAY", m_sway->RuntimeDir() + "/" + m_sway->WaylandDisplay()},
                 {"XDG_SESSION_TYPE", "wayland"},
                 {"QT_QPA_PLATFORM", "wayland"},
                 {"HOME", m_runtime.Path()},
                 {"LANG", "C"}};
  options.unsetEnv = {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  ChildProcess program(options);
  const std::string block = InRuntime(profile.sharedMemoryName);
  const std::array<std::uint8_t, 8> initialised = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(WaitUntil([&] { return ReadBlockFile(block) == initialised; }, 20s))
      << program.Output();
  // The first attempt has said how it ended: what comes from here on is about the end.
  ASSERT_TRUE(WaitUntil(
      [&] { return program.Output().find("switch box not found") != std::string::npos; }, 20s))
      << program.Output();
  const std::size_t linesBefore = TextLines(program.Output()).size();

  m_sway->Kill();
  // A guard against a hang only.
  const std::optional<int> status = program.WaitExit(20s);
  ASSERT_TRUE(status.has_value()) << "still running:\n" << program.Output();
  EXPECT_EQ(*status, 1) << program.Output();
  // One line for the end (Qt's Wayland plugin says it from each of its threads; the log writes
  // a repeated message once). The missing tray's notice comes at a time of its own.
  const std::vector<std::string> after = TextLinesFrom(program.Output(), linesBefore, {"通知領域"});
  ASSERT_EQ(after.size(), 1u) << program.Output();
  EXPECT_NE(after[0].find("Wayland connection broke"), std::string::npos) << after[0];
  // The guard writes the zeros once the program's end has closed its pipe.
  EXPECT_TRUE(WaitUntil([&] { return ReadBlockFile(block) == std::array<std::uint8_t, 8>{}; }, 10s))
      << "the block still says it runs";
  const int lock = open(InRuntime(Ascii(profile.mutexName) + ".lock").c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the instance lock is still held";
  close(lock);
}

INSTANTIATE_TEST_SUITE_P(Products, WaylandDisplayLoss,
                         testing::Values(ProductVariant::Korvelanix, ProductVariant::Dravmino),
                         [](const auto& info) {
                           return std::string(ProfileOf(info.param).commandName);
                         });

}  // namespace
