#pragma once

#include <cstdint>

#include "publish/SwitchChanges.h"

class CompanionWindows;

inline constexpr std::uint32_t kMsgSwitchOff = 0x929;
inline constexpr std::uint32_t kMsgSwitchOn = 0x92A;

// Reader worker, for each report of a variant that notifies the companion: posts
// kMsgSwitchOn / kMsgSwitchOff (wParam = switch index 0..kSwitchCount-1, lParam 0) for every
// switch input of `published.changed` (PublishSwitches: the byte published before against
// the report's), in index order, to the window of class `windowClass`, looked up afresh.
// Nothing is looked up when the byte is the same or `windowClass` is null; nothing is posted
// when the window is absent. Keeps no state of its own.
void CompanionNotifier(CompanionWindows& companion, const char* windowClass,
                       const PublishedSwitches& published);
