#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/SwitchBits.h"

// One switch input that changed: its index (bit number 0..kSwitchCount-1) and its new state.
struct SwitchChange {
  unsigned index;
  bool pressed;
  friend bool operator==(const SwitchChange&, const SwitchChange&) = default;
};

// The switch inputs whose bit differs between `previous` and `bits`, in index order; bits 5..7
// never count. The one rule behind the companion's messages and every other per-switch outlet.
struct SwitchChanges {
  std::array<SwitchChange, kSwitchCount> items{};
  std::size_t count = 0;
  const SwitchChange* begin() const { return items.data(); }
  const SwitchChange* end() const { return items.data() + count; }
};
SwitchChanges ChangedSwitches(std::uint8_t previous, std::uint8_t bits);
