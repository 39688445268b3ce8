#include "bench/KeyLatency.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/support/Process.h"
#include "tests/usb/EmulatedSwitchBox.h"
#include "tests/usb/EmulatedUinput.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
constexpr const char* kBlockName = "KORVELANIX-SHARED-MEMORY";
constexpr int kWarmUp = 20;

// Spins (yielding) until `condition` holds; false after `timeout`.
template <typename Condition>
bool Spin(Condition condition, Clock::duration timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The program's block, mapped read-only once it exists.
class Block {
 public:
  ~Block() {
    if (m_bytes != nullptr) munmap(const_cast<std::uint8_t*>(m_bytes), 8);
  }
  bool Map() {
    if (m_bytes != nullptr) return true;
    const int fd = open(SharedBlockFile(kBlockName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    void* view = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return false;
    m_bytes = static_cast<volatile std::uint8_t*>(view);
    return true;
  }
  std::uint8_t Byte(int i) const { return m_bytes[i]; }

 private:
  volatile std::uint8_t* m_bytes = nullptr;
};

}  // namespace

KeyLatency RunKeySeries(int reports) {
  KeyLatency into;
  unlink(SharedBlockFile(kBlockName).c_str());
  UsbTestbed testbed;
  EmulatedUinput uinput(testbed);
  uinput.SetNodeMode(0666);
  EmulatedSwitchBox box(testbed, {kKorvelanixGuid, 1, 5, 2});
  box.Plug();
  TempDir config;
  WriteFile(config.Path() + "/korvelanix-keys.conf", "keys=1=space\n");
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/korvelanix.exe"};
  options.env = testbed.ChildEnvironment();
  options.env.emplace_back("XDG_CONFIG_HOME", config.Path());
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};  // the keys go through uinput only
  ChildProcess program(options);
  Block block;
  if (!Spin([&] { return block.Map() && block.Byte(0) == 1 && box.ReadPending(); }, 30s)) {
    std::fprintf(stderr, "korvelanix did not connect:\n%s\n", program.Output().c_str());
    into.complete = false;
  }
  for (int i = 0; into.complete && i < reports + kWarmUp; ++i) {
    const auto bits = static_cast<std::uint8_t>((block.Byte(1) ^ 1) & 0x1f);
    // A key event and its SYN_REPORT are delivered together.
    const std::size_t eventsBefore = uinput.EventCount();
    if (!Spin([&] { return box.ReadPending(); }, 2s)) {
      into.complete = false;
      break;
    }
    const Clock::time_point sent = Clock::now();
    box.SendReport({0, 0, bits, 0, 0, 0, 0, 0});
    if (!Spin([&] { return block.Byte(1) == bits; }, 2s)) {
      into.complete = false;
      break;
    }
    const Clock::time_point blocked = Clock::now();
    if (!Spin([&] { return uinput.EventCount() >= eventsBefore + 2; }, 2s)) {
      std::fprintf(stderr, "no key event:\n%s\n", program.Output().c_str());
      into.complete = false;
      break;
    }
    const Clock::time_point typed = Clock::now();
    if (i < kWarmUp) continue;
    into.block.push_back(std::chrono::duration<double, std::micro>(blocked - sent).count());
    into.key.push_back(std::chrono::duration<double, std::micro>(typed - sent).count());
  }
  program.Signal(SIGTERM);
  program.WaitExit(5s);
  unlink(SharedBlockFile(kBlockName).c_str());
  return into;
}
