#pragma once

// Report latency: from a report of the emulated box to its effect (the block's switch byte, the
// companion's message), for the bare libusb reader and both products, and the heap allocations
// per report.
#include <vector>

#include "bench/CompanionWindow.h"
#include "bench/ProgramHarness.h"

namespace bench {

struct Latency {
  std::vector<double> block;      // µs from the report to the block
  std::vector<double> companion;  // µs from the report to the companion's message
  long reports = 0;
  bool complete = true;
};

struct VariantRun {
  Latency latency;
  AllocationFigures allocations;
  long allocationReports = 0;
};

struct ReportFigures {
  Latency bare;
  VariantRun korvelanix;
  VariantRun dravmino;
  VariantRun huge;
  Latency churn;
  // The same programs without a session bus (the D-Bus outlet off): allocations only.
  VariantRun korvelanixNoBus;
  VariantRun dravminoNoBus;
  // The three readers again with the reports paced at the box's endpoint interval (a bus
  // polls an interrupt endpoint no more often), timed only.
  Latency pacedBare;
  VariantRun pacedKorvelanix;
  VariantRun pacedDravmino;
};

// Rounds of the bare reader, Korvelanix and Dravmino one after the other, each alone with its
// box; the figures are over all rounds, so that a passing load of the machine falls on all
// three alike. Three programs under one emulated bus at once race for its device nodes.
ReportFigures RunReports(CompanionWindow* companion, int reports, int rounds);

// Heap allocations per report of both products without a session bus (the block and the
// companion only), with and without a tray on the display, the reports paced at the box's
// endpoint interval so that what the program does per second shows beside what it does per
// report.
struct TrayAllocationFigures {
  VariantRun korvelanix, dravmino;          // no tray on the display
  VariantRun korvelanixTray, dravminoTray;  // a tray host (trayer) on the display
  bool trayShown = false;                   // a tray host was there for the second pair
};
TrayAllocationFigures RunTrayAllocations(CompanionWindow* companion, int reports);

}  // namespace bench
