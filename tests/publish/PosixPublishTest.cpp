// The shared block on Linux, read by a second process (switchbox-state) at every stage: through
// the real adapter driven by the reader worker over a scripted device, and through the real
// program. Also the safe forms of the adapter: another user's file is refused, and a leftover
// file is set to mode 0600 and 8 bytes before use. The block's folder: RuntimeFolderPublishTest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "app/Resources.h"
#include "device/ReaderService.h"
#include "platform/linux/system/PosixSharedMemory.h"
#include "platform/linux/system/RuntimeDirectory.h"
#include "platform/linux/x11/X11CompanionWindows.h"
#include "publish/SharedBlock.h"
#include "tests/publish/PublishTestSupport.h"
#include "tests/support/Fakes.h"

namespace {

// The companion's "block=" lines, one per message it received.
std::vector<std::string> BlockLines(const ChildProcess& companion) {
  std::vector<std::string> lines;
  std::istringstream output(companion.Output());
  for (std::string line; std::getline(output, line);) {
    if (line.rfind("block=", 0) == 0) lines.push_back(line);
  }
  return lines;
}

bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A block file made by "another program" (this test), held open for the whole test.
class ForeignObject {
 public:
  ForeignObject(const std::string& name, off_t size, std::uint8_t fill, mode_t mode = 0600)
      : m_name(name) {
    RemoveBlock(name);
    m_fd = open(SharedBlockFile(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (m_fd < 0) return;
    fchmod(m_fd, mode);  // whatever the umask let through
    if (ftruncate(m_fd, size) != 0) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), fill);
    if (!bytes.empty() && pwrite(m_fd, bytes.data(), bytes.size(), 0) < 0) return;
  }
  ~ForeignObject() {
    if (m_fd >= 0) close(m_fd);
    RemoveBlock(m_name);
  }
  bool Valid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  struct stat Status() const {
    struct stat status {};
    fstat(m_fd, &status);
    return status;
  }
  std::vector<std::uint8_t> Contents() const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Status().st_size));
    if (!bytes.empty() && pread(m_fd, bytes.data(), bytes.size(), 0) < 0) bytes.clear();
    return bytes;
  }

 private:
  std::string m_name;
  int m_fd = -1;
};

