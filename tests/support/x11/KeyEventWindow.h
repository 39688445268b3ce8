#pragma once

// A window of the test's own on the test run's X server ($DISPLAY) that holds the input focus
// and the pointer, and the key and button events it receives: what a client sees of the keys and
// clicks that a program fakes through the X test extension.

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

struct _XDisplay;
union _XEvent;

class KeyEventWindow {
 public:
  // One event: press or release, and the keysym (of the key's first level) or the button.
  struct Seen {
    bool press;
    unsigned long what;
    bool operator==(const Seen&) const = default;
  };

  KeyEventWindow();  // maps the window and takes the focus; Ready() false without a display
  ~KeyEventWindow();
  KeyEventWindow(const KeyEventWindow&) = delete;
  KeyEventWindow& operator=(const KeyEventWindow&) = delete;

  bool Ready() const { return m_display != nullptr; }
  // For a test that reads other events of the window too (the pointer's motions, which it
  // selects as well).
  _XDisplay* Display() const { return m_display; }
  unsigned long Window() const { return m_window; }
  // The next `count` key and button events, or fewer when none comes for `quiet`.
  std::vector<Seen> Next(std::size_t count,
                         std::chrono::milliseconds quiet = std::chrono::seconds(5));
  // Takes the window's events until `wanted` holds for one; false when none does for
  // `timeout`.
  bool TakeUntil(const std::function<bool(const _XEvent&)>& wanted,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  _XDisplay* m_display = nullptr;
  unsigned long m_window = 0;
};

std::ostream& operator<<(std::ostream& out, const KeyEventWindow::Seen& seen);
