#pragma once

#include <string>

#include "platform/SyntheticInput.h"

// Switches as keys through a virtual input device of the kernel (uinput): the desktop sees one
// more keyboard and mouse, named after the product, whatever it runs on (X11, Wayland, the
// console).
//
// Open opens the node (by default /dev/uinput), declares every key of InputKey, the three
// buttons and the two relative axes (never moved: without them the desktop's input stack takes
// a device with buttons for a keyboard only, and drops the clicks), names the device and
// creates it. Send writes one key event and one synchronisation report in a single write,
// which the kernel delivers at once; a key already down stays down without a second press
// (the kernel passes only changes). Destroying the object destroys the device; the kernel
// then releases whatever is still down.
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

  // The name as the kernel gets it (at most 79 bytes).
  const std::string& DeviceName() const { return m_deviceName; }

 private:
  // The set-up after the node is open; false with the failing step's errno in `error`.
  bool SetUp(const char*& step, int& error);

  std::string m_deviceName;
  std::string m_setupCommand;
  std::string m_node;
  int m_fd = -1;
};

// `name` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& name, std::size_t maxBytes);
