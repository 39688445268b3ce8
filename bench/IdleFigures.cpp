#include "bench/IdleFigures.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/BenchSupport.h"

using namespace std::chrono_literals;

namespace bench {
namespace {

struct Usage {
  double cpuMs = 0;
  double endedCpuMs = 0;  // of which the threads that have ended (the program's attempts)
  long switches = 0;
};

// CPU time and context switches of every thread the process has had: the living ones from
// /proc (run time in nanoseconds), the ended ones as the preload library added them up.
Usage UsageOf(pid_t pid, const AllocationTable& table) {
  Usage usage;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const AllocationTable::Ended ended = table.EndedThreads();
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = tasks + "/" + entry->d_name;
      usage.cpuMs += std::strtod(ReadText(task + "/schedstat").c_str(), nullptr) / 1e6;
      const std::string status = ReadText(task + "/status");
      usage.switches += std::max(0L, StatusField(status, "\nvoluntary_ctxt_switches:")) +
                        std::max(0L, StatusField(status, "nonvoluntary_ctxt_switches:"));
    }
    closedir(dir);
  }
  usage.cpuMs += ended.cpuNs / 1e6;
  usage.endedCpuMs = ended.cpuNs / 1e6;
  usage.switches += ended.switches;
  return usage;
}

// While it lives, the calling thread runs on the last processor it may use, and so does every
// process it starts (a child takes its parent thread's processor mask); then the mask is put back.
class SharedProcessor {
 public:
  SharedProcessor() {
    if (sched_getaffinity(0, sizeof m_saved, &m_saved) != 0) return;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &m_saved)) last = cpu;
    }
    if (last < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    m_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~SharedProcessor() {
    if (m_pinned) sched_setaffinity(0, sizeof m_saved, &m_saved);
  }
  SharedProcessor(const SharedProcessor&) = delete;
  SharedProcessor& operator=(const SharedProcessor&) = delete;

 private:
  cpu_set_t m_saved{};
  bool m_pinned = false;
};

}  // namespace

// The program and the minimal tray side by side (the machine's load falls on both alike), no
// box: after `settle` seconds of start-up, their usage over `window` seconds and their memory.
void MeasureIdle(double settle, double window, Idle& program, Idle& tray) {
  auto trayHost = EnsureTrayHost();
  UsbTestbed testbed;  // no box at all
  BlockView(ProductVariant::Dravmino).Remove();
  AllocationTable programTable, trayTable;
  // Both processes on one and the same processor: where each one's wakeups land otherwise
  // decides much of what they cost (two identical tray programs differ by up to a third in one
  // window when the scheduler places them freely, by 2 % when they share a processor).
  std::unique_ptr<ChildProcess> programProcess, trayProcess;
  {
    SharedProcessor shared;
    // Neither has a session bus: the program's D-Bus service stays off.
    programProcess =
        StartUnderTestbed(testbed, {ProgramPath(ProductVariant::Dravmino)}, &programTable, false);
    trayProcess =
        StartUnderTestbed(testbed, {NativeBinDir() + "/minimal-qt-tray"}, &trayTable, false);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  const Usage programStart = UsageOf(programProcess->Pid(), programTable);
  const Usage trayStart = UsageOf(trayProcess->Pid(), trayTable);
  std::this_thread::sleep_for(std::chrono::duration<double>(window));
  const Usage programEnd = UsageOf(programProcess->Pid(), programTable);
  const Usage trayEnd = UsageOf(trayProcess->Pid(), trayTable);
  program.ok = programProcess->Running();
  tray.ok = trayProcess->Running();
  program.cpuMs = programEnd.cpuMs - programStart.cpuMs;
  program.endedCpuMs = programEnd.endedCpuMs - programStart.endedCpuMs;
  program.wakeups = static_cast<double>(programEnd.switches - programStart.switches);
  tray.cpuMs = trayEnd.cpuMs - trayStart.cpuMs;
  tray.wakeups = static_cast<double>(trayEnd.switches - trayStart.switches);
  program.memory = Measure(programProcess->Pid());
  tray.memory = Measure(trayProcess->Pid());
  Stop(programProcess);
  Stop(trayProcess);
  BlockView(ProductVariant::Dravmino).Remove();
}

// Memory with the window shown: the program's --show, when it has one.
std::optional<ProcessFigures> ShownMemory(const std::vector<std::string>& argv, double settle) {
  auto trayHost = EnsureTrayHost();
  UsbTestbed testbed;
  ChildProcess::Options options;
  options.argv = argv;
  options.env = testbed.ChildEnvironment();
  options.env.emplace_back("LANG", "C");
  ChildProcess process(options);
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  if (!process.Running()) return std::nullopt;
  ProcessFigures figures = Measure(process.Pid());
  process.Signal(SIGTERM);
  process.WaitExit(5s);
  return figures;
}

bool ProgramHasShowOption() {
  ChildProcess::Options options;
  options.argv = {ProgramPath(ProductVariant::Dravmino), "--help"};
  options.env.emplace_back("LANG", "C");
  options.unsetEnv.push_back("DISPLAY");
  ChildProcess help(options);
  help.WaitExit(5s);
  return help.Output().find("--show") != std::string::npos;
}

// The idle comparison alone, `rounds` times over the full window: its figures move with the
// machine more than the others, and a few rounds show by how much.
int RunIdleRounds(int rounds) {
  constexpr double kSettle = 3.0;
  constexpr double kWindow = 30.5;
  std::printf("Idle without a box, %d round(s) of %.1f s after %.1f s of start-up:\n", rounds,
              kWindow, kSettle);
  std::printf("  %-6s %14s %14s %8s %14s %14s %8s\n", "round", "program ms/s", "tray ms/s", "ratio",
              "program wk/s", "tray wk/s", "ratio");
  double programCpu = 0, trayCpu = 0, programWakeups = 0, trayWakeups = 0, attemptsCpu = 0;
  std::vector<double> cpuRatios;
  for (int round = 1; round <= rounds; ++round) {
    Idle program, tray;
    MeasureIdle(kSettle, kWindow, program, tray);
    std::printf("  %-6d %14.3f %14.3f %8.2f %14.1f %14.1f %8.2f %14.3f%s\n", round,
                program.cpuMs / kWindow, tray.cpuMs / kWindow, Ratio(program.cpuMs, tray.cpuMs),
                program.wakeups / kWindow, tray.wakeups / kWindow,
                Ratio(program.wakeups, tray.wakeups), program.endedCpuMs / kWindow,
                program.ok && tray.ok ? "" : "  FAILED");
    programCpu += program.cpuMs;
    trayCpu += tray.cpuMs;
    programWakeups += program.wakeups;
    trayWakeups += tray.wakeups;
    attemptsCpu += program.endedCpuMs;
    cpuRatios.push_back(Ratio(program.cpuMs, tray.cpuMs));
  }
  std::printf("  %-6s %14.3f %14.3f %8.2f %14.1f %14.1f %8.2f %14.3f\n", "all",
              programCpu / (kWindow * rounds), trayCpu / (kWindow * rounds),
              Ratio(programCpu, trayCpu), programWakeups / (kWindow * rounds),
              trayWakeups / (kWindow * rounds), Ratio(programWakeups, trayWakeups),
              attemptsCpu / (kWindow * rounds));
  std::sort(cpuRatios.begin(), cpuRatios.end());
  std::printf("  CPU ratio, median of the rounds: %.2f\n", cpuRatios[cpuRatios.size() / 2]);
  return 0;
}

}  // namespace bench
