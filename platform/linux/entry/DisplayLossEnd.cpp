#include "platform/linux/entry/DisplayLossEnd.h"

#include <cstdlib>

namespace {

std::function<void()>* g_end = nullptr;

void RunEnd() {
  // Taken first: an exit() from within the end (a display library that gives up on a dead
  // connection) must not run it again.
  std::function<void()>* end = g_end;
  g_end = nullptr;
  if (end != nullptr && *end) (*end)();
  delete end;
}

}  // namespace

DisplayLossEnd::DisplayLossEnd(std::function<void()> end) {
  static bool registered = false;
  g_end = new std::function<void()>(std::move(end));
  if (!registered) registered = std::atexit(&RunEnd) == 0;
}

DisplayLossEnd::~DisplayLossEnd() {
  delete g_end;
  g_end = nullptr;
}
