#pragma once

#include <cstdint>
#include <memory>

#include "app/Variant.h"
#include "platform/SyntheticInput.h"

// Switches as keys on Windows: SendInput, on the key thread (input/KeyOutlet.h).
//
// Keys go as hardware scan codes (KEYEVENTF_SCANCODE; the arrows, Home, End, Page Up and Page
// Down with KEYEVENTF_EXTENDEDKEY, as their keys send them), so that the system turns them into
// virtual keys through the current layout as it does for a keyboard, and programs that read
// scan codes see the same. Letters and digits are the keys at those places of a US keyboard.
// Buttons go as mouse input at the pointer's place (MOUSEEVENTF_LEFTDOWN and so on, no move).
// A pointer move goes as a mouse move to the pointer's place plus the amount (MOUSEEVENTF_MOVE
// with MOUSEEVENTF_ABSOLUTE over the virtual screen, kept on it): the system scales a relative
// move by the user's pointer speed and acceleration, twice the amount and more by default,
// where the program's own pointer speed is in pixels. The wheel goes as one wheel input of
// WHEEL_DELTA per notch (MOUSEEVENTF_WHEEL, positive away from the user).
//
// Open has nothing to prepare and always succeeds. Send is false when the system took no input
// (another desktop is active, or the input was blocked). The system does not say when the
// window with the focus belongs to a program with higher integrity (one run as administrator):
// such a window silently gets nothing.
class Win32SyntheticInput final : public SyntheticInput {
 public:
  bool Open(std::string& whyNot) override;
  bool Send(InputKey key, bool down) override;
  bool MovePointer(int dx, int dy) override;
  bool Scroll(int steps) override;
};

// The scan code of a key (set 1, without the E0 prefix) and whether it is an extended key;
// scan code 0 for the buttons and None.
struct ScanCode {
  std::uint16_t code;
  bool extended;
};
ScanCode ScanCodeOf(InputKey key);

// The Windows program's SyntheticInput (the product needs nothing of its own here).
std::unique_ptr<SyntheticInput> MakeSyntheticInput(ProductVariant variant);
