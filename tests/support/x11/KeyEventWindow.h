#pragma once

// A window of the test's own on the test run's X server ($DISPLAY) that holds the input focus
// and the pointer, and the key and button events it receives: what a client sees of the keys and
// clicks that a program fakes through the X test extension.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <vector>

struct _XDisplay;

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
  // The next `count` key and button events, or fewer when none comes for `quiet`.
  std::vector<Seen> Next(std::size_t count,
                         std::chrono::milliseconds quiet = std::chrono::seconds(5));

 private:
  _XDisplay* m_display = nullptr;
  unsigned long m_window = 0;
};

std::ostream& operator<<(std::ostream& out, const KeyEventWindow::Seen& seen);
