#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/StateObserver.h"
#include "publish/SwitchChanges.h"

// One piece of the reader worker's news, as StateObserver tells it.
struct WorkerNews {
  enum class Kind : std::uint8_t { kConnection, kSwitches };
  Kind kind = Kind::kSwitches;
  bool connected = false;        // kConnection
  PublishedSwitches switches{};  // kSwitches
  friend bool operator==(const WorkerNews&, const WorkerNews&) = default;
};

// The reader worker's news on their way to the user-interface thread: a bounded ring of
// `Capacity` entries inside the object, so that nothing is allocated per entry and a stalled
// consumer costs no memory beyond it.
//
// While there is room every entry is kept, in order. A full ring makes room by dropping
// intermediate switch states, never the latest switch state and never a connection change:
// a switch entry coming to a full ring is merged into the newest entry when that is a switch
// entry too (the earlier byte's changes against the later one, as if the report in between
// had not come); otherwise the newest two neighbouring switch entries are merged; failing
// that (no two switch entries side by side), the oldest switch entry but the newest entry is
// dropped. Only a ring of nothing but connection changes drops two of them, the oldest: a
// connection that opened and closed while more than `Capacity` changes waited.
//
// Push: the producer (the reader worker's thread; one at a time). Take and Clear: the
// consumer. The lock is held for a copy of a few entries; neither side waits longer for it.
template <std::size_t Capacity>
class NewsQueue {
  static_assert(Capacity >= 4);

 public:
  // True when the ring was empty before: the consumer is to be woken. An empty ring found by
  // Take means the next Push answers true, so no entry waits without a wake-up.
  bool Push(const WorkerNews& news) {
    std::lock_guard lock(m_mutex);
    const bool wasEmpty = m_size == 0;
    if (m_size == Capacity) {
      if (news.kind == WorkerNews::Kind::kSwitches && At(m_size - 1).kind == news.kind) {
        Merge(At(m_size - 1), news);
        ++m_merged;
        return false;
      }
      MakeRoom();
    }
    At(m_size++) = news;
    return wasEmpty;
  }

  // Moves up to `max` of the oldest entries into `out`; how many.
  std::size_t Take(WorkerNews* out, std::size_t max) {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (; n < max && m_size > 0; ++n) {
      out[n] = m_slots[m_head];
      m_head = (m_head + 1) % Capacity;
      --m_size;
    }
    return n;
  }

  void Clear() {
    std::lock_guard lock(m_mutex);
    m_head = 0;
    m_size = 0;
  }

  // Entries waiting, and the entries merged or dropped so far (for the tests and the log).
  std::size_t Size() const {
    std::lock_guard lock(m_mutex);
    return m_size;
  }
  std::uint64_t Merged() const {
    std::lock_guard lock(m_mutex);
    return m_merged;
  }

 private:
  WorkerNews& At(std::size_t i) { return m_slots[(m_head + i) % Capacity]; }

  static void Merge(WorkerNews& into, const WorkerNews& later) {
    into.switches = PublishSwitches(into.switches.previous, later.switches.bits);
  }

  // Removes entry i, moving the newer ones down.
  void Erase(std::size_t i) {
    for (; i + 1 < m_size; ++i) At(i) = At(i + 1);
    --m_size;
  }

  void MakeRoom() {
    ++m_merged;
    const auto isSwitches = [&](std::size_t i) {
      return At(i).kind == WorkerNews::Kind::kSwitches;
    };
    for (std::size_t i = m_size - 1; i > 0; --i) {
      if (isSwitches(i) && isSwitches(i - 1)) {
        Merge(At(i - 1), At(i));
        Erase(i);
        return;
      }
    }
    // No two switch entries are neighbours: each stands alone between connection changes, so
    // dropping one leaves the others' changes as they are. The newest entry is never dropped.
    for (std::size_t i = 0; i + 1 < m_size; ++i) {
      if (!isSwitches(i)) continue;
      Erase(i);
      return;
    }
    // Connection changes only, but for the newest entry: the oldest two go.
    Erase(0);
    Erase(0);
  }

  mutable std::mutex m_mutex;
  std::array<WorkerNews, Capacity> m_slots{};
  std::size_t m_head = 0;
  std::size_t m_size = 0;
  std::uint64_t m_merged = 0;
};
