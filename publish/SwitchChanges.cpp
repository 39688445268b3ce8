/*
 * XORs the two bytes and lists the differing bits: 0x05 to 0x06 gives {0, false}, {1, true}.
 */
#include "publish/SwitchChanges.h"

SwitchChanges ChangedSwitches(std::uint8_t previous, std::uint8_t bits) {
  SwitchChanges changes;
  const unsigned changed = static_cast<unsigned>(previous ^ bits);
  for (unsigned i = 0; i < kSwitchCount; ++i) {
    if ((changed & (1u << i)) == 0) continue;
    changes.items[changes.count++] = {i, (bits & (1u << i)) != 0};
  }
  return changes;
}
