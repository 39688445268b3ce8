#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

// The switches as the reader's thread saw them, handed to the key thread without a lock: a
// fixed ring of the changes in order, and beside it the latest state, numbered.
//
// The reader's thread (one at a time) calls Publish and Queue; they never block and allocate
// nothing. When
// the ring is full, the change is kept only as the latest state and the ring says it
// overflowed: the key thread then converges on the latest state instead of replaying what it
// missed. The key thread (the only taker) calls Take, Overflowed and Latest.
class SwitchMailbox {
 public:
  struct State {
    std::uint32_t number = 0;  // counts every Publish; 0: nothing posted yet
    bool connected = false;    // false: the box went (every switch off)
    std::uint8_t bits = 0;
  };
  struct Change {
    State state;
    std::uint32_t tick = 0;  // the millisecond tick when the reader saw it
  };

  // Reader's thread: the switches as it now sees them become the latest state (returned).
  State Publish(bool connected, std::uint8_t bits) {
    const State state{m_posted.fetch_add(1, std::memory_order_relaxed) + 1, connected, bits};
    m_latest.store(Pack(state));
    return state;
  }
  // Reader's thread, after Publish: the same change in the ring, for a taker that wants every
  // change in order. A full ring keeps it only as the latest state.
  void Queue(const State& state, std::uint32_t tick) {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (head - m_tail.load(std::memory_order_acquire) == kEntries) {
      m_overflowed.store(true);
      return;
    }
    m_ring[head % kEntries] = Change{state, tick};
    m_head.store(head + 1, std::memory_order_release);
  }

  // Key thread: the oldest change not taken yet.
  std::optional<Change> Take() {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail == m_head.load(std::memory_order_acquire)) return std::nullopt;
    const Change change = m_ring[tail % kEntries];
    m_tail.store(tail + 1, std::memory_order_release);
    return change;
  }
  // Key thread: whether a change found the ring full since the last call.
  bool Overflowed() { return m_overflowed.exchange(false); }
  // Key thread: the latest state posted.
  State Latest() const { return Unpack(m_latest.load()); }

  // Whether `a` was posted after `b` (the numbers wrap).
  static bool Newer(const State& a, const State& b) {
    return static_cast<std::int32_t>(a.number - b.number) > 0;
  }

  static constexpr std::size_t kEntries = 64;

 private:
  static std::uint64_t Pack(const State& s) {
    return static_cast<std::uint64_t>(s.number) << 32 | (s.connected ? 0x100u : 0u) | s.bits;
  }
  static State Unpack(std::uint64_t word) {
    return State{static_cast<std::uint32_t>(word >> 32), (word & 0x100u) != 0,
                 static_cast<std::uint8_t>(word)};
  }

  std::atomic<std::uint32_t> m_posted{0};  // the reader's threads only, one after the other
  std::atomic<std::uint64_t> m_latest{0};
  std::atomic<bool> m_overflowed{false};
  std::array<Change, kEntries> m_ring{};
  std::atomic<std::size_t> m_head{0};  // written by the reader's thread
  std::atomic<std::size_t> m_tail{0};  // written by the key thread
};
