#include "bench/LatencyFigures.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace bench {
namespace {

// The emulated box's interrupt-IN endpoint interval (10 ms, its descriptor's bInterval).
constexpr Clock::duration kEndpointInterval = 10ms;

// One reader under test: its emulated box, how to read its block's switch byte, and the
// companion window its reports reach (none for the bare reader and Korvelanix).
struct Subject {
  EmulatedSwitchBox* box;
  std::function<std::uint8_t()> switchByte;
  CompanionWindow* companion;
  // Paced series: no report sooner than this after the one before, as a bus polls the
  // endpoint no more often than its interval; zero: back to back.
  Clock::duration gap{};
  Clock::time_point lastSent{};
};

// Sends one report that toggles input 0 (so one message where a companion is told) and times
// it into `into`.
void TimeOne(Subject& subject, Latency& into) {
  const std::uint8_t bits = static_cast<std::uint8_t>((subject.switchByte() ^ 1) & 0x1f);
  if (!SpinUntil([&] { return subject.box->ReadPending(); }, 2s)) {
    into.complete = false;
    return;
  }
  CompanionWindow* companion = subject.companion;
  const std::size_t messagesBefore = companion != nullptr ? companion->Count() : 0;
  if (subject.gap != Clock::duration{})
    std::this_thread::sleep_until(subject.lastSent + subject.gap);
  const Clock::time_point sent = Clock::now();
  subject.lastSent = sent;
  subject.box->SendReport(Report(bits));
  if (!SpinUntil([&] { return subject.switchByte() == bits; }, 2s)) {
    into.complete = false;
    return;
  }
  into.block.push_back(Micros(Clock::now() - sent));
  if (companion != nullptr) {
    if (!SpinUntil([&] { return companion->Count() > messagesBefore; }, 2s)) {
      into.complete = false;
      return;
    }
    into.companion.push_back(Micros(companion->At(messagesBefore).at - sent));
  }
  ++into.reports;
}

using Series = std::vector<std::pair<Subject*, Latency*>>;

// `reports` rounds; each round times one report of every subject, starting with a different
// one each round, so that the machine's passing load falls on all of them alike. `beforeEach`
// runs before each report, outside the timing.
template <typename Hook>
void Interleave(const Series& subjects, int reports, Hook beforeEach) {
  const std::size_t n = subjects.size();
  for (int round = 0; round < reports; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      auto [subject, latency] = subjects[(round + k) % n];
      beforeEach();
      TimeOne(*subject, *latency);
    }
  }
}
void Interleave(const Series& subjects, int reports) {
  Interleave(subjects, reports, [] {});
}

// The bare reader alone with its box on an emulated bus: `reports` timed reports into `into`.
void RunBareSeries(int reports, Latency& into, Clock::duration gap = {}) {
  UsbTestbed testbed;
  EmulatedSwitchBox box(testbed, {kDravminoGuid, 1, 5, 2});
  box.Plug();
  char path[] = "/tmp/ksw-bare-block-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || ftruncate(fd, 8) != 0) {
    into.complete = false;
    return;
  }
  auto* bytes = static_cast<volatile std::uint8_t*>(mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0));
  close(fd);
  auto reader = StartUnderTestbed(
      testbed, {NativeBinDir() + "/bare-libusb-reader", "1209", "5701", path}, nullptr);
  if (SpinUntil([&] { return bytes[0] == 1 && box.ReadPending(); }, 30s)) {
    Subject subject{&box, [&] { return bytes[1]; }, nullptr, gap};
    Latency warm;
    Interleave({{&subject, &warm}}, 20);
    Interleave({{&subject, &into}}, reports);
  } else {
    std::fprintf(stderr, "bare reader did not connect:\n%s\n", reader->Output().c_str());
    into.complete = false;
  }
  Stop(reader);
  munmap(const_cast<std::uint8_t*>(bytes), 8);
  unlink(path);
}

