// The real Linux program while another program of the user cuts short, deletes or replaces its
// block file, or removes the runtime folder, with the emulated box plugged in and without it:
// the program lives on, the block is whole again (8 bytes, the current state) with one line in
// the log, later reports reach it, and a reader that kept its mapping of a truncated block, and
// switchbox-state --watch, read it right again.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program/ProgramFixture.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kProgram = "korvelanix.exe";
constexpr const char* kBlockName = "KORVELANIX-SHARED-MEMORY";

enum class Fault { kTruncate, kDelete, kReplace, kRemoveFolder };

struct FaultCase {
  const char* name;
  Fault fault;
  bool connected;
};

// The file's bytes as a second process reads them, or nothing while it is not 8 bytes long.
std::optional<Block> ReadWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Block block;
  struct stat status {};
  const bool whole = fstat(fd, &status) == 0 && status.st_size == 8 &&
                     pread(fd, block.data(), block.size(), 0) == 8;
  close(fd);
  if (!whole) return std::nullopt;
  return block;
}

int RunCommand(std::vector<std::string> argv) {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  ChildProcess child(options);
  return child.WaitExit(10s).value_or(-1);
}

int LinesWith(const std::string& output, const std::string& part) {
  int n = 0;
  for (const std::string& line : OutputLines(output)) n += line.find(part) != std::string::npos;
  return n;
}

class BlockFaultTest : public ProgramTest, public testing::WithParamInterface<FaultCase> {
 protected:
  std::unique_ptr<ChildProcess> StartProgram() {
    return Start(kProgram, {{"XDG_RUNTIME_DIR", m_runtime.Path()}},
                 {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
  }
  std::unique_ptr<ChildProcess> StartWatcher() {
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/switchbox-state", "--watch", "--raw", "korvelanix"};
    options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}};
    return std::make_unique<ChildProcess>(options);
  }
  std::string BlockPath() const { return m_runtime.Path() + "/" + kBlockName; }
  bool WaitForBlock(const Block& expected) {
    return WaitUntil([&] { return ReadWhole(BlockPath()) == expected; }, 15s);
  }

  TempDir m_runtime;
};

TEST_P(BlockFaultTest, TheProgramLivesOnAndMakesTheBlockWholeAgain) {
  const FaultCase& c = GetParam();
  m_program = StartProgram();
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid, 1, 5, 2});
  const Block idle = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Block pressed = {1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Block current = c.connected ? pressed : idle;
  if (c.connected) {
    box.Plug();
    box.SendReport(Report(0x05));
  }
  // The time-outs below only guard against a hang.
  ASSERT_TRUE(WaitForBlock(current)) << BlockText(ReadWhole(BlockPath()));
  auto watcher = StartWatcher();
  ASSERT_TRUE(WaitUntil(
      [&] { return watcher->Output().find(BlockText(current).substr(0, 23)) != std::string::npos; },
      10s));
  // A reader that maps the block before the fault.
  const int fd = open(BlockPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* view = static_cast<const volatile std::uint8_t*>(mapped);

  const std::string replacement = m_runtime.Path() + "/replacement";
  switch (c.fault) {
    case Fault::kTruncate:
      ASSERT_EQ(RunCommand({"/usr/bin/truncate", "-s", "0", BlockPath()}), 0);
      break;
    case Fault::kDelete:
      ASSERT_EQ(RunCommand({"/bin/rm", BlockPath()}), 0);
      break;
    case Fault::kReplace:
      ASSERT_EQ(RunCommand({"/bin/sh", "-c", "printf 'other' > \"$0\" && mv \"$0\" \"$1\"",
                            replacement, BlockPath()}),
                0);
      break;
    case Fault::kRemoveFolder:
      ASSERT_EQ(RunCommand({"/bin/rm", "-rf", m_runtime.Path()}), 0);
      break;
  }

  ASSERT_TRUE(WaitForBlock(current)) << BlockText(ReadWhole(BlockPath())) << "\n"
                                     << m_program->Output();
  EXPECT_TRUE(m_program->Running());
  ASSERT_TRUE(
      WaitUntil([&] { return LinesWith(m_program->Output(), "by another program") > 0; }, 10s))
      << m_program->Output();
  if (c.fault == Fault::kTruncate) {
    // Mended in place: the reader's mapping shows it again.
    Block seen;
    for (int i = 0; i < 8; ++i) seen[i] = view[i];
    EXPECT_EQ(seen, current) << BlockText(seen);
  }
  munmap(mapped, 8);

  // The block goes on following the box, and the watching reader with it.
  if (!c.connected) box.Plug();
  box.SendReport(Report(0x03));
  const Block next = {1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(WaitForBlock(next)) << BlockText(ReadWhole(BlockPath()));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::vector<std::string> lines = OutputLines(watcher->Output());
        return !lines.empty() && lines.back() + " " == BlockText(next);
      },
      10s))
      << watcher->Output();
  EXPECT_TRUE(watcher->Running()) << watcher->Output();
  EXPECT_EQ(LinesWith(m_program->Output(), "by another program"), 1) << m_program->Output();
  struct stat status {};
  ASSERT_EQ(stat(BlockPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(m_runtime.Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockFaultTest,
    testing::Values(FaultCase{"TruncatedConnected", Fault::kTruncate, true},
                    FaultCase{"TruncatedIdle", Fault::kTruncate, false},
                    FaultCase{"DeletedConnected", Fault::kDelete, true},
                    FaultCase{"DeletedIdle", Fault::kDelete, false},
                    FaultCase{"ReplacedConnected", Fault::kReplace, true},
                    FaultCase{"ReplacedIdle", Fault::kReplace, false},
                    FaultCase{"FolderRemovedConnected", Fault::kRemoveFolder, true},
                    FaultCase{"FolderRemovedIdle", Fault::kRemoveFolder, false}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
