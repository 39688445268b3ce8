#pragma once

// Running the real program (or a baseline) under the emulated bus and looking at it from
// outside: its descriptors, threads and memory, its heap allocations per thread (the preload
// counter, AllocCounter.c), and a tray host on the display for the figures that need one.
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

namespace bench {

std::string ReadText(const std::string& path);
// The number after `field` in a /proc text; -1 when the field is missing.
long StatusField(const std::string& text, const char* field);

struct ProcessFigures {
  long fds = 0;
  long threads = 0;
  long rssKb = 0;
  long pssKb = 0;
};

ProcessFigures Measure(pid_t pid);

// Per-thread allocation counts written by the preload counter (AllocCounter.c).
class AllocationTable {
 public:
  struct Slot {
    std::int64_t tid;
    std::int64_t count;
    std::int64_t libusb;  // of which libusb's own (called from libusb's code)
  };
  static constexpr int kSlots = 256;
  struct Ended {
    std::int64_t cpuNs;
    std::int64_t switches;
    std::int64_t frees;  // of every thread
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
            __atomic_load_n(&ended->switches, __ATOMIC_ACQUIRE),
            __atomic_load_n(&ended->frees, __ATOMIC_ACQUIRE)};
  }
  std::vector<Slot> Snapshot() const {
    std::vector<Slot> copy;
    if (m_slots == nullptr) return copy;
    for (int i = 0; i < kSlots; ++i) {
      const Slot slot{__atomic_load_n(&m_slots[i].tid, __ATOMIC_ACQUIRE),
                      __atomic_load_n(&m_slots[i].count, __ATOMIC_ACQUIRE),
                      __atomic_load_n(&m_slots[i].libusb, __ATOMIC_ACQUIRE)};
      if (slot.tid != 0) copy.push_back(slot);
    }
    return copy;
  }
  // Heap blocks in use: every allocation counted so far less every free (blocks allocated
  // before the counter started and freed later make it lower by a constant).
  long LiveAllocations() const {
    long live = 0;
    for (const Slot& slot : Snapshot()) live += slot.count;
    return live - EndedThreads().frees;
  }

 private:
  std::string m_path;
  const Slot* m_slots = nullptr;
};

struct AllocationFigures {
  long readerThread = 0;  // threads named as the program (the reader worker), not the main one
  long readerLibusb = 0;  // of which libusb's own
  long uiThread = 0;      // the main (user-interface) thread
  long others = 0;        // Qt's and GLib's own threads
};

AllocationFigures AllocationsBetween(pid_t pid, const std::vector<AllocationTable::Slot>& before,
                                     const std::vector<AllocationTable::Slot>& after);

// Starts `argv` under `testbed`'s emulated bus; with `allocations`, under the preload counter
// writing into that table; without `sessionBus`, with a bus address that cannot be reached.
std::unique_ptr<ChildProcess> StartUnderTestbed(const UsbTestbed& testbed,
                                                std::vector<std::string> argv,
                                                const AllocationTable* allocations,
                                                bool sessionBus = true);

// Ends the process (SIGTERM, SIGKILL after 5 s) and drops it.
void Stop(std::unique_ptr<ChildProcess>& process);

// The idle figures are a desktop's with a notification area: without one, a tray program keeps
// waiting for it. Starts trayer when the display has no tray; null when one was there already
// or trayer is not installed (then says so).
std::unique_ptr<ChildProcess> EnsureTrayHost();
// Whether a tray (an XEmbed host) owns its selection on the display's first screen.
bool TraySelectionOwned();

// One printed figure: its label, then its values.
template <typename... T>
void Row(const char* figure, const char* format, T... values) {
  std::printf("  %-58s ", figure);
  std::printf(format, values...);
  std::printf("\n");
}

}  // namespace bench
