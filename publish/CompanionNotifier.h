#pragma once

#include <cstdint>

class CompanionWindows;

inline constexpr std::uint32_t kMsgSwitchOff = 0x929;
inline constexpr std::uint32_t kMsgSwitchOn = 0x92A;

// Reader worker, for each report of a variant that notifies the companion: posts
// kMsgSwitchOn / kMsgSwitchOff (wParam = switch index 0..kSwitchCount-1, lParam 0) for every
// switch input whose bit differs between `oldBits` (the byte published before) and `newBits`
// (ChangedSwitches), in index order, to the window of class `windowClass`, looked up afresh.
// Nothing is looked up when no bit changed or `windowClass` is null; nothing is posted when
// the window is absent. Keeps no state of its own.
void CompanionNotifier(CompanionWindows& companion, const char* windowClass, std::uint8_t oldBits,
                       std::uint8_t newBits);
