#pragma once

#include <cstddef>
#include <cstdint>

#include "app/SwitchBits.h"
#include "platform/StateObserver.h"

// One switch input that changed: its index (bit number 0..kSwitchCount-1) and its new state.
struct SwitchChange {
  unsigned index;
  bool pressed;
  friend bool operator==(const SwitchChange&, const SwitchChange&) = default;
};

inline constexpr std::uint8_t kSwitchMask = (1u << kSwitchCount) - 1;

// The switch inputs whose bit differs between two switch bytes, in index order: `mask` has bit
// i set for each (bits 5..7 never count), `bits` is the newer byte. The one rule behind the
// companion's messages and every other per-switch outlet; two bytes, so that it is computed
// once per report and carried with it (PublishedSwitches::changed).
struct SwitchChanges {
  std::uint8_t mask = 0;
  std::uint8_t bits = 0;

  class Iterator {
   public:
    Iterator(std::uint8_t mask, std::uint8_t bits) : m_rest(mask), m_bits(bits) {}
    SwitchChange operator*() const {
      const unsigned index = static_cast<unsigned>(__builtin_ctz(m_rest));
      return {index, (m_bits & (1u << index)) != 0};
    }
    Iterator& operator++() {
      m_rest = static_cast<std::uint8_t>(m_rest & (m_rest - 1));
      return *this;
    }
    bool operator==(const Iterator& other) const { return m_rest == other.m_rest; }

   private:
    std::uint8_t m_rest;
    std::uint8_t m_bits;
  };
  Iterator begin() const { return {mask, bits}; }
  Iterator end() const { return {0, bits}; }
  bool empty() const { return mask == 0; }
  std::size_t size() const { return static_cast<std::size_t>(__builtin_popcount(mask)); }
};

inline SwitchChanges ChangedSwitches(std::uint8_t previous, std::uint8_t bits) {
  return {static_cast<std::uint8_t>((previous ^ bits) & kSwitchMask), bits};
}
// A report's switch byte with its changes against the byte published before: what the
// reader hands the companion and the observer, so that the changes are computed once.
inline PublishedSwitches PublishSwitches(std::uint8_t previous, std::uint8_t bits) {
  return {previous, bits, ChangedSwitches(previous, bits).mask};
}
inline SwitchChanges ChangesOf(const PublishedSwitches& published) {
  return {published.changed, published.bits};
}
