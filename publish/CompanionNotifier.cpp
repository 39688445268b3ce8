#include "publish/CompanionNotifier.h"

#include "platform/CompanionWindows.h"

void CompanionNotifier(CompanionWindows& companion, const char* windowClass,
                       const PublishedSwitches& published) {
  if (published.previous == published.bits || windowClass == nullptr) return;
  const CompanionWindows::WindowRef window = companion.FindTopLevelWindow(windowClass);
  if (window == 0) return;

  for (const SwitchChange change : ChangesOf(published)) {
    companion.Post(window, change.pressed ? kMsgSwitchOn : kMsgSwitchOff, change.index, 0);
  }
}
