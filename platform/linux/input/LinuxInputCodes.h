#pragma once

#include <cstdint>

#include "platform/SyntheticInput.h"

// What each InputKey is in the Linux input subsystem and in X11. Pure tables, no system call.

// The evdev code (KEY_* or BTN_*, from <linux/input-event-codes.h>); 0 for InputKey::None.
// Letters and digits are the codes of their place on a US keyboard, as the kernel names them.
std::uint16_t EvdevCode(InputKey key);

// True for the three mouse buttons.
bool IsMouseButton(InputKey key);

// The X keysym of a key (XK_space...); 0 for the buttons and None.
unsigned long X11Keysym(InputKey key);

// The X pointer button (1 left, 2 middle, 3 right); 0 for the keys and None.
unsigned X11Button(InputKey key);
