#pragma once

#include <cstddef>
#include <string>

#include "platform/SyntheticInput.h"

struct input_event;

// Switches as keys through a virtual input device of the kernel (uinput): the desktop sees one
// more keyboard and mouse, named after the product, whatever it runs on (X11, Wayland, the
// console).
//
// Open opens the node (by default /dev/uinput), declares every key of InputKey, the three
// buttons, the two relative axes and the wheel (the axes also make the desktop's input stack
// take the device for a mouse: a device with buttons and no axes counts as a keyboard only,
// whose clicks are dropped), names the device and creates it. Send writes one key event and
// one synchronisation report in a single write, which the kernel delivers at once; a key
// already down stays down without a second press (the kernel passes only changes).
// MovePointer writes the moved axes (REL_X, REL_Y) and Scroll the wheel's notches (REL_WHEEL,
// positive away from the user as the kernel counts them), each with its report in one write;
// the desktop's input stack scales the moves by its pointer acceleration, as a mouse's.
// Destroying the object destroys the device; the kernel then releases whatever is still down.
//
// The desktop takes a moment to find a new device; presses sent in that moment may be lost.
// Open happens when the program starts, long before the first switch moves.
class UinputSyntheticInput final : public SyntheticInput {
 public:
  // `deviceName`: UTF-8, cut at a character boundary to the kernel's limit. `setupCommand`:
  // the command that grants access to the node, named in the line when it is closed to this
  // user.
  UinputSyntheticInput(std::string deviceName, std::string setupCommand,
                       std::string node = "/dev/uinput");
  ~UinputSyntheticInput() override;
  UinputSyntheticInput(const UinputSyntheticInput&) = delete;
  UinputSyntheticInput& operator=(const UinputSyntheticInput&) = delete;

  bool Open(std::string& whyNot) override;
  bool Send(InputKey key, bool down) override;
  bool MovePointer(int dx, int dy) override;
  bool Scroll(int steps) override;

  // The name as the kernel gets it (at most 79 bytes).
  const std::string& DeviceName() const { return m_deviceName; }

 private:
  // The set-up after the node is open; false with the failing step's errno in `error`.
  bool SetUp(const char*& step, int& error);
  // The events in a single write; true when the kernel took them all.
  bool Write(const input_event* events, std::size_t count);

  std::string m_deviceName;
  std::string m_setupCommand;
  std::string m_node;
  int m_fd = -1;
};

// `name` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& name, std::size_t maxBytes);
