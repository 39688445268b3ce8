// Figures of the real Linux program (dravmino.exe / korvelanix.exe, libusb adapter and X11
// companion adapter included) under the emulated switch box, beside baselines built with it
// and run in the same run: a bare libusb reader and a minimal Qt 6 tray program. Nothing here
// passes or fails; it prints figures.
//
//   program-benchmark [--quick]                 latency, allocations, idle, memory
//   program-benchmark --soak CYCLES BURST       plug/unplug cycles, then a burst of reports
//   program-benchmark --idle [ROUNDS]           the idle comparison alone, ROUNDS times
//   program-benchmark --keys [REPORTS]          report to key event beside report to block
//
// Needs DISPLAY (an X server; Xvfb serves) for the companion and the tray figures.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/KeyLatency.h"
#include "tests/support/Process.h"
#include "tests/usb/EmulatedSwitchBox.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDravminoGuid = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
constexpr std::uint32_t kMsgSwitchOff = 0x929;
constexpr std::uint32_t kMsgSwitchOn = 0x92A;

std::vector<std::uint8_t> Report(std::uint8_t bits) { return {0, 0, bits, 0, 0, 0, 0, 0}; }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

// ---- the program's shared block, wherever this build keeps it ----

// Maps the 8-byte block `name` (without a leading slash) read-only, once it exists.
class BlockView {
 public:
  explicit BlockView(std::string name) : m_name(std::move(name)) {}
  ~BlockView() {
    if (m_view != nullptr) munmap(const_cast<std::uint8_t*>(m_view), 8);
  }
  bool Map() {
    if (m_view != nullptr) return true;
    std::vector<std::string> candidates;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
      candidates.push_back(std::string(runtime) + "/" + m_name);
    }
    candidates.push_back("/dev/shm/" + m_name);
    for (const std::string& path : candidates) {
      // Asked first: under the emulation's preload library every failed open of a /dev path
      // costs a slot of a small table of its own.
      if (access(path.c_str(), F_OK) != 0) continue;
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) continue;
      // A file just made and not yet of its size: reading its mapping would raise SIGBUS.
      struct stat status {};
      if (fstat(fd, &status) != 0 || status.st_size < 8) {
        close(fd);
        continue;
      }
      void* view = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
      close(fd);
      if (view != MAP_FAILED) {
        m_view = static_cast<volatile std::uint8_t*>(view);
        m_path = path;
        return true;
      }
    }
    return false;
  }
  std::uint8_t Byte(int i) const { return m_view != nullptr ? m_view[i] : 0; }
  void Remove() {
    for (const char* dir : {static_cast<const char*>(std::getenv("XDG_RUNTIME_DIR")), "/dev/shm"}) {
      if (dir != nullptr) unlink((std::string(dir) + "/" + m_name).c_str());
    }
  }

 private:
  std::string m_name;
  std::string m_path;
  volatile std::uint8_t* m_view = nullptr;
};

// Spins (yielding) until `condition` holds; false after `timeout`.
template <typename Condition>
bool SpinUntil(Condition condition, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    sched_yield();
  }
  return true;
}

// ---- a companion window in this process ----

struct Message {
  Clock::time_point at;
  std::uint32_t message;
  std::uint32_t wParam;
};

class CompanionWindow {
 public:
  static constexpr std::size_t kCapacity = 1 << 21;

  CompanionWindow() : m_messages(kCapacity) {
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 100, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    static const char kClass[] = "bench\0Lumistrider";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_map_window(m_connection, m_window);
    m_messageAtom = Intern("LUMISTRIDER_SWITCH_MESSAGE");
    m_clientListAtom = Intern("_NET_CLIENT_LIST");
    m_ok = true;
    m_reader = std::thread([this] { Read(); });
  }
  ~CompanionWindow() {
    if (!m_ok) {
      xcb_disconnect(m_connection);
      return;
    }
    // A message of another type to itself ends the reader.
    xcb_client_message_event_t stop{};
    stop.response_type = XCB_CLIENT_MESSAGE;
    stop.format = 32;
    stop.window = m_window;
    stop.type = XCB_ATOM_NONE;
    xcb_send_event(m_connection, 0, m_window, 0, reinterpret_cast<const char*>(&stop));
    xcb_flush(m_connection);
    m_reader.join();
    xcb_disconnect(m_connection);
  }
  bool Ok() const { return m_ok; }
  std::size_t Count() const { return m_count.load(std::memory_order_acquire); }
  const Message& At(std::size_t i) const { return m_messages[i]; }

