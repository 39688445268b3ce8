#pragma once

#include <functional>

// Qt's display plugins end the process with exit(1) when the display goes away (the X server or
// the compositor ends), from inside the event loop: main's own end (the reader stopped, the
// block zeroed, the keys let go) would never run, and the static adapters would be destroyed
// under a reader still in its read. While a DisplayLossEnd lives, an exit() that does not come
// from main's return runs `end` first, from an exit handler registered when the guard is made:
// before the static objects made earlier are destroyed (those made later go first). Main's
// objects are still alive then: exit() leaves the stack as it is.
//
// At most one at a time, on the user-interface thread, made right before the event loop runs;
// its destructor (main leaving by return) turns it off.
class DisplayLossEnd {
 public:
  explicit DisplayLossEnd(std::function<void()> end);
  ~DisplayLossEnd();
  DisplayLossEnd(const DisplayLossEnd&) = delete;
  DisplayLossEnd& operator=(const DisplayLossEnd&) = delete;
};
