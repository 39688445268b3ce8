/*
 * Reads and pokes the program's eight-byte shared memory block and starts the processes that the
 * tests watch. A test gets a process from Start or StartCompanion and then polls the block or the
 * captured output until the awaited change shows. The block's name depends on the program, so the
 * helpers take the program's file name. SetUp and TearDown remove both blocks, so that no test
 * sees bytes left by another.
 */
#include "tests/dbus/ProgramFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace std::chrono_literals;

namespace {

std::string BlockName(const std::string& program) {
  return program == "korvelanix.exe" ? "/KORVELANIX-SHARED-MEMORY" : "/DRAVEMINO-SHARED-MEMORY";
}

}  // namespace

std::optional<Block> ReadBlock(const std::string& program) {
  const int fd = shm_open(BlockName(program).c_str(), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  void* view = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping outlives the descriptor, so closing here serves the failure path as well.
  close(fd);
  if (view == MAP_FAILED) return std::nullopt;
  Block block;
  std::memcpy(block.data(), view, 8);
  munmap(view, 8);
  return block;
}

std::string BlockText(const std::optional<Block>& block) {
  if (!block) return "absent";
  std::string text;
  for (std::uint8_t b : *block) {
    // Two digits, a space and the terminating zero fill the four bytes: 0x5A becomes "5A ".
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    text += hex;
  }
  return text;
}

bool WriteBlockByte(const std::string& program, int index, std::uint8_t value) {
  const int fd = shm_open(BlockName(program).c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  void* view = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return false;
  // `index` must be 0 to 7. The volatile store is carried out although nothing here reads the byte
  // again.
  static_cast<volatile std::uint8_t*>(view)[index] = value;
  munmap(view, 8);
  return true;
}

bool WaitForNextAttempt(const std::string& program, std::chrono::milliseconds timeout) {
  // The block exists and a worker has initialised it to its end (creating it leaves zeros).
  const auto initialised = [&] {
    const auto block = ReadBlock(program);
    return block && (*block)[7] == 0xFF;
  };
  if (!WaitUntil(initialised, timeout)) return false;
  // 0x5A is a marker: once it has turned back into 0xFF, a worker has written the block anew. Both
  // waits get the full timeout, so the call can take twice as long.
  if (!WriteBlockByte(program, 7, 0x5A)) return false;
  return WaitUntil(
      [&] {
        const auto block = ReadBlock(program);
        return block && (*block)[7] == 0xFF;
      },
      timeout);
}

std::vector<std::uint8_t> Report(std::uint8_t bits) { return {0x00, 0x00, bits, 0, 0, 0, 0, 0}; }

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ProgramTest::SetUp() {
  shm_unlink(BlockName("dravmino.exe").c_str());
  shm_unlink(BlockName("korvelanix.exe").c_str());
}

void ProgramTest::TearDown() {
  // `program_` is ended before the blocks go; a process that Start returned but the test kept
  // elsewhere is not ended here.
  if (program_) {
    program_->Signal(SIGTERM);
    program_->WaitExit(5s);
    if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", program_->Output().c_str());
  }
  shm_unlink(BlockName("dravmino.exe").c_str());
  shm_unlink(BlockName("korvelanix.exe").c_str());
}

std::unique_ptr<ChildProcess> ProgramTest::Start(
    const std::string& program, std::vector<std::pair<std::string, std::string>> env,
    std::vector<std::string> unset, std::vector<std::string> args) {
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/" + program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = testbed_.ChildEnvironment();
  options.env.emplace_back("LANG", "C");
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.unsetEnv = std::move(unset);
  return std::make_unique<ChildProcess>(options);
}

std::unique_ptr<ChildProcess> ProgramTest::StartCompanion() {
  if (std::getenv("DISPLAY") == nullptr) return nullptr;
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/sample-companion"};
  auto companion = std::make_unique<ChildProcess>(options);
  // A companion that is not ready in 10 seconds fails the test but is still returned; null means
  // that DISPLAY is unset.
  EXPECT_TRUE(
      WaitUntil([&] { return companion->Output().find("ready") != std::string::npos; }, 10s));
  return companion;
}

std::vector<std::string> ProgramTest::CompanionMessages(const ChildProcess& companion) {
  std::vector<std::string> messages;
  for (const std::string& l : OutputLines(companion.Output())) {
    // Searching backwards from position 0 tests the prefix alone: "message=1" passes, "x
    // message=1" does not.
    if (l.rfind("message=", 0) == 0) messages.push_back(l);
  }
  return messages;
}
