#include "bench/SoakRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bench/CompanionWindow.h"
#include "bench/ProgramHarness.h"

using namespace std::chrono_literals;

namespace bench {
namespace {

constexpr std::uint32_t kMsgSwitchOff = 0x929;
constexpr std::uint32_t kMsgSwitchOn = 0x92A;

struct ExpectedMessages {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
  void Add(std::uint8_t old, std::uint8_t now) {
    if (old == now) return;
    const std::uint8_t changed = old ^ now;
    for (std::uint32_t i = 0; i < 5; ++i) {
      if ((changed & (1u << i)) == 0) continue;
      list.emplace_back((old & (1u << i)) != 0 ? kMsgSwitchOff : kMsgSwitchOn, i);
    }
  }
};

}  // namespace

int RunSoak(int cycles, int burst) {
  std::unique_ptr<CompanionWindow> companion;
  if (std::getenv("DISPLAY") != nullptr) companion = std::make_unique<CompanionWindow>();
  if (companion && !companion->Ok()) companion.reset();

  UsbTestbed testbed;
  // As the kernel does, each plug gives the box a new address. An unplugged box stays in
  // this process and answers what still reaches it as a removed device does (ENODEV): without
  // a handler, an ioctl on a node the program opened just before the removal would wait
  // forever, which the kernel never does.
  std::vector<std::unique_ptr<EmulatedSwitchBox>> unplugged;
  auto boxAt = [&](int plug) {
    return std::make_unique<EmulatedSwitchBox>(
        testbed, EmulatedSwitchBox::Config{kDravminoGuid, static_cast<std::uint8_t>(1 + plug / 120),
                                           static_cast<std::uint8_t>(2 + plug % 120), 2});
  };
  std::unique_ptr<EmulatedSwitchBox> box = boxAt(0);
  box->Plug();
  BlockView block(ProductVariant::Dravmino);
  block.Remove();
  AllocationTable allocations;
  auto program = StartUnderTestbed(testbed, {ProgramPath(ProductVariant::Dravmino)}, &allocations);
  auto connected = [&] { return block.Map() && block.Byte(0) == 1 && box->ReadPending(); };
  if (!SpinUntil(connected, 20s)) {
    std::fprintf(stderr, "no connection:\n%s\n", program->Output().c_str());
    return 1;
  }
  std::printf("soak: a burst of %d reports, then %d plug/unplug cycles\n", burst, cycles);
  const ProcessFigures start = Measure(program->Pid());
  const long liveAtStart = allocations.LiveAllocations();

  // The burst first (the cycles may leave the program without its box): pseudo-random switch
  // bytes, sent as fast as the emulated box takes them.
  const std::size_t messagesBefore = companion ? companion->Count() : 0;
  ExpectedMessages expected;
  std::uint32_t seed = 12345;
  std::uint8_t previous = 0;
  std::uint8_t finalBits = 0;
  const Clock::time_point burstStart = Clock::now();
  for (int i = 0; i < burst; ++i) {
    seed = seed * 1103515245u + 12345u;
    finalBits = static_cast<std::uint8_t>(seed >> 16);
    expected.Add(previous, finalBits);
    previous = finalBits;
    box->SendReport(Report(finalBits));
  }
  // The program takes the queued reports at its own pace (about 1 ms each under the
  // emulation, so a large burst needs minutes): give up only when it stops taking them.
  bool blockDone = false;
  for (std::size_t queued = box->QueuedReports(); !blockDone;) {
    blockDone = SpinUntil([&] { return box->ReadPending() && block.Byte(1) == finalBits; }, 15s);
    const std::size_t now = box->QueuedReports();
    if (!blockDone && now >= queued) break;  // no report taken for 15 s: the reader is stuck
    queued = now;
  }
  const double burstSeconds = Micros(Clock::now() - burstStart) / 1e6;
  bool messagesExact = false;
  std::size_t received = 0;
  if (companion) {
    SpinUntil([&] { return companion->Count() - messagesBefore >= expected.list.size(); }, 60s);
    // Anything beyond the expected count would have arrived with the last ones.
    std::this_thread::sleep_for(200ms);
    received = companion->Count() - messagesBefore;
    messagesExact = received == expected.list.size();
    for (std::size_t i = 0; messagesExact && i < received; ++i) {
      const Message& m = companion->At(messagesBefore + i);
      messagesExact = m.message == expected.list[i].first && m.wParam == expected.list[i].second;
    }
  }
  const ProcessFigures afterBurst = Measure(program->Pid());
  const long liveAfterBurst = allocations.LiveAllocations();

  int reconnects = 0;
  int lostFinal = 0;
  int failedReconnects = 0;
  std::vector<double> reconnectMs;
  std::uint8_t last = finalBits;
  ProcessFigures afterFirst{};
  long liveAfterFirst = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    // A final state that differs from the one before.
    const std::uint8_t bits = static_cast<std::uint8_t>((last + 1 + cycle % 7) & 0x1f);
    box->SendReport(Report(bits));
    if (!SpinUntil([&] { return block.Byte(1) == bits; }, 5s)) ++lostFinal;
    last = bits;
    box->Unplug();
    SpinUntil([&] { return block.Byte(0) == 0; }, 5s);
    unplugged.push_back(std::move(box));
    box = boxAt(cycle);
    const Clock::time_point plugged = Clock::now();
    box->Plug();
    if (SpinUntil(connected, 15s)) {
      ++reconnects;
      reconnectMs.push_back(Micros(Clock::now() - plugged) / 1000);
    } else {
      ++failedReconnects;
      std::fprintf(
          stderr, "cycle %d: no reconnection within 15 s (block %02X %02X, read pending %d)\n%s\n",
          cycle, block.Byte(0), block.Byte(1), box->ReadPending(), program->Output().c_str());
      // For a look at the stuck program (gdb -p): KSW_SOAK_HOLD=1 waits two minutes here.
      if (std::getenv("KSW_SOAK_HOLD") != nullptr) std::this_thread::sleep_for(120s);
      break;
    }
    if (cycle == 1) {
      afterFirst = Measure(program->Pid());
      liveAfterFirst = allocations.LiveAllocations();
    }
  }
  const ProcessFigures end = Measure(program->Pid());
  const long liveAtEnd = allocations.LiveAllocations();

