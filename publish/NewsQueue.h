#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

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

// The reader worker's news on their way to the user-interface thread, without a lock and
// without allocating: a ring of `Capacity` entries inside the object that one producer fills
// and one consumer empties, so that neither ever waits for the other, and a stalled consumer
// costs no memory beyond it.
//
// While the ring has room every entry is kept, in order. Once it is full, what comes next is
// summed up in one overflow record (a single atomic word) until the consumer takes it: every
// connection change, and the newest switch state in its place among them (its changes counted
// from the byte before the first report of its connection in the record). Only the switch
// states before it are dropped: intermediate states. The consumer hands out the ring's entries
// older than the record, then the record, then what followed it. A record holds up to 32,767
// connection changes, far more than a stall can bring (each is an open or a loss of the box).
//
// Push: the producer (the reader worker's thread; one at a time). Take: the consumer.
template <std::size_t Capacity>
class NewsQueue {
  static_assert(Capacity >= 1);

 public:
  // True when the consumer is to be woken (the ring was empty, or the news went into the
  // overflow record). After Take has found nothing, the next Push answers true.
  bool Push(const WorkerNews& news) {
    if (const std::uint64_t held = m_overflow.exchange(0, std::memory_order_seq_cst)) {
      m_overflow.store(Merge(held, news), std::memory_order_seq_cst);
      m_merged.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) < Capacity) {
      m_slots[tail % Capacity] = news;
      m_tail.store(tail + 1, std::memory_order_seq_cst);
      // Against the consumer's last look (it stores its head, then loads the tail): one of the
      // two sees the other's store.
      return m_head.load(std::memory_order_seq_cst) == tail;
    }
    m_overflow.store(Merge(static_cast<std::uint64_t>(tail & kMarkMask) << kMarkShift, news),
                     std::memory_order_seq_cst);
    m_merged.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // Moves up to `max` of the oldest entries into `out`; how many (0: nothing waits).
  std::size_t Take(WorkerNews* out, std::size_t max) {
    std::size_t n = 0;
    while (n < max) {
      const std::size_t head = m_head.load(std::memory_order_relaxed);
      if (m_held != 0) {
        // The ring's entries older than the record first, then the record itself.
        if (((Field(m_held, kMarkShift, kMarkMask) - head) & kMarkMask) > 0) {
          out[n++] = TakeSlot(head);
        } else if (Expand(out[n])) {
          ++n;
        }
        continue;
      }
      if (head != m_tail.load(std::memory_order_seq_cst)) {
        out[n++] = TakeSlot(head);
        continue;
      }
      m_held = m_overflow.exchange(0, std::memory_order_seq_cst);
      if (m_held == 0) break;
    }
    return n;
  }

  // Consumer, while the producer is kept out (NewsRelay holds its lock): drops what waits.
  void Clear() {
    m_head.store(m_tail.load(std::memory_order_acquire), std::memory_order_seq_cst);
    m_overflow.store(0, std::memory_order_seq_cst);
    m_held = 0;
    m_expanded = 0;
  }

  // Pieces of news that went into an overflow record so far (for the tests).
  std::uint64_t Merged() const { return m_merged.load(std::memory_order_relaxed); }

 private:
  // The overflow record, never 0 once it holds anything: the ring's tail when it began (15
  // bits), whether its first connection change was an opening, whether it holds a switch
  // state, the connection changes (15 bits), how many of them came before the switch state
  // (15 bits), and that state's previous byte and byte.
  static constexpr int kMarkShift = 48;
  static constexpr std::uint64_t kMarkMask = 0x7FFF;
  static constexpr std::uint64_t kFirstUp = 1ull << 47;
  static constexpr std::uint64_t kHasSwitches = 1ull << 46;
  static constexpr int kConnectionsShift = 31;
  static constexpr int kBeforeShift = 16;
  static constexpr std::uint64_t kCountMask = 0x7FFF;
  static_assert(Capacity < kMarkMask);

  static std::uint64_t Field(std::uint64_t record, int shift, std::uint64_t mask) {
    return (record >> shift) & mask;
  }
  static std::uint64_t WithField(std::uint64_t record, int shift, std::uint64_t mask,
                                 std::uint64_t value) {
    return (record & ~(mask << shift)) | ((value & mask) << shift);
  }

  static std::uint64_t Merge(std::uint64_t record, const WorkerNews& news) {
    const std::uint64_t connections = Field(record, kConnectionsShift, kCountMask);
    if (news.kind == WorkerNews::Kind::kConnection) {
      if (connections == 0 && news.connected) record |= kFirstUp;
      return WithField(record, kConnectionsShift, kCountMask,
                       std::min<std::uint64_t>(connections + 1, kCountMask));
    }
    // A later report of the same connection moves the state on from the same previous byte;
    // one after a connection change replaces it (the state it replaces is an intermediate one).
    const bool sameConnection =
        (record & kHasSwitches) != 0 && Field(record, kBeforeShift, kCountMask) == connections;
    const std::uint64_t previous = sameConnection ? Field(record, 8, 0xFF) : news.switches.previous;
    record = WithField(record, kBeforeShift, kCountMask, connections);
    record = WithField(record, 8, 0xFF, previous);
    return WithField(record, 0, 0xFF, news.switches.bits) | kHasSwitches;
  }

  WorkerNews TakeSlot(std::size_t head) {
    const WorkerNews news = m_slots[head % Capacity];
    m_head.store(head + 1, std::memory_order_seq_cst);
    return news;
  }

  // The next piece of the record that was taken, into `out`; false when it is used up.
  bool Expand(WorkerNews& out) {
    const bool switches = (m_held & kHasSwitches) != 0;
    const std::uint64_t connections = Field(m_held, kConnectionsShift, kCountMask);
    const std::uint64_t before = Field(m_held, kBeforeShift, kCountMask);
    if (m_expanded == connections + (switches ? 1 : 0)) {
      m_held = 0;
      m_expanded = 0;
      return false;
    }
    const std::uint64_t i = m_expanded++;
    if (switches && i == before) {
      out = WorkerNews{WorkerNews::Kind::kSwitches, false,
                       PublishSwitches(static_cast<std::uint8_t>(Field(m_held, 8, 0xFF)),
                                       static_cast<std::uint8_t>(Field(m_held, 0, 0xFF)))};
      return true;
    }
    const std::uint64_t change = switches && i > before ? i - 1 : i;
    out = WorkerNews{};
    out.kind = WorkerNews::Kind::kConnection;
    out.connected = ((m_held & kFirstUp) != 0) == (change % 2 == 0);
    return true;
  }

  std::array<WorkerNews, Capacity> m_slots{};
  std::atomic<std::size_t> m_head{0};  // next entry to take; written by the consumer
  std::atomic<std::size_t> m_tail{0};  // next free slot; written by the producer
  std::atomic<std::uint64_t> m_overflow{0};
  std::atomic<std::uint64_t> m_merged{0};
  std::uint64_t m_held = 0;  // the overflow record being handed out (consumer only)
  std::uint64_t m_expanded = 0;
};
