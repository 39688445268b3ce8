/*
 * Starts a program under the emulated bus, reads its figures from outside through /proc, and stops
 * it again. Measure and AllocationsBetween look at a process by its pid and depend on it still
 * running, so they belong between StartUnderTestbed and Stop. Allocation figures come from two
 * snapshots of one table, the same table whose path the child was given at start. EnsureTrayHost
 * is separate: it works on the X display and hands any tray it starts to the caller.
 */
#include "bench/ProgramHarness.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench/BenchSupport.h"

using namespace std::chrono_literals;

namespace bench {

// A file that can't be opened gives an empty string, which StatusField then turns into -1.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long StatusField(const std::string& text, const char* field) {
  const std::size_t at = text.find(field);
  if (at == std::string::npos) return -1;
  // strtol skips the padding and stops at the unit: "Rss:    1234 kB" gives 1234.
  return std::strtol(text.c_str() + at + std::strlen(field), nullptr, 10);
}

ProcessFigures Measure(pid_t pid) {
  ProcessFigures figures;
  const std::string base = "/proc/" + std::to_string(pid);
  // Names starting with a dot are the directory's own entries, not descriptors. If the directory
  // can't be opened, fds stays 0, while the fields read below become -1.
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

namespace {

std::string ThreadName(pid_t pid, std::int64_t tid) {
  // The kernel ends comm with a newline. A thread that has already ended has no such file, so its
  // name comes back empty.
  std::string name =
      ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string AllocCounterPath() { return NativeBinDir() + "/libksw_alloc_counter.so"; }

}  // namespace

AllocationFigures AllocationsBetween(pid_t pid, const std::vector<AllocationTable::Slot>& before,
                                     const std::vector<AllocationTable::Slot>& after) {
  AllocationFigures figures;
  // Names are read now, not when the snapshots were taken, so call this while the process is
  // alive. A worker that ended in between no longer matches and counts under others.
  const std::string programName = ThreadName(pid, pid);
  for (const auto& slot : after) {
    long delta = slot.count;
    long libusb = slot.libusb;
    // A thread absent from the earlier snapshot keeps its whole count: 120 then 150 gives 30, a
    // new thread at 40 gives 40.
    for (const auto& old : before) {
      if (old.tid == slot.tid) {
        delta -= old.count;
        libusb -= old.libusb;
      }
    }
    // On Linux the main thread's id equals the pid; this test must come first, because the main
    // thread also carries the program's name.
    if (slot.tid == pid) {
      figures.uiThread += delta;
    } else if (ThreadName(pid, slot.tid) == programName) {
      figures.readerThread += delta;
      figures.readerLibusb += libusb;
    } else {
      figures.others += delta;
    }
  }
  return figures;
}

std::unique_ptr<ChildProcess> StartUnderTestbed(const UsbTestbed& testbed,
                                                std::vector<std::string> argv,
                                                const AllocationTable* allocations,
                                                bool sessionBus) {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  options.env = testbed.ChildEnvironment();
  // A bus address that cannot be reached: the program runs with its D-Bus interface off.
  if (!sessionBus) options.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  if (allocations != nullptr) {
    for (auto& [name, value] : options.env) {
      // Appended rather than replaced, so the library the testbed preloads stays in effect.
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

// Whether a system tray (an XEmbed host) owns its selection on the display's first screen.
bool TraySelectionOwned() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool owned = false;
  if (xcb_connection_has_error(connection) == 0) {
    static const char kName[] = "_NET_SYSTEM_TRAY_S0";
    // The length leaves out the terminating NUL. Passing 0 creates the atom if it doesn't exist
    // yet, so a missing tray shows up as a selection without an owner.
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
  // xcb_connect returns an object even on failure, and that too must be released here.
  xcb_disconnect(connection);
  return owned;
}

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
  // The tray claims its selection some time after starting. The host is returned even if the wait
  // runs out.
  SpinUntil([] { return TraySelectionOwned(); }, 5s);
  return host;
}

}  // namespace bench
