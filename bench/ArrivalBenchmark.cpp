// Figures for the device-arrival trigger and the D-Bus interface, from the real Linux program
// under the emulated switch box (umockdev) on a private session bus. Never pass or fail.
//
//   arrival-benchmark [--quick | CYCLES]
//
// 1. Plug to first published block: a report is waiting in the box as it is plugged in (a
//    switch pressed at the plug); the time from the plug until the block holds its switch byte
//    with the connected byte set. Each cycle plugs after a random pause (0..3.1 s, the same
//    pauses for both runs) once the previous unplug has ended the read loop. Run with the
//    trigger (udev monitor) and with KSW_ARRIVAL_TRIGGER=off, the 3 s retries alone.
// 2. Report to block, and report to SwitchChanged received by a client on the bus.
// Default 200 cycles and 400 reports; --quick: 10 cycles and 100 reports.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

constexpr ProductVariant kProduct = ProductVariant::Korvelanix;
// Between two looks at the block: the benchmark shares the few processors with the program.
constexpr auto kPause = 50us;

std::unique_ptr<ChildProcess> StartProgram(const UsbTestbed& testbed, bool trigger) {
  ChildProcess::Options options;
  options.argv = {ProgramPath(kProduct)};
  options.env = testbed.ChildEnvironment();
  options.env.emplace_back("LANG", "C");
  if (!trigger) options.env.emplace_back("KSW_ARRIVAL_TRIGGER", "off");
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};  // the device side alone
  return std::make_unique<ChildProcess>(options);
}

// Plug to first published block, `pauses.size()` cycles. Empty when the program never connected.
std::vector<double> PlugCycles(bool trigger, const std::vector<int>& pauses) {
  UsbTestbed testbed;
  BlockView block(kProduct);
  block.Remove();
  auto program = StartProgram(testbed, trigger);
  std::vector<double> figures;
  if (!SpinUntil([&] { return block.Map() && block.Byte(7) == 0xFF; }, 15s, kPause)) return figures;
  EmulatedSwitchBox box(testbed, {GuidOf(kProduct), 1, 5, 2});
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    const auto bits = static_cast<std::uint8_t>(i % 31 + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauses[i]));
    box.SendReport(Report(bits));
    const auto plugged = Clock::now();
    box.Plug();
    if (!SpinUntil([&] { return block.Byte(0) == 1 && block.Byte(1) == bits; }, 10s, kPause)) {
      std::fprintf(stderr, "cycle %zu: no connection within 10 s\n", i);
      box.Unplug();
      continue;
    }
    figures.push_back(Millis(Clock::now() - plugged));
    if (figures.back() > 50) {
      std::fprintf(stderr, "cycle %zu (%s): %.1f ms after a pause of %d ms\n", i,
                   trigger ? "trigger" : "no trigger", figures.back(), pauses[i]);
    }
    SpinUntil([&] { return box.ReadPending(); }, 5s, kPause);
    box.Unplug();
    SpinUntil([&] { return block.Byte(0) == 0; }, 5s, kPause);
  }
  return figures;
}

// Receives SwitchChanged on the session bus.
class SignalClock : public QObject {
  Q_OBJECT

 public:
  std::optional<Clock::time_point> received;
  int expectedIndex = 0;
  bool expectedPressed = false;

 public Q_SLOTS:
  void SwitchChanged(uchar index, bool pressed) {
    if (index == expectedIndex && pressed == expectedPressed && !received) received = Clock::now();
  }
};

struct ReportFigures {
  std::vector<double> block;
  std::vector<double> signal;
};