// The reader worker over the real adapters and a scripted device, the companion in its own
// process: every stage is read by a second process.
TEST(PosixPublishTest, WorkerStagesReachAReaderProcessAndTheCompanion) {
  RemoveBlock(kDravminoBlock);
  std::unique_ptr<ChildProcess> companion;
  if (HaveDisplay()) {
    companion =
        std::make_unique<ChildProcess>(ProgramOptions(NativeBinDir() + "/sample-companion"));
    ASSERT_TRUE(WaitForLine(*companion, "ready")) << companion->Output();
  }

  PosixSharedMemory sharedMemory;
  X11CompanionWindows companionWindows;
  TestContext test(ProductVariant::Dravmino);
  test.services.sharedMemory = &sharedMemory;
  test.services.companion = &companionWindows;
  test.device.pipes = {{3, 0x81, 8}};
  test.device.blockWhenEmpty = true;
  std::promise<void> openAllowed;
  std::shared_future<void> openGate = openAllowed.get_future().share();
  test.device.onCall = [openGate](const std::string& entry) {
    if (entry.rfind("GetPresentInterfaces", 0) == 0) openGate.wait();
  };

  ReaderService reader(test.ctx);
  ASSERT_TRUE(reader.Start());
  struct Join {
    ReaderService& reader;
    std::promise<void>& gate;
    ~Join() {
      try {
        gate.set_value();
      } catch (const std::future_error&) {
      }
      reader.Stop();
    }
  } join{reader, openAllowed};

  // Prepared, the device not yet open.
  EXPECT_EQ(WaitForBlock(kDravminoBlock, kInitialised), kInitialised);
  struct stat status {};
  ASSERT_EQ(lstat(SharedBlockFile(kDravminoBlock).c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_size, 8);

  // Connected, waiting for the first report.
  openAllowed.set_value();
  ASSERT_TRUE(test.device.WaitForBlockedRead(std::chrono::seconds(10)));
  EXPECT_EQ(ReadBlockOnce(kDravminoBlock), "01 00 FF FF FF FF FF FF");

  // The companion has handled `n` messages (and read the block for each).
  const auto companionHandled = [&](std::size_t n) {
    if (companion) {
      WaitUntil([&] { return BlockLines(*companion).size() >= n; }, std::chrono::seconds(5));
    }
  };

  // Inputs 0 and 3 on, then 3 off, then a change in bits 5..7 only.
  test.device.PushReport({0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(WaitForBlock(kDravminoBlock, "01 09 FF FF FF FF FF FF"), "01 09 FF FF FF FF FF FF");
  companionHandled(2);
  test.device.PushReport({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  companionHandled(3);
  test.device.PushReport({0x00, 0x00, 0xE1, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(WaitForBlock(kDravminoBlock, "01 E1 FF FF FF FF FF FF"), "01 E1 FF FF FF FF FF FF");
  // Input 0 off: its message comes after anything the change in bits 5..7 could have posted.
  test.device.PushReport({0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(WaitForBlock(kDravminoBlock, "01 E0 FF FF FF FF FF FF"), "01 E0 FF FF FF FF FF FF");

  // Unplugged: the attempt ends (the reader waits for its retry), the switch byte stays.
  FakeWinUsbCalls::Read unplugged;
  unplugged.status = WinUsbCalls::ReadStatus::kFailed;
  test.device.Push(unplugged);
  ASSERT_TRUE(test.threads.WaitForWaits(1, std::chrono::seconds(10)));
  EXPECT_EQ(ReadBlockOnce(kDravminoBlock), "00 E0 FF FF FF FF FF FF");

  // Teardown: all zero for any program that opens the object afterwards.
  CloseSharedBlock(test.state.sharedBlock, sharedMemory);
  EXPECT_EQ(ReadBlockOnce(kDravminoBlock), kZero);
  EXPECT_TRUE(test.errorBox.Boxes().empty());

  if (companion) {
    // The change in bits 5..7 posted nothing: input 0's release follows input 3's directly.
    const std::vector<std::string> expected = {
        "message=0x92A wParam=0 lParam=0", "message=0x92A wParam=3 lParam=0",
        "message=0x929 wParam=3 lParam=0", "message=0x929 wParam=0 lParam=0"};
    WaitUntil([&] { return MessageLines(*companion).size() >= expected.size(); },
              std::chrono::seconds(5));
    EXPECT_EQ(MessageLines(*companion), expected);
    // The block, read by the companion on each message, already held that report's byte.
    EXPECT_EQ(BlockLines(*companion),
              (std::vector<std::string>{
                  "block=01 09 FF FF FF FF FF FF", "block=01 09 FF FF FF FF FF FF",
                  "block=01 01 FF FF FF FF FF FF", "block=01 E0 FF FF FF FF FF FF"}));
  }
  RemoveBlock(kDravminoBlock);
}

struct ExistingCase {
  const char* name;
  off_t size;   // of the file left behind
  mode_t mode;  // and its mode; once the block is prepared: 8 bytes and 0600 whatever they were
};

class PosixExistingObjectTest : public testing::TestWithParam<ExistingCase> {};

TEST_P(PosixExistingObjectTest, ALeftoverFileIsSetRightAndUsed) {
  const ExistingCase& c = GetParam();
  ForeignObject foreign(kKorvelanixBlock, c.size, 0xAA, c.mode);
  ASSERT_TRUE(foreign.Valid());
  ASSERT_EQ(foreign.Status().st_mode & 07777, c.mode);

  PosixSharedMemory sharedMemory;
  TestContext test(ProductVariant::Korvelanix);
  test.services.sharedMemory = &sharedMemory;
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(foreign.Status().st_size, 8);
  EXPECT_EQ(foreign.Status().st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), kInitialised);

  ASSERT_TRUE(WriteConnectedByte(test.state.sharedBlock, 1));
  ASSERT_TRUE(WriteSwitchByte(test.state.sharedBlock, 0x05));
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), "01 05 FF FF FF FF FF FF");
  // The other program sees the same object.
  const std::vector<std::uint8_t> seen = foreign.Contents();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], 0x01);
  EXPECT_EQ(seen[1], 0x05);

  CloseSharedBlock(test.state.sharedBlock, sharedMemory);
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), kZero);
  EXPECT_TRUE(test.errorBox.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, PosixExistingObjectTest,
    testing::Values(ExistingCase{"Exact", 8, 0600}, ExistingCase{"Empty", 0, 0600},
                    ExistingCase{"Short", 3, 0600}, ExistingCase{"Longer", 16, 0600},
                    ExistingCase{"ReadableByAll", 8, 0644},
                    ExistingCase{"WritableByAllAndLong", 64, 0666},
                    ExistingCase{"Executable", 8, 04700}),
    [](const testing::TestParamInfo<ExistingCase>& info) { return info.param.name; });

TEST(PosixPublishTest, AnotherUsersObjectIsRefusedAndLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make an object owned by another user";
  constexpr uid_t kOtherUser = 65534;
  ForeignObject foreign(kKorvelanixBlock, 8, 0x42);
  ASSERT_TRUE(foreign.Valid());
  ASSERT_EQ(fchown(foreign.Fd(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(fchmod(foreign.Fd(), 0666), 0);

  PosixSharedMemory sharedMemory;
  EXPECT_EQ(sharedMemory.CreateMapping(kKorvelanixBlock.c_str(), 8), kNullHandle);

  // In the block's own flow it is a creation failure: the box, nothing mapped, not fatal.
  TestContext test(ProductVariant::Korvelanix);
  test.services.sharedMemory = &sharedMemory;
  EXPECT_FALSE(PrepareSharedBlock(test.ctx));
  ASSERT_EQ(test.errorBox.Boxes().size(), 1u);
  EXPECT_EQ(test.errorBox.Boxes()[0].text, kCreateMappingFailedText);
  EXPECT_FALSE(WriteSwitchByte(test.state.sharedBlock, 0x01));
  CloseSharedBlock(test.state.sharedBlock, sharedMemory);

  EXPECT_EQ(foreign.Status().st_uid, kOtherUser);
  EXPECT_EQ(foreign.Contents(), std::vector<std::uint8_t>(8, 0x42));
}

// The real program: the first worker prepares the block within about a tick; SIGTERM ends the
// program through its normal teardown, which zeroes the block.
TEST(PosixPublishTest, ProgramPreparesTheBlockAndZeroesItAtExit) {
  const std::string program = NativeBinDir() + "/korvelanix.exe";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
  // Held by "another program" so the zeroed contents stay readable after the exit.
  ForeignObject foreign(kKorvelanixBlock, 8, 0xAA);
  ASSERT_TRUE(foreign.Valid());

  // The program runs in this test's runtime folder, where the block file is.
  ChildProcess::Options options = ProgramOptions(program);
  if (!HaveDisplay()) options.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
  ChildProcess child(options);
  EXPECT_EQ(WaitForBlock(kKorvelanixBlock, kInitialised), kInitialised) << child.Output();
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.WaitExit(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), kZero);
}

// The real program with another user's object under its name: the creation failure box
// appears, closing it ends nothing, and the next worker start tries (and fails) again.
std::string Xdotool(std::vector<std::string> args) {
  ChildProcess run(ProgramOptions("/usr/bin/xdotool", std::move(args)));
  run.WaitExit(std::chrono::seconds(10));
  std::string output = run.Output();
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// The shared memory's error box on the display, or "".
std::string FindErrorBox() {
  return Xdotool({"search", "--name", "^" KSW_TEXT_SHARED_MEMORY_CAPTION "$"});
}

// The block's name taken first by a file of another user, which the program must not use.
#define KSW_NEEDS_FOREIGN_BLOCK(program)                                                    \
  if (access((program).c_str(), X_OK) != 0) GTEST_SKIP() << "no " << (program);             \
  if (!HaveDisplay()) GTEST_SKIP() << "no DISPLAY";                                         \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make an object owned by another user"; \
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "no xdotool"

constexpr uid_t kOtherUser = 65534;

TEST(PosixPublishTest, ProgramShowsTheBoxForAForeignObjectAndGoesOn) {
  const std::string program = NativeBinDir() + "/korvelanix.exe";
  KSW_NEEDS_FOREIGN_BLOCK(program);
  ForeignObject foreign(kKorvelanixBlock, 8, 0x42);
  ASSERT_TRUE(foreign.Valid());
  ASSERT_EQ(fchown(foreign.Fd(), kOtherUser, kOtherUser), 0);

  ChildProcess::Options options = ProgramOptions(program);
  ChildProcess child(options);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string box;
    ASSERT_TRUE(
        WaitUntil([&] { return !(box = FindErrorBox()).empty(); }, std::chrono::seconds(10)))
        << "attempt " << attempt << "\n"
        << child.Output();
    Xdotool({"windowfocus", "--sync", box});
    Xdotool({"key", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return FindErrorBox().empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(child.Running()) << "attempt " << attempt;
  }
  child.Signal(SIGTERM);
  child.WaitExit(std::chrono::seconds(10));

  EXPECT_EQ(foreign.Status().st_uid, kOtherUser);
  EXPECT_EQ(foreign.Contents(), std::vector<std::uint8_t>(8, 0x42));
}

// The box holds the reader while it waits for the user; the end of the program lets the reader
// go instead of waiting for it for ever.
TEST(PosixPublishTest, ProgramEndsWhileTheBoxIsUp) {
  const std::string program = NativeBinDir() + "/korvelanix.exe";
  KSW_NEEDS_FOREIGN_BLOCK(program);
  ForeignObject foreign(kKorvelanixBlock, 8, 0x42);
  ASSERT_TRUE(foreign.Valid());
  ASSERT_EQ(fchown(foreign.Fd(), kOtherUser, kOtherUser), 0);

  ChildProcess child(ProgramOptions(program));
  ASSERT_TRUE(WaitUntil([&] { return !FindErrorBox().empty(); }, std::chrono::seconds(10)))
      << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitExit(std::chrono::seconds(10)), 0) << child.Output();
  EXPECT_EQ(foreign.Contents(), std::vector<std::uint8_t>(8, 0x42));
}

// switchbox-state --watch started before the product: it waits for the block instead of failing,
// then follows it.
TEST(PosixPublishTest, WatchWaitsForTheBlockToAppear) {
  RemoveBlock(kKorvelanixBlock);
  ChildProcess watch(
      ProgramOptions(NativeBinDir() + "/switchbox-state", {"--watch", "korvelanix"}));
  // Without --watch the same call fails at once, naming where it looked.
  ChildProcess once(ProgramOptions(NativeBinDir() + "/switchbox-state", {"korvelanix"}));
  ASSERT_EQ(once.WaitExit(std::chrono::seconds(10)), 1);
  EXPECT_NE(once.Output().find(SharedBlockFile(kKorvelanixBlock)), std::string::npos)
      << once.Output();
  EXPECT_TRUE(watch.Running()) << watch.Output();

  PosixSharedMemory sharedMemory;
  TestContext test(ProductVariant::Korvelanix);
  test.services.sharedMemory = &sharedMemory;
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  const std::string off = "switch1=off switch2=off switch3=off switch4=off switch5=off";
  EXPECT_TRUE(WaitForLine(watch, "connected=no " + off)) << watch.Output();
  ASSERT_TRUE(WriteConnectedByte(test.state.sharedBlock, 1));
  ASSERT_TRUE(WriteSwitchByte(test.state.sharedBlock, 0x11));
  EXPECT_TRUE(
      WaitForLine(watch, "connected=yes switch1=on switch2=off switch3=off switch4=off switch5=on"))
      << watch.Output();
  CloseSharedBlock(test.state.sharedBlock, sharedMemory);
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.WaitExit(std::chrono::seconds(10)), 0);
  RemoveBlock(kKorvelanixBlock);
}

}  // namespace
