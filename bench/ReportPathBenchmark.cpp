// The portable report path (ReadSwitchReport with the block write and the companion
// notifier's decisions) and the refresh tick, over fakes: time per call and C++ `new` calls per
// call. What these figures leave out: the USB read (the fake device answers at once), the
// companion lookup and post (the fake finds a window at once and posts nothing), and every
// allocation that is not a C++ `new` (malloc, calloc, realloc of libusb, xcb or Qt). The
// real program's figures, with those costs, come from program-benchmark (docs/performance.md).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/AppContext.h"
#include "device/ReportReader.h"
#include "platform/Clock.h"
#include "platform/CompanionWindows.h"
#include "platform/DebugOutput.h"
#include "platform/DevicePort.h"
#include "platform/SharedMemory.h"
#include "platform/Threads.h"
#include "publish/SharedBlock.h"
#include "ui/StatusRefresh.h"

namespace {

std::atomic<long> allocations{0};

// A box that answers every read at once with a report whose switch byte toggles input 0, so
// every report is a change for the companion notifier.
class InstantDevice : public DevicePort {
 public:
  OpenResult Open(const Guid&) override { return {}; }
  ReadResult Read(std::span<std::uint8_t> buffer) override {
    const std::uint8_t report[8] = {0, 0, static_cast<std::uint8_t>(m_toggle ^= 1), 0, 0, 0, 0, 0};
    ReadResult result;
    result.outcome = ReadOutcome::kReport;
    result.length = buffer.size() < 8 ? static_cast<std::uint32_t>(buffer.size()) : 8;
    for (std::uint32_t i = 0; i < result.length; ++i) buffer[i] = report[i];
    return result;
  }
  void Cancel() override {}
  void Close() override {}

 private:
  std::uint8_t m_toggle = 0;
};

class MemoryBlock : public SharedMemory {
 public:
  SystemHandle CreateMapping(const char*, std::uint32_t) override { return 1; }
  std::uint8_t* MapView(SystemHandle) override { return bytes.data(); }
  void UnmapView(std::uint8_t*) override {}
  void CloseMapping(SystemHandle) override {}
  void Store(SystemHandle, std::uint8_t* view, const std::uint8_t* from,
             std::uint32_t size) override {
    std::memcpy(view, from, size);
    benchmark::ClobberMemory();
  }
  Standing Check(SystemHandle, std::uint32_t) override { return Standing::kWhole; }
  alignas(8) std::array<std::uint8_t, 8> bytes{};
};

class QuietCompanion : public CompanionWindows {
 public:
  WindowRef FindTopLevelWindow(const char*) override { return 1; }
  void Post(WindowRef, std::uint32_t, std::uintptr_t, std::intptr_t) override {
    benchmark::ClobberMemory();
  }
};

class FixedClock : public Clock {
 public:
  std::uint32_t TickCount() override { return 1000; }
};

class NoThreads : public Threads {
 public:
  std::unique_ptr<Thread> Start(Entry, void*) override { return nullptr; }
  std::unique_ptr<Signal> MakeSignal() override { return nullptr; }
};

class NoDebug : public DebugOutput {
 public:
  void Write(std::u16string_view) override {}
};

class NoView : public StatusView {
 public:
  void UpdateTrayIcon(bool) override {}
  void ShowConnectedMark(bool) override {}
  void ShowLed(int, bool) override {}
};

struct Bench {
  InstantDevice device;
  MemoryBlock memory;
  QuietCompanion companion;
  FixedClock clock;
  NoThreads threads;
  NoDebug debug;
  Services services;
  RuntimeState state;
  AppContext ctx{state, services};

  explicit Bench(ProductVariant variant) {
    services.device = &device;
    services.sharedMemory = &memory;
    services.companion = &companion;
    services.clock = &clock;
    services.threads = &threads;
    services.debug = &debug;
    state.variant = variant;
    PrepareSharedBlock(ctx);
  }
};

void ReportPath(benchmark::State& run, ProductVariant variant) {
  Bench bench(variant);
  const long before = allocations.load();
  for (auto _ : run) benchmark::DoNotOptimize(ReadSwitchReport(bench.ctx, 8));
  run.counters["allocs_per_report"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_ReportWithoutCompanion(benchmark::State& run) {
  ReportPath(run, ProductVariant::Korvelanix);
}
BENCHMARK(BM_ReportWithoutCompanion);

// Every report changes input 0: one lookup and one post per report.
void BM_ReportNotifyingCompanion(benchmark::State& run) {
  ReportPath(run, ProductVariant::Dravmino);
}
BENCHMARK(BM_ReportNotifyingCompanion);

// The common tick: nothing changed.
void BM_RefreshTickUnchanged(benchmark::State& run) {
  Bench bench(ProductVariant::Korvelanix);
  NoView view;
  const long before = allocations.load();
  for (auto _ : run) RunRefreshTick(bench.ctx, view);
  run.counters["allocs_per_tick"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshTickUnchanged);

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