ReportFigures ReportRounds(int reports) {
  ReportFigures figures;
  UsbTestbed testbed;
  EmulatedSwitchBox box(testbed, {GuidOf(kProduct), 1, 5, 2});
  box.Plug();
  BlockView block(kProduct);
  block.Remove();
  auto program = StartProgram(testbed, true);
  SignalClock clock;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() ||
      !bus.connect("example.sup.Korvelanix", "/example/sup/Korvelanix", "example.sup.SwitchBox1",
                   "SwitchChanged", &clock, SLOT(SwitchChanged(uchar, bool)))) {
    std::fprintf(stderr, "no session bus: SwitchChanged not measured\n");
  }
  if (!SpinUntil([&] { return block.Map() && block.Byte(0) == 1 && box.ReadPending(); }, 15s,
                 kPause)) {
    return figures;
  }
  // The name is owned once the object answers; the subscription above follows the owner.
  SpinUntil(
      [&] {
        QCoreApplication::processEvents();
        return bus.interface()->isServiceRegistered("example.sup.Korvelanix").value();
      },
      5s, kPause);
  for (int k = 0; k < reports; ++k) {
    const auto bits = static_cast<std::uint8_t>(k % 2 == 0 ? 1 : 0);
    SpinUntil([&] { return box.ReadPending(); }, 5s, kPause);
    clock.received.reset();
    clock.expectedIndex = 0;
    clock.expectedPressed = bits != 0;
    std::optional<Clock::time_point> inBlock;
    const auto sent = Clock::now();
    box.SendReport(Report(bits));
    SpinUntil(
        [&] {
          if (!inBlock && block.Byte(1) == bits) inBlock = Clock::now();
          QCoreApplication::processEvents();
          return inBlock && clock.received;
        },
        5s, kPause);
    if (inBlock) figures.block.push_back(Millis(*inBlock - sent));
    if (clock.received) figures.signal.push_back(Millis(*clock.received - sent));
  }
  return figures;
}

void Row(const char* what, const std::vector<double>& values, const char* unit = "ms") {
  std::printf("  %-44s n=%-4zu p50 %9.3f %s   p90 %9.3f %s   p99 %9.3f %s   max %9.3f %s\n", what,
              values.size(), Percentile(values, 0.5), unit, Percentile(values, 0.9), unit,
              Percentile(values, 0.99), unit, Percentile(values, 1.0), unit);
}

}  // namespace

int main(int argc, char** argv) {
  // A private session bus of the benchmark's own, then the emulation's preload library.
  if (std::getenv("KSW_BENCH_PRIVATE_BUS") == nullptr) {
    setenv("KSW_BENCH_PRIVATE_BUS", "1", 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
      std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                                 self};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      args.push_back(nullptr);
      execvp("dbus-run-session", args.data());
    }
  }
  EnsureUmockdevPreload(argv);
  QCoreApplication application(argc, argv);

  int cycles = 200;
  int reports = 400;
  if (argc >= 2 && std::strcmp(argv[1], "--quick") == 0) {
    cycles = 10;
    reports = 100;
  } else if (argc >= 2) {
    cycles = std::max(1, std::atoi(argv[1]));
  }
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> pause(0, 3099);
  std::vector<int> pauses(static_cast<std::size_t>(cycles));
  for (int& p : pauses) p = pause(random);

  std::printf(
      "arrival-benchmark: korvelanix.exe under the emulated box, %d plug cycles, %d "
      "reports\n",
      cycles, reports);
  std::fflush(stdout);
  const std::vector<double> on = PlugCycles(true, pauses);
  std::printf("plug to first published block\n");
  Row("arrival trigger (udev monitor)", on);
  std::fflush(stdout);
  const std::vector<double> off = PlugCycles(false, pauses);
  Row("trigger off (3 s retries alone)", off);
  if (!on.empty() && !off.empty()) {
    std::printf("  ratio off/on: p50 %.0fx, p99 %.0fx; goal p99 < 100 ms: %s\n",
                Percentile(off, 0.5) / std::max(Percentile(on, 0.5), 1e-3),
                Percentile(off, 0.99) / std::max(Percentile(on, 0.99), 1e-3),
                Percentile(on, 0.99) < 100 ? "met" : "NOT met");
  }

  const ReportFigures r = ReportRounds(reports);
  std::printf("report to outlet (switch 0 toggled)\n");
  Row("report to block byte 1", r.block);
  Row("report to SwitchChanged received (D-Bus)", r.signal);
  if (!r.block.empty() && !r.signal.empty()) {
    std::printf("  ratio D-Bus/block: p50 %.1fx, p99 %.1fx\n",
                Percentile(r.signal, 0.5) / std::max(Percentile(r.block, 0.5), 1e-6),
                Percentile(r.signal, 0.99) / std::max(Percentile(r.block, 0.99), 1e-6));
  }
  return 0;
}

#include "ArrivalBenchmark.moc"
