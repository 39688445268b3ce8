/*
 * Times one toggle of switch 1 along two ways, to the shared block and to an emulated uinput
 * device, through one Korvelanix process started for the series. An old block is removed first, so
 * that the wait for the connection does not succeed on an earlier run's byte. Each report goes out
 * only while a read is pending, and both waits count from the same send time. A timeout ends the
 * series with `complete` false and keeps the samples already taken.
 */
#include "bench/KeyLatency.h"

#include <signal.h>

#include <chrono>
#include <cstdio>

#include "bench/BenchSupport.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"
#include "tests/support/usb/EmulatedUinput.h"

using namespace std::chrono_literals;

namespace {

using namespace bench;

constexpr ProductVariant kProduct = ProductVariant::Korvelanix;
constexpr int kWarmUp = 20;

}  // namespace

KeyLatency RunKeySeries(int reports) {
  KeyLatency into;
  BlockView block(kProduct);
  block.Remove();
  UsbTestbed testbed;
  EmulatedUinput uinput(testbed);
  uinput.SetNodeMode(0666);
  EmulatedSwitchBox box(testbed, {GuidOf(kProduct), 1, 5, 2});
  box.Plug();
  TempDir config;
  WriteFile(config.Path() + "/" + ProfileOf(kProduct).commandName + "-keys.conf", "keys=1=space\n");
  ChildProcess::Options options;
  options.argv = {ProgramPath(kProduct)};
  options.env = testbed.ChildEnvironment();
  options.env.emplace_back("XDG_CONFIG_HOME", config.Path());
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};  // the keys go through uinput only
  ChildProcess program(options);
  if (!SpinUntil([&] { return block.Map() && block.Byte(0) == 1 && box.ReadPending(); }, 30s)) {
    std::fprintf(stderr, "korvelanix did not connect:\n%s\n", program.Output().c_str());
    into.complete = false;
  }
  for (int i = 0; into.complete && i < reports + kWarmUp; ++i) {
    // The next state comes from the block itself, so that every report is a change: 0x00 gives
    // 0x01, then 0x01 gives 0x00. Repeating a state would satisfy the block wait at once.
    const auto bits = static_cast<std::uint8_t>((block.Byte(1) ^ 1) & 0x1f);
    // A key event and its SYN_REPORT are delivered together.
    const std::size_t eventsBefore = uinput.EventCount();
    if (!SpinUntil([&] { return box.ReadPending(); }, 2s)) {
      into.complete = false;
      break;
    }
    const Clock::time_point sent = Clock::now();
    box.SendReport(Report(bits));
    if (!SpinUntil([&] { return block.Byte(1) == bits; }, 2s)) {
      into.complete = false;
      break;
    }
    const Clock::time_point blocked = Clock::now();
    // This wait begins after the block's, so a key event that came earlier is stamped late: no key
    // figure is below its block figure.
    if (!SpinUntil([&] { return uinput.EventCount() >= eventsBefore + 2; }, 2s)) {
      std::fprintf(stderr, "no key event:\n%s\n", program.Output().c_str());
      into.complete = false;
      break;
    }
    const Clock::time_point typed = Clock::now();
    if (i < kWarmUp) continue;
    into.block.push_back(Micros(blocked - sent));
    into.key.push_back(Micros(typed - sent));
  }
  program.Signal(SIGTERM);
  program.WaitExit(5s);
  block.Remove();
  return into;
}
