// The shared block on Linux, read by a second process (block-reader) at every stage: through
// the real POSIX adapter driven by the reader worker over a scripted device, and through the
// real program. Also the two safe forms of the adapter: another user's object is refused, and
// a short object is grown before it is mapped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "device/ReaderWorker.h"
#include "platform/linux/PosixSharedMemory.h"
#include "platform/linux/X11CompanionWindows.h"
#include "publish/SharedBlock.h"
#include "tests/publish/PublishTestSupport.h"
#include "tests/support/Fakes.h"

namespace {

const std::string kDravminoBlock = "DRAVEMINO-SHARED-MEMORY";
const std::string kKorvelanixBlock = "KORVELANIX-SHARED-MEMORY";
const std::string kInitialised = "00 00 FF FF FF FF FF FF";
const std::string kZero = "00 00 00 00 00 00 00 00";

bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// An object made by "another program" (this test), held open for the whole test.
class ForeignObject {
 public:
  ForeignObject(const std::string& name, off_t size, std::uint8_t fill) : name_(name) {
    RemoveShmObject(name);
    fd_ = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_ < 0) return;
    if (ftruncate(fd_, size) != 0) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), fill);
    if (!bytes.empty() && pwrite(fd_, bytes.data(), bytes.size(), 0) < 0) return;
  }
  ~ForeignObject() {
    if (fd_ >= 0) close(fd_);
    RemoveShmObject(name_);
  }
  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  struct stat Status() const {
    struct stat status {};
    fstat(fd_, &status);
    return status;
  }
  std::vector<std::uint8_t> Contents() const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Status().st_size));
    if (!bytes.empty() && pread(fd_, bytes.data(), bytes.size(), 0) < 0) bytes.clear();
    return bytes;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