// One variant of the real program alone with its box on an emulated bus: timed reports,
// then (when `allocations` is given) a series counted for allocations, then (when `huge` is
// given) the series with a client's 65,536-entry _NET_CLIENT_LIST.
void RunProgramSeries(ProductVariant variant, CompanionWindow* companion, int reports,
                      VariantRun& run, bool count, ReportFigures* huge, bool sessionBus = true,
                      Clock::duration gap = {}) {
  UsbTestbed testbed;
  EmulatedSwitchBox box(testbed, {GuidOf(variant), 1, 5, 2});
  box.Plug();
  BlockView block(variant);
  block.Remove();
  AllocationTable table;
  auto program = StartUnderTestbed(testbed, {ProgramPath(variant)}, &table, sessionBus);
  if (!SpinUntil([&] { return block.Map() && block.Byte(0) == 1 && box.ReadPending(); }, 30s)) {
    std::fprintf(stderr, "%s did not connect:\n%s\n", ProfileOf(variant).fileName,
                 program->Output().c_str());
    run.latency.complete = false;
  } else {
    Subject subject{&box, [&] { return block.Byte(1); }, companion, gap};
    // Warm-up: the first lookup of the companion, first-time paths of the libraries.
    Latency warm;
    Interleave({{&subject, &warm}}, 20);
    Interleave({{&subject, &run.latency}}, reports);
    if (count) {
      // A separate series, so that the counting is not inside the timing.
      const auto before = table.Snapshot();
      Latency counted;
      Interleave({{&subject, &counted}}, reports);
      run.allocations = AllocationsBetween(program->Pid(), before, table.Snapshot());
      run.allocationReports = counted.reports;
    }
    if (huge != nullptr && companion != nullptr) {
      // A client that keeps a 65,536-entry window manager's list of windows that do not exist.
      companion->SetHugeClientList(65536);
      Interleave({{&subject, &warm}}, 5);
      const auto before = table.Snapshot();
      Interleave({{&subject, &huge->huge.latency}}, reports);
      huge->huge.allocations = AllocationsBetween(program->Pid(), before, table.Snapshot());
      huge->huge.allocationReports = huge->huge.latency.reports;
      // The worst such a client can do: rewrite its list before every report, so that every
      // report needs a new (bounded) lookup.
      std::uint32_t salt = 0;
      Interleave({{&subject, &huge->churn}}, std::max(20, reports / 10),
                 [&] { companion->SetHugeClientList(65536, (salt += 7) & 0xff); });
      companion->DeleteClientList();
    }
  }
  Stop(program);
  block.Remove();
}

}  // namespace

ReportFigures RunReports(CompanionWindow* companion, int reports, int rounds) {
  ReportFigures figures;
  const int perRound = std::max(1, reports / rounds);
  for (int round = 0; round < rounds; ++round) {
    const bool last = round == rounds - 1;
    RunBareSeries(perRound, figures.bare);
    RunProgramSeries(ProductVariant::Korvelanix, nullptr, perRound, figures.korvelanix, last,
                     nullptr);
    RunProgramSeries(ProductVariant::Dravmino, companion, perRound, figures.dravmino, last,
                     last ? &figures : nullptr);
  }
  // Allocations without a session bus: what the report path costs when only the block and the
  // companion are served (the timed series of these runs are not shown).
  const int counted = std::max(1, reports / rounds);
  RunProgramSeries(ProductVariant::Korvelanix, nullptr, counted, figures.korvelanixNoBus, true,
                   nullptr, false);
  RunProgramSeries(ProductVariant::Dravmino, companion, counted, figures.dravminoNoBus, true,
                   nullptr, false);
  // Paced at the box's endpoint interval: what a bus delivers, each report's effects over
  // before the next comes.
  const int paced = std::max(1, reports / 3 / rounds);
  for (int round = 0; round < rounds; ++round) {
    RunBareSeries(paced, figures.pacedBare, kEndpointInterval);
    RunProgramSeries(ProductVariant::Korvelanix, nullptr, paced, figures.pacedKorvelanix, false,
                     nullptr, true, kEndpointInterval);
    RunProgramSeries(ProductVariant::Dravmino, companion, paced, figures.pacedDravmino, false,
                     nullptr, true, kEndpointInterval);
  }
  return figures;
}

TrayAllocationFigures RunTrayAllocations(CompanionWindow* companion, int reports) {
  TrayAllocationFigures figures;
  // Without a tray first: a tray host started here is gone again before the next series.
  RunProgramSeries(ProductVariant::Korvelanix, nullptr, reports, figures.korvelanix, true, nullptr,
                   false, kEndpointInterval);
  RunProgramSeries(ProductVariant::Dravmino, companion, reports, figures.dravmino, true, nullptr,
                   false, kEndpointInterval);
  auto trayHost = EnsureTrayHost();
  figures.trayShown = TraySelectionOwned();
  RunProgramSeries(ProductVariant::Korvelanix, nullptr, reports, figures.korvelanixTray, true,
                   nullptr, false, kEndpointInterval);
  RunProgramSeries(ProductVariant::Dravmino, companion, reports, figures.dravminoTray, true,
                   nullptr, false, kEndpointInterval);
  return figures;
}

}  // namespace bench
