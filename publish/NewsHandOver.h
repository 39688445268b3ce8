#pragma once

#include <array>
#include <atomic>
#include <cstddef>

// Carries the reader worker's news to another thread in order without allocating: a ring of
// `Capacity` entries that one producer fills and one consumer empties.
//
// When the ring is full (the consumer stalled), the producer does not wait and drops nothing:
// Push answers kFallback and the caller sends that entry through a slower first-in first-out
// path of its own (an event queue that may allocate), whose consumer calls DeliverFallback.
// While a fallback entry is on its way, later entries take the fallback path too, and
// DeliverFallback empties the ring before the entry it carries, so the consumer sees every
// entry exactly once, in the order they were pushed.
//
// Push: the producer thread only. Drain and DeliverFallback: the consumer thread only.
template <typename T, std::size_t Capacity>
class NewsHandOver {
  static_assert(Capacity >= 1);

 public:
  enum class Route { kRing, kFallback };

  // kRing: the entry is in the ring; wake the consumer. kFallback: send it the slow way.
  Route Push(const T& value) {
    if (m_fallbacks.load(std::memory_order_acquire) == 0) {
      const std::size_t tail = m_tail.load(std::memory_order_relaxed);
      if (tail - m_head.load(std::memory_order_acquire) < Capacity) {
        m_slots[tail % Capacity] = value;
        m_tail.store(tail + 1, std::memory_order_release);
        return Route::kRing;
      }
    }
    m_fallbacks.fetch_add(1, std::memory_order_relaxed);
    return Route::kFallback;
  }

  // Hands every entry in the ring to `apply`, oldest first.
  template <typename Apply>
  void Drain(Apply&& apply) {
    std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    while (head != tail) {
      const T value = m_slots[head % Capacity];
      m_head.store(++head, std::memory_order_release);
      apply(value);
    }
  }

  // For an entry that came the slow way: the ring's older entries first, then this one.
  template <typename Apply>
  void DeliverFallback(const T& value, Apply&& apply) {
    Drain(apply);
    apply(value);
    m_fallbacks.fetch_sub(1, std::memory_order_release);
  }

 private:
  std::array<T, Capacity> m_slots{};
  std::atomic<std::size_t> m_head{0};       // next entry to take; written by the consumer
  std::atomic<std::size_t> m_tail{0};       // next free slot; written by the producer
  std::atomic<std::size_t> m_fallbacks{0};  // slow-path entries pushed and not yet delivered
};
