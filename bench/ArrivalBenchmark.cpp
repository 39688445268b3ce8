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
#include <fcntl.h>
#include <sys/mman.h>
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

#include "tests/support/Process.h"
#include "tests/usb/EmulatedSwitchBox.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";  // Korvelanix
constexpr const char* kBlockName = "KORVELANIX-SHARED-MEMORY";

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

// The block, read through a mapping of its own, wherever this build keeps it.
class Block {
 public:
  ~Block() {
    if (m_view != nullptr) munmap(const_cast<std::uint8_t*>(m_view), 8);
  }
  bool Map() {
    if (m_view != nullptr) return true;
    std::vector<std::string> paths;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
      paths.push_back(std::string(runtime) + "/" + kBlockName);
    }
    paths.push_back(std::string("/dev/shm/") + kBlockName);
    for (const std::string& path : paths) {
      if (access(path.c_str(), F_OK) != 0) continue;
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) continue;
      void* view = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
      close(fd);
      if (view != MAP_FAILED) {
        m_view = static_cast<volatile std::uint8_t*>(view);
        return true;
      }
    }
    return false;
  }
  std::uint8_t operator[](int i) const { return m_view != nullptr ? m_view[i] : 0; }

 private:
  volatile std::uint8_t* m_view = nullptr;
};

// A block left by an earlier run would be mapped before the program replaces it.
void RemoveStaleBlock() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    unlink((std::string(runtime) + "/" + kBlockName).c_str());
  }
  unlink((std::string("/dev/shm/") + kBlockName).c_str());
}

template <typename Condition>
bool SpinUntil(Condition condition, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    struct timespec pause = {0, 50 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

std::vector<std::uint8_t> Report(std::uint8_t bits) { return {0, 0, bits, 0, 0, 0, 0, 0}; }

std::unique_ptr<ChildProcess> StartProgram(const UsbTestbed& testbed, bool trigger) {
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/korvelanix.exe"};
  options.env = testbed.ChildEnvironment();
  options.env.emplace_back("LANG", "C");
  if (!trigger) options.env.emplace_back("KSW_ARRIVAL_TRIGGER", "off");
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};  // the device side alone
  return std::make_unique<ChildProcess>(options);
}

// Plug to first published block, `pauses.size()` cycles. Empty when the program never connected.
std::vector<double> PlugCycles(bool trigger, const std::vector<int>& pauses) {
  UsbTestbed testbed;
  RemoveStaleBlock();
  auto program = StartProgram(testbed, trigger);
  Block block;
  std::vector<double> figures;
  if (!SpinUntil([&] { return block.Map() && block[7] == 0xFF; }, 15s)) return figures;
  EmulatedSwitchBox box(testbed, {kGuid, 1, 5, 2});
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    const auto bits = static_cast<std::uint8_t>(i % 31 + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauses[i]));
    box.SendReport(Report(bits));
    const auto plugged = Clock::now();
    box.Plug();
    if (!SpinUntil([&] { return block[0] == 1 && block[1] == bits; }, 10s)) {
      std::fprintf(stderr, "cycle %zu: no connection within 10 s\n", i);
      box.Unplug();
      continue;
    }
    figures.push_back(Millis(Clock::now() - plugged));
    if (figures.back() > 50) {
      std::fprintf(stderr, "cycle %zu (%s): %.1f ms after a pause of %d ms\n", i,
                   trigger ? "trigger" : "no trigger", figures.back(), pauses[i]);
    }
    SpinUntil([&] { return box.ReadPending(); }, 5s);
    box.Unplug();
    SpinUntil([&] { return block[0] == 0; }, 5s);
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
  EmulatedSwitchBox box(testbed, {kGuid, 1, 5, 2});
  box.Plug();
  RemoveStaleBlock();
  auto program = StartProgram(testbed, true);
  Block block;
  SignalClock clock;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() ||
      !bus.connect("example.sup.Korvelanix", "/example/sup/Korvelanix", "example.sup.SwitchBox1",
                   "SwitchChanged", &clock, SLOT(SwitchChanged(uchar, bool)))) {
    std::fprintf(stderr, "no session bus: SwitchChanged not measured\n");
  }
  if (!SpinUntil([&] { return block.Map() && block[0] == 1 && box.ReadPending(); }, 15s)) {
    return figures;
  }
  // The name is owned once the object answers; the subscription above follows the owner.
  SpinUntil(
      [&] {
        QCoreApplication::processEvents();
        return bus.interface()->isServiceRegistered("example.sup.Korvelanix").value();
      },
      5s);
  for (int k = 0; k < reports; ++k) {
    const auto bits = static_cast<std::uint8_t>(k % 2 == 0 ? 1 : 0);
    SpinUntil([&] { return box.ReadPending(); }, 5s);
    clock.received.reset();
    clock.expectedIndex = 0;
    clock.expectedPressed = bits != 0;
    std::optional<Clock::time_point> inBlock;
    const auto sent = Clock::now();
    box.SendReport(Report(bits));
    SpinUntil(
        [&] {
          if (!inBlock && block[1] == bits) inBlock = Clock::now();
          QCoreApplication::processEvents();
          return inBlock && clock.received;
        },
        5s);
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
