/*
 * Turns two successive switch bytes into posted messages, one for each changed bit: 0x01 to 0x03
 * posts only kMsgSwitchOn with index 1, since bit 0 stayed set.
 */
#include "publish/CompanionNotifier.h"

#include "platform/CompanionWindows.h"
#include "publish/SwitchChanges.h"

void CompanionNotifier(CompanionWindows& companion, const char* windowClass, std::uint8_t oldBits,
                       std::uint8_t newBits) {
  if (newBits == oldBits || windowClass == nullptr) return;
  const CompanionWindows::WindowRef window = companion.FindTopLevelWindow(windowClass);
  if (window == 0) return;

  for (const SwitchChange& change : ChangedSwitches(oldBits, newBits)) {
    companion.Post(window, change.pressed ? kMsgSwitchOn : kMsgSwitchOff, change.index, 0);
  }
}