  // A client that keeps a window manager's list of `entries` windows that do not exist.
  void SetHugeClientList(std::size_t entries, std::uint32_t salt = 0) {
    std::vector<std::uint32_t> list(entries);
    for (std::size_t i = 0; i < entries; ++i) list[i] = 0x1fe00000u + salt + i;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_clientListAtom,
                        XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(list.size()), list.data());
    Sync();
  }
  void DeleteClientList() {
    xcb_delete_property(m_connection, m_root, m_clientListAtom);
    Sync();
  }

 private:
  xcb_atom_t Intern(const char* name) {
    auto cookie =
        xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
  void Sync() {
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  }
  void Read() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
      const Clock::time_point now = Clock::now();
      bool stop = false;
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == m_messageAtom) {
          const std::size_t i = m_count.load(std::memory_order_relaxed);
          if (i < kCapacity) {
            m_messages[i] = {now, message->data.data32[0], message->data.data32[1]};
            m_count.store(i + 1, std::memory_order_release);
          }
        } else if (message->type == XCB_ATOM_NONE) {
          stop = true;
        }
      }
      std::free(event);
      if (stop) break;
    }
  }

  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = 0;
  xcb_window_t m_window = 0;
  xcb_atom_t m_messageAtom = 0;
  xcb_atom_t m_clientListAtom = 0;
  bool m_ok = false;
  std::vector<Message> m_messages;
  std::atomic<std::size_t> m_count{0};
  std::thread m_reader;
};

// ---- the process under test ----

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long StatusField(const std::string& text, const char* field) {
  const std::size_t at = text.find(field);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + std::strlen(field), nullptr, 10);
}

struct ProcessFigures {
  long fds = 0;
  long threads = 0;
  long rssKb = 0;
  long pssKb = 0;
};

ProcessFigures Measure(pid_t pid) {
  ProcessFigures figures;
  const std::string base = "/proc/" + std::to_string(pid);
  if (DIR* dir = opendir((base + "/fd").c_str())) {
    while (dirent* entry = readdir(dir)) figures.fds += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  figures.threads = StatusField(ReadText(base + "/status"), "Threads:");
  const std::string rollup = ReadText(base + "/smaps_rollup");
  figures.rssKb = StatusField(rollup, "Rss:");
  figures.pssKb = StatusField(rollup, "Pss:");
  return figures;
}

// Per-thread allocation counts written by the preload counter (AllocCounter.c).
class AllocationTable {
 public:
  struct Slot {
    std::int64_t tid;
    std::int64_t count;
  };
  static constexpr int kSlots = 256;
  struct Ended {
    std::int64_t cpuNs;
    std::int64_t switches;
  };
  static constexpr std::size_t kBytes = sizeof(Slot) * kSlots + sizeof(Ended);

  AllocationTable() {
    char path[] = "/tmp/ksw-alloc-XXXXXX";
    const int fd = mkstemp(path);
    m_path = path;
    if (fd < 0) return;
    if (ftruncate(fd, kBytes) == 0) {
      void* view = mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, fd, 0);
      if (view != MAP_FAILED) m_slots = static_cast<const Slot*>(view);
    }
    close(fd);
  }
  ~AllocationTable() {
    if (m_slots != nullptr) munmap(const_cast<Slot*>(m_slots), kBytes);
    unlink(m_path.c_str());
  }
  const std::string& Path() const { return m_path; }
  // CPU time and context switches of the program's threads that have ended so far.
  Ended EndedThreads() const {
    if (m_slots == nullptr) return {};
    const auto* ended = reinterpret_cast<const Ended*>(m_slots + kSlots);
    return {__atomic_load_n(&ended->cpuNs, __ATOMIC_ACQUIRE),
            __atomic_load_n(&ended->switches, __ATOMIC_ACQUIRE)};
  }
  std::vector<Slot> Snapshot() const {
    std::vector<Slot> copy;
    if (m_slots == nullptr) return copy;
    for (int i = 0; i < kSlots; ++i) {
      const Slot slot{__atomic_load_n(&m_slots[i].tid, __ATOMIC_ACQUIRE),
                      __atomic_load_n(&m_slots[i].count, __ATOMIC_ACQUIRE)};
      if (slot.tid != 0) copy.push_back(slot);
    }
    return copy;
  }

 private:
  std::string m_path;
  const Slot* m_slots = nullptr;
};

