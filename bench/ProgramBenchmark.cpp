// Figures of the real Linux program (dravmino.exe / korvelanix.exe, libusb adapter and X11
// companion adapter included) under the emulated switch box, beside baselines built with it
// and run in the same run: a bare libusb reader and a minimal Qt 6 tray program. Nothing here
// passes or fails; it prints figures.
//
//   program-benchmark [--quick]                 latency, allocations, idle, memory
//   program-benchmark --soak CYCLES BURST       plug/unplug cycles, then a burst of reports
//   program-benchmark --idle [ROUNDS]           the idle comparison alone, ROUNDS times
//   program-benchmark --keys [REPORTS]          report to key event beside report to block
//   program-benchmark --allocations [REPORTS]   allocations per report without and with a tray
//
// Needs DISPLAY (an X server; Xvfb serves) for the companion and the tray figures.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "bench/BenchSupport.h"
#include "bench/CompanionWindow.h"
#include "bench/IdleFigures.h"
#include "bench/KeyLatency.h"
#include "bench/LatencyFigures.h"
#include "bench/ProgramHarness.h"
#include "bench/SoakRun.h"

using namespace bench;

namespace {

// One program's heap allocations per report: all threads, then by thread.
void AllocationRows(const char* name, const VariantRun& run) {
  // At least 1, so that a series without a finished report does not divide by zero. As a double it
  // keeps the fractions: 450 allocations over 300 reports show as 1.500.
  const double n = std::max(1L, run.allocationReports);
  const AllocationFigures& a = run.allocations;
  char label[96];
  std::snprintf(label, sizeof label, "%s: all threads, per report (%ld reports)", name,
                run.allocationReports);
  Row(label, "%8.3f", (a.readerThread + a.uiThread + a.others) / n);
  std::snprintf(label, sizeof label, "  reader / user-interface / other threads, per report");
  Row(label, "%8.3f / %.3f / %.3f", a.readerThread / n, a.uiThread / n, a.others / n);
  // The libusb count is a part of the reader's count, so it is subtracted here and not added to
  // the sum of all threads above. With 5 per report in the reader and 2 of them libusb's, the row
  // shows 2 and 3.
  Row("  reader: libusb's own / the program's, per report", "%8.3f / %.3f", a.readerLibusb / n,
      (a.readerThread - a.readerLibusb) / n);
}

// Without a session bus, paced at 10 ms, with and without a tray (TrayAllocationFigures).
void TrayAllocationRows(CompanionWindow* companion, int reports) {
  // All four series end before the heading is printed, so a message about a failed connection
  // appears above the table.
  const TrayAllocationFigures f = RunTrayAllocations(companion, reports);
  std::printf(
      "\nHeap allocations per report, no session bus, paced at 10 ms, without and with a tray:\n");
  AllocationRows("Korvelanix, no tray", f.korvelanix);
  AllocationRows("Dravmino, no tray", f.dravmino);
  // The second pair is measured even when no tray host came up. The label then has to say so, or
  // its rows would pass for figures with a tray.
  AllocationRows(f.trayShown ? "Korvelanix, tray" : "Korvelanix, tray (NONE STARTED)",
                 f.korvelanixTray);
  AllocationRows(f.trayShown ? "Dravmino, tray" : "Dravmino, tray (NONE STARTED)", f.dravminoTray);
}

// Measures the report series first, then idle use, and prints afterwards; only the allocation
// series with a tray and the memory with a shown window are taken between the printed sections.
// Failed series are marked in their rows and do not change the result, which is 0 in either case.
int RunFigures(bool quick) {
  const int reports = quick ? 300 : 3000;
  const int rounds = quick ? 1 : 5;
  const double settle = quick ? 2.0 : 3.0;
  const double window = quick ? 6.5 : 30.5;  // covers 2 (10) supervisor cycles of 3 s

  std::unique_ptr<CompanionWindow> companion;
  if (std::getenv("DISPLAY") != nullptr) companion = std::make_unique<CompanionWindow>();
  // A window that failed to set up is dropped, so that the rest of the function needs to test only
  // the pointer.
  if (companion && !companion->Ok()) companion.reset();
  if (!companion) std::printf("(no X display: companion and tray figures left out)\n");

  std::printf("program-benchmark: %d timed reports per reader, %s mode\n", reports,
              quick ? "quick" : "full");
  // The companion may be null here: Dravmino is then timed to the block only, and the series with
  // the huge window list are skipped.
  const ReportFigures figures = RunReports(companion.get(), reports, rounds);
  const VariantRun& korvelanix = figures.korvelanix;
  const VariantRun& dravmino = figures.dravmino;
  const VariantRun& huge = figures.huge;
  Idle idleProgram, idleTray;
  // Runs once the report series have stopped their programs, so that their load does not fall into
  // the idle window. Without a display both structs keep their defaults, and the idle section is
  // not printed.
  if (companion) MeasureIdle(settle, window, idleProgram, idleTray);

  const double bareP50 = Percentile(figures.bare.block, 0.5);
  const double bareP99 = Percentile(figures.bare.block, 0.99);
  // The same division as in RunReports, so that the heading matches the work: 3000 reports in 5
  // rounds are 600 per round, in quick mode 300 in one.
  std::printf(
      "\nReport path (emulated box; µs from the report to its effect; %d round(s) of the three\n"
      "readers one after the other, %d reports each per round, back to back):\n",
      rounds, std::max(1, reports / rounds));
  Row("bare libusb reader: report to its block p50 / p99", "%8.0f / %-8.0f%s", bareP50, bareP99,
      figures.bare.complete ? "" : "  INCOMPLETE");
  // A reader's report to block beside the bare reader's of the same series.
  const auto blockRow = [](const char* name, const Latency& latency, double baseP50,
                           double baseP99) {
    const double p50 = Percentile(latency.block, 0.5);
    const double p99 = Percentile(latency.block, 0.99);
    char label[96];
    std::snprintf(label, sizeof label, "%s: report to block p50 / p99 (ratio to bare)", name);
    // This is a quotient of two percentiles, not a percentile of paired samples, because the
    // readers run one after the other. A p99 of 120 against 100 gives 1.20.
    Row(label, "%8.0f / %-8.0f (%.2f / %.2f)%s", p50, p99, Ratio(p50, baseP50), Ratio(p99, baseP99),
        latency.complete ? "" : "  INCOMPLETE");
  };
  // The first entry spells out std::pair to give the list its element type; the others convert to
  // it. In full mode the rows without a bus rest on a single run of 600 reports, the other two on
  // five such runs.
  for (const auto& [name, run] : {std::pair{"Korvelanix", &korvelanix},
                                  {"Dravmino", &dravmino},
                                  {"Korvelanix, no session bus", &figures.korvelanixNoBus},
                                  {"Dravmino, no session bus", &figures.dravminoNoBus}}) {
    blockRow(name, run->latency, bareP50, bareP99);
  }
  const double blockP50 = Percentile(dravmino.latency.block, 0.5);
  const double blockP99 = Percentile(dravmino.latency.block, 0.99);
  if (companion) {
    const double p50 = Percentile(dravmino.latency.companion, 0.5);
    const double p99 = Percentile(dravmino.latency.companion, 0.99);
    Row("Dravmino: report to companion message p50 / p99", "%8.0f / %-8.0f", p50, p99);
    Row("  ratio to Dravmino's report to block p50 / p99", "%8.2f / %-8.2f", Ratio(p50, blockP50),
        Ratio(p99, blockP99));
    // The huge list is served in the last round only, so these percentiles come from one round's
    // reports, while `p50` and `p99` cover all rounds.
    const double hugeP50 = Percentile(huge.latency.companion, 0.5);
    const double hugeP99 = Percentile(huge.latency.companion, 0.99);
    Row("with a 65,536-entry _NET_CLIENT_LIST: companion p50 / p99", "%8.0f / %-8.0f%s", hugeP50,
        hugeP99, huge.latency.complete ? "" : "  INCOMPLETE");
    // A difference of percentiles from separate series, so noise can make it negative when the
    // list costs little.
    Row("  added per report by that list, p50 / p99", "%8.0f / %-8.0f", hugeP50 - p50,
        hugeP99 - p99);
    // This series is a tenth of a round but at least 20 reports: 60 in full mode, 30 in quick
    // mode. With 30 samples Percentile picks index 29 for p99, which is simply the largest one.
    Row("  that list rewritten before every report: p50 / p99", "%8.0f / %-8.0f",
        Percentile(figures.churn.companion, 0.5), Percentile(figures.churn.companion, 0.99));
  }
  const double pacedBareP50 = Percentile(figures.pacedBare.block, 0.5);
  const double pacedBareP99 = Percentile(figures.pacedBare.block, 0.99);
  // The count is of samples actually taken, 1000 in full mode (200 in each of 5 rounds) and 100 in
  // quick mode. A lower number shows that reports were lost.
  std::printf("\nReports paced at the box's endpoint interval (10 ms; %zu reports per reader):\n",
              figures.pacedBare.block.size());
  Row("bare libusb reader: report to its block p50 / p99", "%8.0f / %-8.0f%s", pacedBareP50,
      pacedBareP99, figures.pacedBare.complete ? "" : "  INCOMPLETE");
  // Compared with the paced bare reader and not the back-to-back one, so that the pause between
  // reports weighs on both sides of the ratio.
  blockRow("Korvelanix", figures.pacedKorvelanix.latency, pacedBareP50, pacedBareP99);
  blockRow("Dravmino", figures.pacedDravmino.latency, pacedBareP50, pacedBareP99);

  std::printf(
      "\nHeap allocations per report (malloc, calloc, realloc, memalign; preload counter):\n");
  AllocationRows("Korvelanix", korvelanix);
  AllocationRows("Dravmino", dravmino);
  AllocationRows("Korvelanix, no session bus", figures.korvelanixNoBus);
  AllocationRows("Dravmino, no session bus", figures.dravminoNoBus);
  if (companion) AllocationRows("Dravmino, 65,536-entry list", huge);
  // The pacing sets the duration: each of the four runs sends 20 warm-up, 1000 timed and 1000
  // counted reports 10 ms apart, so about 20 s per run and 80 s in all. Quick mode needs about 17
  // s.
  if (companion) TrayAllocationRows(companion.get(), quick ? 200 : 1000);

  if (companion) {
    std::printf("\nIdle without a box (over %.1f s after %.1f s of start-up):\n", window, settle);
    // Total over the window divided by its seconds: 61 ms in 30.5 s are 2.000 ms per s. The ratio
    // can use the raw totals because both processes share the window; it shows 0.00 when the
    // tray's total is 0.
    Row("program: CPU ms per s (ratio to minimal tray)", "%8.3f (%.2f)%s",
        idleProgram.cpuMs / window, Ratio(idleProgram.cpuMs, idleTray.cpuMs),
        idleProgram.ok ? "" : "  FAILED");
    Row("minimal Qt tray: CPU ms per s", "%8.3f", idleTray.cpuMs / window);
    Row("program: wakeups per s (ratio to minimal tray)", "%8.1f (%.2f)",
        idleProgram.wakeups / window, Ratio(idleProgram.wakeups, idleTray.wakeups));
    Row("minimal Qt tray: wakeups per s", "%8.1f", idleTray.wakeups / window);

    std::printf("\nMemory (kB):\n");
    Row("window hidden: program RSS / PSS", "%8ld / %-8ld", idleProgram.memory.rssKb,
        idleProgram.memory.pssKb);
    Row("window hidden: minimal tray RSS / PSS", "%8ld / %-8ld", idleTray.memory.rssKb,
        idleTray.memory.pssKb);
    Row("window hidden: ratio RSS / PSS", "%8.2f / %-8.2f",
        Ratio(idleProgram.memory.rssKb, idleTray.memory.rssKb),
        Ratio(idleProgram.memory.pssKb, idleTray.memory.pssKb));
    // Starts a fresh process of its own, since the idle pair has already been stopped. The result
    // is empty when the process has exited before `settle` seconds are over.
    const auto trayShown = ShownMemory({NativeBinDir() + "/minimal-qt-tray", "--show"}, settle);
    std::optional<ProcessFigures> programShown;
    // The help text is searched first, so that a build without the option is not started with an
    // argument it does not list.
    if (ProgramHasShowOption()) {
      programShown = ShownMemory({ProgramPath(ProductVariant::Dravmino), "--show"}, settle);
    }
    if (programShown && trayShown) {
      Row("window shown: program RSS / PSS", "%8ld / %-8ld", programShown->rssKb,
          programShown->pssKb);
      Row("window shown: minimal tray RSS / PSS", "%8ld / %-8ld", trayShown->rssKb,
          trayShown->pssKb);
      Row("window shown: ratio RSS / PSS", "%8.2f / %-8.2f",
          Ratio(programShown->rssKb, trayShown->rssKb),
          Ratio(programShown->pssKb, trayShown->pssKb));
    } else {
      Row("window shown", "%s", "not measured: the program has no --show option in this build");
    }
  }
  return 0;
}

// Switches as keys (KeyLatency.h): Korvelanix with 1=space, each report's way to the block and to
// the key event of its virtual input device, in the same run.
int RunKeyFigures(int reports) {
  const KeyLatency keys = RunKeySeries(reports);
  std::printf("\nSwitches as keys (emulated box and /dev/uinput; %zu timed reports, µs):\n",
              keys.key.size());
  // Both vectors grow together, one entry each per timed report, so the two pairs of percentiles
  // describe the same reports.
  const double blockP50 = Percentile(keys.block, 0.5);
  const double blockP99 = Percentile(keys.block, 0.99);
  const double keyP50 = Percentile(keys.key, 0.5);
  const double keyP99 = Percentile(keys.key, 0.99);
  std::printf("  %-58s %8.0f / %-8.0f\n", "Korvelanix 1=space: report to block p50 / p99", blockP50,
              blockP99);
  std::printf("  %-58s %8.0f / %-8.0f (%.2f / %.2f)%s\n",
              "report to key event p50 / p99 (ratio to block; goal <= 1.2)", keyP50, keyP99,
              keyP50 / blockP50, keyP99 / blockP99, keys.complete ? "" : "  (incomplete)");
  // Only an incomplete series gives 1. The goal in the row is printed for the reader and not
  // checked, so a ratio above 1.2 still returns 0.
  return keys.complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  // Into a pipe or file stdout would be fully buffered, and the rows would come late and out of
  // order with the messages on stderr.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 4 && std::strcmp(argv[1], "--soak") == 0) {
    return RunSoak(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (argc >= 2 && std::strcmp(argv[1], "--idle") == 0) {
    // atoi gives 0 for text that is no number, and max raises that to 1. At least one round is
    // required, because RunIdleRounds reads the median from its list of ratios.
    return RunIdleRounds(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--keys") == 0) {
    return RunKeyFigures(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1000);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--allocations") == 0) {
    std::unique_ptr<CompanionWindow> companion;
    if (std::getenv("DISPLAY") != nullptr) companion = std::make_unique<CompanionWindow>();
    // Here a missing display ends the run, unlike in RunFigures, because every series of this mode
    // belongs to the comparison with a tray.
    if (!companion || !companion->Ok()) {
      std::printf("needs an X display\n");
      return 1;
    }
    TrayAllocationRows(companion.get(), argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1000);
    return 0;
  }
  // Reached by every command line not matched above, including --soak without both of its numbers;
  // all but --quick run the full figures.
  const bool quick = argc >= 2 && std::strcmp(argv[1], "--quick") == 0;
  const int status = RunFigures(quick);
  // The key series runs whatever RunFigures returned, and the larger status becomes the exit code.
  return std::max(status, RunKeyFigures(quick ? 300 : 3000));
}