  std::printf("\n");
  Row("burst: block equals the last report", "%8s (%.1f s)", blockDone ? "yes" : "NO",
      burstSeconds);
  if (companion) {
    Row("burst: companion messages expected / received, exact order", "%8zu / %zu, %s",
        expected.list.size(), received, messagesExact ? "yes" : "NO");
  }
  Row("burst: fds, threads, RSS kB at the start -> after it", "%ld -> %ld, %ld -> %ld, %ld -> %ld",
      start.fds, afterBurst.fds, start.threads, afterBurst.threads, start.rssKb, afterBurst.rssKb);
  Row("cycles run / reconnects / failed reconnects", "%8d / %d / %d", reconnects + failedReconnects,
      reconnects, failedReconnects);
  Row("lost final states (last report before an unplug not in the block)", "%8d", lostFinal);
  Row("reconnect time after plug p50 / p99 (ms)", "%8.0f / %-8.0f", Percentile(reconnectMs, 0.5),
      Percentile(reconnectMs, 0.99));
  Row("fds: before the cycles / after cycle 1 / end", "%8ld / %ld / %ld", afterBurst.fds,
      afterFirst.fds, end.fds);
  Row("threads: before the cycles / after cycle 1 / end", "%8ld / %ld / %ld", afterBurst.threads,
      afterFirst.threads, end.threads);
  Row("RSS kB: before the cycles / after cycle 1 / end", "%8ld / %ld / %ld", afterBurst.rssKb,
      afterFirst.rssKb, end.rssKb);
  Row("RSS growth over the cycles, from cycle 1 (%)", "%8.2f",
      afterFirst.rssKb > 0 ? 100.0 * (end.rssKb - afterFirst.rssKb) / afterFirst.rssKb : 0.0);
  Row("heap blocks in use: start / after the burst", "%8ld / %ld", liveAtStart, liveAfterBurst);
  Row("heap blocks in use: after cycle 1 / end (growth)", "%8ld / %ld (%+ld)", liveAfterFirst,
      liveAtEnd, liveAtEnd - liveAfterFirst);
  Stop(program);
  block.Remove();
  return 0;
}

}  // namespace bench