// The reader worker over the real adapters and a scripted device, the companion in its own
// process: every stage is read by a second process.
TEST(PosixPublishTest, WorkerStagesReachAReaderProcessAndTheCompanion) {
  RemoveShmObject(kDravminoBlock);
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

  test.state.workerRunning = true;
  std::thread worker(&ReaderWorker, &test.ctx);
  struct Join {
    std::thread& thread;
    FakeDeviceAccess& device;
    std::promise<void>& gate;
    ~Join() {
      try {
        gate.set_value();
      } catch (const std::future_error&) {
      }
      device.Shutdown();
      thread.join();
    }
  } join{worker, test.device, openAllowed};

  // Prepared, the device not yet open.
  EXPECT_EQ(WaitForBlock(kDravminoBlock, kInitialised), kInitialised);
  struct stat status {};
  const int fd = shm_open(("/" + kDravminoBlock).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  fstat(fd, &status);
  close(fd);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 8);

  // Connected, waiting for the first report.
  openAllowed.set_value();
  ASSERT_TRUE(test.device.WaitForBlockedRead(std::chrono::seconds(10)));
  EXPECT_EQ(ReadBlockOnce(kDravminoBlock), "01 00 FF FF FF FF FF FF");

  // Inputs 0 and 3 on, then 3 off, then a change in bits 5..7 only.
  test.device.PushReport({0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(WaitForBlock(kDravminoBlock, "01 09 FF FF FF FF FF FF"), "01 09 FF FF FF FF FF FF");
  test.device.PushReport({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  test.device.PushReport({0x00, 0x00, 0xE1, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(WaitForBlock(kDravminoBlock, "01 E1 FF FF FF FF FF FF"), "01 E1 FF FF FF FF FF FF");

  // Unplugged: the worker ends, the switch byte stays.
  FakeDeviceAccess::Read unplugged;
  unplugged.status = DeviceAccess::ReadStatus::kFailed;
  test.device.Push(unplugged);
  ASSERT_TRUE(
      WaitUntil([&] { return !test.state.workerRunning.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(ReadBlockOnce(kDravminoBlock), "00 E1 FF FF FF FF FF FF");

  // Teardown: all zero for any program that opens the object afterwards.
  CloseSharedBlock(test.ctx);
  EXPECT_EQ(ReadBlockOnce(kDravminoBlock), kZero);
  EXPECT_TRUE(test.errorBox.Boxes().empty());

  if (companion) {
    const std::vector<std::string> expected = {"message=0x92A wParam=0 lParam=0",
                                               "message=0x92A wParam=3 lParam=0",
                                               "message=0x929 wParam=3 lParam=0"};
    WaitUntil([&] { return MessageLines(*companion).size() >= expected.size(); },
              std::chrono::seconds(5));
    // Nothing more may arrive: the change in bits 5..7 posts nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(MessageLines(*companion), expected);
  }
  RemoveShmObject(kDravminoBlock);
}

struct ExistingCase {
  const char* name;
  off_t size;       // of the object made beforehand
  off_t sizeAfter;  // once the block is prepared: grown to 8, never shrunk
};

class PosixExistingObjectTest : public testing::TestWithParam<ExistingCase> {};

TEST_P(PosixExistingObjectTest, AnObjectMadeBeforehandIsOpenedAndUsed) {
  const ExistingCase& c = GetParam();
  ForeignObject foreign(kKorvelanixBlock, c.size, 0xAA);
  ASSERT_TRUE(foreign.Valid());

  PosixSharedMemory sharedMemory;
  TestContext test(ProductVariant::Korvelanix);
  test.services.sharedMemory = &sharedMemory;
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(foreign.Status().st_size, c.sizeAfter);
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), kInitialised);

  ASSERT_TRUE(WriteConnectedByte(test.state.sharedBlock, 1));
  ASSERT_TRUE(WriteSwitchByte(test.state.sharedBlock, 0x05));
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), "01 05 FF FF FF FF FF FF");
  // The other program sees the same object.
  const std::vector<std::uint8_t> seen = foreign.Contents();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], 0x01);
  EXPECT_EQ(seen[1], 0x05);

  CloseSharedBlock(test.ctx);
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), kZero);
  EXPECT_TRUE(test.errorBox.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PosixExistingObjectTest,
                         testing::Values(ExistingCase{"Exact", 8, 8}, ExistingCase{"Empty", 0, 8},
                                         ExistingCase{"Short", 3, 8},
                                         ExistingCase{"Longer", 16, 16}),
                         [](const testing::TestParamInfo<ExistingCase>& info) {
                           return info.param.name;
                         });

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
  EXPECT_EQ(test.errorBox.Boxes()[0].text, u"CreateFileMapping に失敗しました");
  EXPECT_FALSE(WriteSwitchByte(test.state.sharedBlock, 0x01));
  CloseSharedBlock(test.ctx);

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

  TempDir home;
  ChildProcess::Options options = ProgramOptions(program);
  options.env = {{"XDG_RUNTIME_DIR", home.Path()}};
  if (!HaveDisplay()) options.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
  ChildProcess child(options);
  EXPECT_EQ(WaitForBlock(kKorvelanixBlock, kInitialised), kInitialised) << child.Output();
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.WaitExit(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(ReadBlockOnce(kKorvelanixBlock), kZero);
}

// The real program with another user's object under its name: the creation failure box
// appears, closing it ends nothing, and the next worker start tries (and fails) again.
TEST(PosixPublishTest, ProgramShowsTheBoxForAForeignObjectAndGoesOn) {
  const std::string program = NativeBinDir() + "/korvelanix.exe";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
  if (!HaveDisplay()) GTEST_SKIP() << "no DISPLAY";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make an object owned by another user";
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "no xdotool";
  constexpr uid_t kOtherUser = 65534;
  ForeignObject foreign(kKorvelanixBlock, 8, 0x42);
  ASSERT_TRUE(foreign.Valid());
  ASSERT_EQ(fchown(foreign.Fd(), kOtherUser, kOtherUser), 0);

  auto xdotool = [](std::vector<std::string> args) {
    ChildProcess run(ProgramOptions("/usr/bin/xdotool", std::move(args)));
    run.WaitExit(std::chrono::seconds(10));
    std::string output = run.Output();
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  };
  auto findBox = [&] { return xdotool({"search", "--name", "^共有メモリーエラー$"}); };

  TempDir home;
  ChildProcess::Options options = ProgramOptions(program);
  options.env = {{"XDG_RUNTIME_DIR", home.Path()}};
  ChildProcess child(options);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string box;
    ASSERT_TRUE(WaitUntil([&] { return !(box = findBox()).empty(); }, std::chrono::seconds(10)))
        << "attempt " << attempt << "\n"
        << child.Output();
    xdotool({"windowfocus", "--sync", box});
    xdotool({"key", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return findBox().empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(child.Running()) << "attempt " << attempt;
  }
  child.Signal(SIGTERM);
  child.WaitExit(std::chrono::seconds(10));

  EXPECT_EQ(foreign.Status().st_uid, kOtherUser);
  EXPECT_EQ(foreign.Contents(), std::vector<std::uint8_t>(8, 0x42));
}

}  // namespace
