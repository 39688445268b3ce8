/*
 * Runs the real program as a child process on the emulated USB bus and looks at its 8-byte shared
 * block from outside, through the block's file. Block access goes through one mapping helper,
 * which picks the file from the program's name. The fixture removes the block files before and
 * after each test, and a test hands its child to `m_program` so that teardown can end it.
 */
#include "tests/support/program/ProgramFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/Variant.h"

using namespace std::chrono_literals;

namespace {

// The block of the product that `program` (its file name) selects.
std::string BlockPath(const std::string& program) {
  const std::optional<ProductVariant> variant =
      SelectProductVariant(std::u16string(program.begin(), program.end()));
  // A name that selects no product falls back to the Dravmino block.
  return SharedBlockFile(ProfileOf(variant.value_or(ProductVariant::Dravmino)).sharedMemoryName);
}

// Opens without creating, so a block that does not exist yet gives null. The mapping outlives the
// closed descriptor, and being shared it shows other processes' writes.
volatile std::uint8_t* MapBlock(const std::string& program, bool writable) {
  const int fd = open(BlockPath(program).c_str(), writable ? O_RDWR : O_RDONLY);
  if (fd < 0) return nullptr;
  void* view = mmap(nullptr, 8, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  return view != MAP_FAILED ? static_cast<volatile std::uint8_t*>(view) : nullptr;
}

void RemoveBlocks() {
  for (ProductVariant variant : kAllProducts) {
    unlink(SharedBlockFile(ProfileOf(variant).sharedMemoryName).c_str());
  }
}

}  // namespace

MappedBlock::MappedBlock(const std::string& program) : m_view(MapBlock(program, false)) {}

MappedBlock::~MappedBlock() {
  if (m_view != nullptr) munmap(const_cast<std::uint8_t*>(m_view), 8);
}

// Maps afresh on each call, so polling notices a block created later. The bytes are copied one at
// a time, so a concurrent writer can change the block midway.
std::optional<Block> ReadBlock(const std::string& program) {
  volatile std::uint8_t* view = MapBlock(program, false);
  if (view == nullptr) return std::nullopt;
  Block block;
  for (int i = 0; i < 8; ++i) block[i] = view[i];
  munmap(const_cast<std::uint8_t*>(view), 8);
  return block;
}

std::string BlockText(const std::optional<Block>& block) {
  if (!block) return "absent";
  std::string text;
  for (std::uint8_t b : *block) {
    // Two digits, a space and the terminator fill the four chars; bytes 0x00, 0xFF give "00 FF ".
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    text += hex;
  }
  return text;
}

bool WriteBlockByte(const std::string& program, int index, std::uint8_t value) {
  volatile std::uint8_t* view = MapBlock(program, true);
  if (view == nullptr) return false;
  // `index` is not checked and must be 0 to 7.
  view[index] = value;
  munmap(const_cast<std::uint8_t*>(view), 8);
  return true;
}

bool WaitForNextAttempt(const std::string& program, std::chrono::milliseconds timeout) {
  // The block exists and a worker has initialised it to its end (creating it leaves zeros).
  const auto initialised = [&] {
    const auto block = ReadBlock(program);
    return block && (*block)[7] == 0xFF;
  };
  if (!WaitUntil(initialised, timeout)) return false;
  // Any value but 0xFF would do as the mark: the wait below ends only once the last byte reads
  // 0xFF again. Each wait has its own `timeout`, so the call can take twice that.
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
  // A last line without a newline is kept too: "a\nb" gives two lines, "a\n" one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ProgramTest::SetUp() { RemoveBlocks(); }

void ProgramTest::TearDown() {
  if (m_program) {
    m_program->Signal(SIGTERM);
    m_program->WaitExit(5s);
    // Printed after the wait, so the output includes what the program wrote while ending.
    if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", m_program->Output().c_str());
  }
  RemoveBlocks();
}

std::unique_ptr<ChildProcess> ProgramTest::Start(
    const std::string& program, std::vector<std::pair<std::string, std::string>> env,
    std::vector<std::string> unset, std::vector<std::string> args) {
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/" + program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = m_testbed.ChildEnvironment();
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
  // A failed expectation does not stop the function: after 10 s without "ready" the companion is
  // still returned.
  EXPECT_TRUE(
      WaitUntil([&] { return companion->Output().find("ready") != std::string::npos; }, 10s));
  return companion;
}

std::vector<std::string> ProgramTest::CompanionMessages(const ChildProcess& companion) {
  std::vector<std::string> messages;
  for (const std::string& l : OutputLines(companion.Output())) {
    if (l.rfind("message=", 0) == 0) messages.push_back(l);
  }
  return messages;
}
