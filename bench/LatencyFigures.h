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

}  // namespace bench