std::string ThreadName(pid_t pid, std::int64_t tid) {
  std::string name =
      ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

struct AllocationFigures {
  long readerThread = 0;  // threads named as the program (the reader worker), not the main one
  long uiThread = 0;      // the main (user-interface) thread
  long others = 0;        // Qt's and GLib's own threads
};

AllocationFigures AllocationsBetween(pid_t pid, const std::vector<AllocationTable::Slot>& before,
                                     const std::vector<AllocationTable::Slot>& after) {
  AllocationFigures figures;
  const std::string programName = ThreadName(pid, pid);
  for (const auto& slot : after) {
    long delta = slot.count;
    for (const auto& old : before) {
      if (old.tid == slot.tid) delta -= old.count;
    }
    if (slot.tid == pid) {
      figures.uiThread += delta;
    } else if (ThreadName(pid, slot.tid) == programName) {
      figures.readerThread += delta;
    } else {
      figures.others += delta;
    }
  }
  return figures;
}

std::string AllocCounterPath() { return NativeBinDir() + "/libksw_alloc_counter.so"; }

std::unique_ptr<ChildProcess> StartUnderTestbed(const UsbTestbed& testbed,
                                                std::vector<std::string> argv,
                                                const AllocationTable* allocations,
                                                bool sessionBus = true) {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  options.env = testbed.ChildEnvironment();
  // A bus address that cannot be reached: the program runs with its D-Bus interface off.
  if (!sessionBus) options.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  if (allocations != nullptr) {
    for (auto& [name, value] : options.env) {
      if (name == "LD_PRELOAD") value.append(":").append(AllocCounterPath());
    }
    options.env.emplace_back("KSW_ALLOC_COUNT_FILE", allocations->Path());
  }
  options.env.emplace_back("LANG", "C");
  return std::make_unique<ChildProcess>(options);
}

void Stop(std::unique_ptr<ChildProcess>& process) {
  if (!process) return;
  process->Signal(SIGTERM);
  if (!process->WaitExit(5s)) process->Signal(SIGKILL);
  process.reset();
}

// ---- latency rounds ----

struct Latency {
  std::vector<double> block;      // µs from the report to the block
  std::vector<double> companion;  // µs from the report to the companion's message
  long reports = 0;
  bool complete = true;
};

// One reader under test: its emulated box, how to read its block's switch byte, and the
// companion window its reports reach (none for the bare reader and Korvelanix).
struct Subject {
  EmulatedSwitchBox* box;
  std::function<std::uint8_t()> switchByte;
  CompanionWindow* companion;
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
  const Clock::time_point sent = Clock::now();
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

template <typename... T>
void Row(const char* figure, const char* format, T... values) {
  std::printf("  %-58s ", figure);
  std::printf(format, values...);
  std::printf("\n");
}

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
};

// The bare reader alone with its box on an emulated bus: `reports` timed reports into `into`.
void RunBareSeries(int reports, Latency& into) {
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
    Subject subject{&box, [&] { return bytes[1]; }, nullptr};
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
void RunProgramSeries(const char* exe, const char* guid, const char* blockName,
                      CompanionWindow* companion, int reports, VariantRun& run, bool count,
                      ReportFigures* huge, bool sessionBus = true) {
  UsbTestbed testbed;
  EmulatedSwitchBox box(testbed, {guid, 1, 5, 2});
  box.Plug();
  BlockView block(blockName);
  block.Remove();
  AllocationTable table;
  auto program = StartUnderTestbed(testbed, {NativeBinDir() + "/" + exe}, &table, sessionBus);
  if (!SpinUntil([&] { return block.Map() && block.Byte(0) == 1 && box.ReadPending(); }, 30s)) {
    std::fprintf(stderr, "%s did not connect:\n%s\n", exe, program->Output().c_str());
    run.latency.complete = false;
  } else {
    Subject subject{&box, [&] { return block.Byte(1); }, companion};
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

// Rounds of the bare reader, Korvelanix and Dravmino one after the other, each alone with its
// box; the figures are over all rounds, so that a passing load of the machine falls on all
// three alike. Three programs under one emulated bus at once race for its device nodes.
ReportFigures RunReports(CompanionWindow* companion, int reports, int rounds) {
  ReportFigures figures;
  const int perRound = std::max(1, reports / rounds);
  for (int round = 0; round < rounds; ++round) {
    const bool last = round == rounds - 1;
    RunBareSeries(perRound, figures.bare);
    RunProgramSeries("korvelanix.exe", kKorvelanixGuid, "KORVELANIX-SHARED-MEMORY", nullptr,
                     perRound, figures.korvelanix, last, nullptr);
    RunProgramSeries("dravmino.exe", kDravminoGuid, "DRAVEMINO-SHARED-MEMORY", companion, perRound,
                     figures.dravmino, last, last ? &figures : nullptr);
  }
  // Allocations without a session bus: what the report path costs when only the block and the
  // companion are served (the timed series of these runs are not shown).
  const int counted = std::max(1, reports / rounds);
  RunProgramSeries("korvelanix.exe", kKorvelanixGuid, "KORVELANIX-SHARED-MEMORY", nullptr, counted,
                   figures.korvelanixNoBus, true, nullptr, false);
  RunProgramSeries("dravmino.exe", kDravminoGuid, "DRAVEMINO-SHARED-MEMORY", companion, counted,
                   figures.dravminoNoBus, true, nullptr, false);
  return figures;
}

// ---- idle ----

struct Idle {
  double cpuMs = 0;       // user + system over the window
  double endedCpuMs = 0;  // of which threads that ended in the window
  double wakeups = 0;     // context switches over the window (every thread, ended ones too)
  ProcessFigures memory;
  bool ok = true;
};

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

// Whether a system tray (an XEmbed host) owns its selection on the display's first screen.
bool TraySelectionOwned() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool owned = false;
  if (xcb_connection_has_error(connection) == 0) {
    static const char kName[] = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (atom != nullptr) {
      xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
          connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      owned = owner != nullptr && owner->owner != XCB_NONE;
      std::free(owner);
      std::free(atom);
    }
  }
  xcb_disconnect(connection);
  return owned;
}

// The idle figures are a desktop's with a notification area: without one, a tray program keeps
// waiting for it. Starts trayer when the display has no tray; null when one was there already
// or trayer is not installed (then says so).
std::unique_ptr<ChildProcess> EnsureTrayHost() {
  if (TraySelectionOwned()) return nullptr;
  if (access("/usr/bin/trayer", X_OK) != 0) {
    std::printf("(no tray on the display and no trayer to start: idle figures without a tray)\n");
    return nullptr;
  }
  ChildProcess::Options options;
  options.argv = {"/usr/bin/trayer", "--edge", "top",           "--align", "right", "--width", "10",
                  "--height",        "24",     "--transparent", "false"};
  auto host = std::make_unique<ChildProcess>(options);
  SpinUntil([] { return TraySelectionOwned(); }, 5s);
  return host;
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

// The program and the minimal tray side by side (the machine's load falls on both alike), no
// box: after `settle` seconds of start-up, their usage over `window` seconds and their memory.
void MeasureIdle(double settle, double window, Idle& program, Idle& tray) {
  auto trayHost = EnsureTrayHost();
  UsbTestbed testbed;  // no box at all
  BlockView("DRAVEMINO-SHARED-MEMORY").Remove();
  AllocationTable programTable, trayTable;
  // Both processes on one and the same processor: where each one's wakeups land otherwise
  // decides much of what they cost (two identical tray programs differ by up to a third in one
  // window when the scheduler places them freely, by 2 % when they share a processor).
  std::unique_ptr<ChildProcess> programProcess, trayProcess;
  {
    SharedProcessor shared;
    programProcess = StartUnderTestbed(testbed, {NativeBinDir() + "/dravmino.exe"}, &programTable);
    trayProcess = StartUnderTestbed(testbed, {NativeBinDir() + "/minimal-qt-tray"}, &trayTable);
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
  BlockView("DRAVEMINO-SHARED-MEMORY").Remove();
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
  options.argv = {NativeBinDir() + "/dravmino.exe", "--help"};
  options.env.emplace_back("LANG", "C");
  options.unsetEnv.push_back("DISPLAY");
  ChildProcess help(options);
  help.WaitExit(5s);
  return help.Output().find("--show") != std::string::npos;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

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

int RunFigures(bool quick) {
  const int reports = quick ? 300 : 3000;
  const int rounds = quick ? 1 : 5;
  const double settle = quick ? 2.0 : 3.0;
  const double window = quick ? 6.5 : 30.5;  // covers 2 (10) supervisor cycles of 3 s

  std::unique_ptr<CompanionWindow> companion;
  if (std::getenv("DISPLAY") != nullptr) companion = std::make_unique<CompanionWindow>();
  if (companion && !companion->Ok()) companion.reset();
  if (!companion) std::printf("(no X display: companion and tray figures left out)\n");

  std::printf("program-benchmark: %d timed reports per reader, %s mode\n", reports,
              quick ? "quick" : "full");
  const ReportFigures figures = RunReports(companion.get(), reports, rounds);
  const VariantRun& korvelanix = figures.korvelanix;
  const VariantRun& dravmino = figures.dravmino;
  const VariantRun& huge = figures.huge;
  Idle idleProgram, idleTray;
  if (companion) MeasureIdle(settle, window, idleProgram, idleTray);

  const double bareP50 = Percentile(figures.bare.block, 0.5);
  const double bareP99 = Percentile(figures.bare.block, 0.99);
  std::printf(
      "\nReport path (emulated box; µs from the report to its effect; %d round(s) of the three\n"
      "readers one after the other, %d reports each per round):\n",
      rounds, std::max(1, reports / rounds));
  Row("bare libusb reader: report to its block p50 / p99", "%8.0f / %-8.0f%s", bareP50, bareP99,
      figures.bare.complete ? "" : "  INCOMPLETE");
  for (const auto& [name, run] : {std::pair{"Korvelanix", &korvelanix}, {"Dravmino", &dravmino}}) {
    const double p50 = Percentile(run->latency.block, 0.5);
    const double p99 = Percentile(run->latency.block, 0.99);
    char label[96];
    std::snprintf(label, sizeof label, "%s: report to block p50 / p99 (ratio to bare)", name);
    Row(label, "%8.0f / %-8.0f (%.2f / %.2f)%s", p50, p99, Ratio(p50, bareP50), Ratio(p99, bareP99),
        run->latency.complete ? "" : "  INCOMPLETE");
  }
  const double blockP50 = Percentile(dravmino.latency.block, 0.5);
  const double blockP99 = Percentile(dravmino.latency.block, 0.99);
  if (companion) {
    const double p50 = Percentile(dravmino.latency.companion, 0.5);
    const double p99 = Percentile(dravmino.latency.companion, 0.99);
    Row("Dravmino: report to companion message p50 / p99", "%8.0f / %-8.0f", p50, p99);
    Row("  ratio to Dravmino's report to block p50 / p99", "%8.2f / %-8.2f", Ratio(p50, blockP50),
        Ratio(p99, blockP99));
    const double hugeP50 = Percentile(huge.latency.companion, 0.5);
    const double hugeP99 = Percentile(huge.latency.companion, 0.99);
    Row("with a 65,536-entry _NET_CLIENT_LIST: companion p50 / p99", "%8.0f / %-8.0f%s", hugeP50,
        hugeP99, huge.latency.complete ? "" : "  INCOMPLETE");
    Row("  added per report by that list, p50 / p99", "%8.0f / %-8.0f", hugeP50 - p50,
        hugeP99 - p99);
    Row("  that list rewritten before every report: p50 / p99", "%8.0f / %-8.0f",
        Percentile(figures.churn.companion, 0.5), Percentile(figures.churn.companion, 0.99));
  }

  std::printf(
      "\nHeap allocations per report (malloc, calloc, realloc, memalign; preload counter):\n");
  auto allocationRows = [](const char* name, const VariantRun& run) {
    const double n = std::max(1L, run.allocationReports);
    const AllocationFigures& a = run.allocations;
    char label[96];
    std::snprintf(label, sizeof label, "%s: all threads, per report (%ld reports)", name,
                  run.allocationReports);
    Row(label, "%8.3f", (a.readerThread + a.uiThread + a.others) / n);
    std::snprintf(label, sizeof label, "  reader / user-interface / other threads, per report");
    Row(label, "%8.3f / %.3f / %.3f", a.readerThread / n, a.uiThread / n, a.others / n);
  };
  allocationRows("Korvelanix", korvelanix);
  allocationRows("Dravmino", dravmino);
  allocationRows("Korvelanix, no session bus", figures.korvelanixNoBus);
  allocationRows("Dravmino, no session bus", figures.dravminoNoBus);
  if (companion) allocationRows("Dravmino, 65,536-entry list", huge);

  if (companion) {
    std::printf("\nIdle without a box (over %.1f s after %.1f s of start-up):\n", window, settle);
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
    const auto trayShown = ShownMemory({NativeBinDir() + "/minimal-qt-tray", "--show"}, settle);
    std::optional<ProcessFigures> programShown;
    if (ProgramHasShowOption()) {
      programShown = ShownMemory({NativeBinDir() + "/dravmino.exe", "--show"}, settle);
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

// ---- soak ----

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
  BlockView block("DRAVEMINO-SHARED-MEMORY");
  block.Remove();
  auto program = StartUnderTestbed(testbed, {NativeBinDir() + "/dravmino.exe"}, nullptr);
  auto connected = [&] { return block.Map() && block.Byte(0) == 1 && box->ReadPending(); };
  if (!SpinUntil(connected, 20s)) {
    std::fprintf(stderr, "no connection:\n%s\n", program->Output().c_str());
    return 1;
  }
  std::printf("soak: a burst of %d reports, then %d plug/unplug cycles\n", burst, cycles);
  const ProcessFigures start = Measure(program->Pid());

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

  int reconnects = 0;
  int lostFinal = 0;
  int failedReconnects = 0;
  std::vector<double> reconnectMs;
  std::uint8_t last = finalBits;
  ProcessFigures afterFirst{};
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
    if (cycle == 1) afterFirst = Measure(program->Pid());
  }
  const ProcessFigures end = Measure(program->Pid());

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
  Stop(program);
  block.Remove();
  return 0;
}

}  // namespace

// Switches as keys (KeyLatency.h): Korvelanix with 1=space, each report's way to the block and to
// the key event of its virtual input device, in the same run.
int RunKeyFigures(int reports) {
  const KeyLatency keys = RunKeySeries(reports);
  std::printf("\nSwitches as keys (emulated box and /dev/uinput; %zu timed reports, µs):\n",
              keys.key.size());
  const double blockP50 = Percentile(keys.block, 0.5);
  const double blockP99 = Percentile(keys.block, 0.99);
  const double keyP50 = Percentile(keys.key, 0.5);
  const double keyP99 = Percentile(keys.key, 0.99);
  std::printf("  %-58s %8.0f / %-8.0f\n", "Korvelanix 1=space: report to block p50 / p99", blockP50,
              blockP99);
  std::printf("  %-58s %8.0f / %-8.0f (%.2f / %.2f)%s\n",
              "report to key event p50 / p99 (ratio to block; goal <= 1.2)", keyP50, keyP99,
              keyP50 / blockP50, keyP99 / blockP99, keys.complete ? "" : "  (incomplete)");
  return keys.complete ? 0 : 1;
}

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 4 && std::strcmp(argv[1], "--soak") == 0) {
    return RunSoak(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (argc >= 2 && std::strcmp(argv[1], "--idle") == 0) {
    return RunIdleRounds(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--keys") == 0) {
    return RunKeyFigures(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1000);
  }
  const bool quick = argc >= 2 && std::strcmp(argv[1], "--quick") == 0;
  const int status = RunFigures(quick);
  return std::max(status, RunKeyFigures(quick ? 300 : 3000));
}
