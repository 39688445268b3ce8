/*
 * Turns keys, buttons, pointer moves and wheel steps into SendInput calls, one event per call. A
 * table fixed at compile time gives each key either a scan code or a pair of mouse flags, and Send
 * chooses the kind of event from it. Pointer moves are worked out in pixels from the present
 * cursor position and sent as absolute positions. No state is kept between calls, so releasing
 * what was pressed is up to the caller.
 */
#include "platform/win32/Win32SyntheticInput.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

// Exactly one half is in use per key: a button has scan code 0, a key has both button flags 0.
// Send relies on this to tell them apart.
struct Entry {
  ScanCode scan;
  DWORD buttonDown;  // MOUSEEVENTF_*DOWN for a button; 0 for a key
  DWORD buttonUp;
};

// Every key's scan code or button flags; CodesByKey places them by key and stops the build
// when one is missing.
constexpr std::pair<InputKey, Entry> kByKey[] = {
    {InputKey::Space, {{0x39, false}, 0, 0}},
    {InputKey::Enter, {{0x1C, false}, 0, 0}},
    {InputKey::Tab, {{0x0F, false}, 0, 0}},
    {InputKey::Escape, {{0x01, false}, 0, 0}},
    {InputKey::Backspace, {{0x0E, false}, 0, 0}},
    {InputKey::Up, {{0x48, true}, 0, 0}},
    {InputKey::Down, {{0x50, true}, 0, 0}},
    {InputKey::Left, {{0x4B, true}, 0, 0}},
    {InputKey::Right, {{0x4D, true}, 0, 0}},
    {InputKey::Home, {{0x47, true}, 0, 0}},
    {InputKey::End, {{0x4F, true}, 0, 0}},
    {InputKey::PageUp, {{0x49, true}, 0, 0}},
    {InputKey::PageDown, {{0x51, true}, 0, 0}},
    {InputKey::Delete, {{0x53, true}, 0, 0}},
    {InputKey::Insert, {{0x52, true}, 0, 0}},
    {InputKey::Menu, {{0x5D, true}, 0, 0}},
    {InputKey::F1, {{0x3B, false}, 0, 0}},
    {InputKey::F2, {{0x3C, false}, 0, 0}},
    {InputKey::F3, {{0x3D, false}, 0, 0}},
    {InputKey::F4, {{0x3E, false}, 0, 0}},
    {InputKey::F5, {{0x3F, false}, 0, 0}},
    {InputKey::F6, {{0x40, false}, 0, 0}},
    {InputKey::F7, {{0x41, false}, 0, 0}},
    {InputKey::F8, {{0x42, false}, 0, 0}},
    {InputKey::F9, {{0x43, false}, 0, 0}},
    {InputKey::F10, {{0x44, false}, 0, 0}},
    {InputKey::F11, {{0x57, false}, 0, 0}},
    {InputKey::F12, {{0x58, false}, 0, 0}},
    {InputKey::A, {{0x1E, false}, 0, 0}},
    {InputKey::B, {{0x30, false}, 0, 0}},
    {InputKey::C, {{0x2E, false}, 0, 0}},
    {InputKey::D, {{0x20, false}, 0, 0}},
    {InputKey::E, {{0x12, false}, 0, 0}},
    {InputKey::F, {{0x21, false}, 0, 0}},
    {InputKey::G, {{0x22, false}, 0, 0}},
    {InputKey::H, {{0x23, false}, 0, 0}},
    {InputKey::I, {{0x17, false}, 0, 0}},
    {InputKey::J, {{0x24, false}, 0, 0}},
    {InputKey::K, {{0x25, false}, 0, 0}},
    {InputKey::L, {{0x26, false}, 0, 0}},
    {InputKey::M, {{0x32, false}, 0, 0}},
    {InputKey::N, {{0x31, false}, 0, 0}},
    {InputKey::O, {{0x18, false}, 0, 0}},
    {InputKey::P, {{0x19, false}, 0, 0}},
    {InputKey::Q, {{0x10, false}, 0, 0}},
    {InputKey::R, {{0x13, false}, 0, 0}},
    {InputKey::S, {{0x1F, false}, 0, 0}},
    {InputKey::T, {{0x14, false}, 0, 0}},
    {InputKey::U, {{0x16, false}, 0, 0}},
    {InputKey::V, {{0x2F, false}, 0, 0}},
    {InputKey::W, {{0x11, false}, 0, 0}},
    {InputKey::X, {{0x2D, false}, 0, 0}},
    {InputKey::Y, {{0x15, false}, 0, 0}},
    {InputKey::Z, {{0x2C, false}, 0, 0}},
    {InputKey::Digit0, {{0x0B, false}, 0, 0}},
    {InputKey::Digit1, {{0x02, false}, 0, 0}},
    {InputKey::Digit2, {{0x03, false}, 0, 0}},
    {InputKey::Digit3, {{0x04, false}, 0, 0}},
    {InputKey::Digit4, {{0x05, false}, 0, 0}},
    {InputKey::Digit5, {{0x06, false}, 0, 0}},
    {InputKey::Digit6, {{0x07, false}, 0, 0}},
    {InputKey::Digit7, {{0x08, false}, 0, 0}},
    {InputKey::Digit8, {{0x09, false}, 0, 0}},
    {InputKey::Digit9, {{0x0A, false}, 0, 0}},
    {InputKey::Button1, {{0, false}, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}},
    {InputKey::Button2, {{0, false}, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP}},
    {InputKey::Button3, {{0, false}, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP}},
    {InputKey::Ctrl, {{0x1D, false}, 0, 0}},
    {InputKey::Shift, {{0x2A, false}, 0, 0}},
    {InputKey::Alt, {{0x38, false}, 0, 0}},
    {InputKey::Super, {{0x5B, true}, 0, 0}},
};
constexpr std::array<Entry, kInputKeyCount> kEntries = CodesByKey(kByKey);

// A value outside the table gets the first entry instead of a read past the end.
const Entry& Of(InputKey key) {
  const auto index = static_cast<std::size_t>(key);
  return index < kEntries.size() ? kEntries[index] : kEntries[0];
}

// The absolute coordinate (0 to 65535 across the virtual screen) of the middle of pixel
// `offset` of `size`, kept on the screen: the system scales it back and rounds down, to the
// same pixel whether it divides by 65536 or by 65535.
LONG AbsoluteCoordinate(long long offset, int size) {
  // On a screen 1920 wide, offset -5 becomes 0 and 2000 becomes 1919. The size must be at least 1,
  // or the clamp's bounds would cross; MovePointer checks that first.
  const long long pixel = std::clamp<long long>(offset, 0, size - 1);
  // Doubling both sides expresses the half pixel in whole numbers. Pixel 960 of 1920 gives 1921 *
  // 65536 / 3840 = 32785; scaled back, 32785 * 1920 / 65536 is 960.498, and 960.513 with 65535, so
  // both round down to 960. Aiming at the pixel's left edge would leave no room for rounding.
  return static_cast<LONG>((2 * pixel + 1) * 65536 / (2LL * size));
}

}  // namespace

// Gives code 0 for a mouse button.
ScanCode ScanCodeOf(InputKey key) { return Of(key).scan; }

// SendInput needs no handle or connection, so there is nothing to open and the text stays
// untouched.
bool Win32SyntheticInput::Open(std::string&) { return true; }

bool Win32SyntheticInput::Send(InputKey key, bool down) {
  const Entry& entry = Of(key);
  INPUT input = {};
  // An entry with neither button flags nor a scan code is refused below, without sending anything.
  if (entry.buttonDown != 0) {
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? entry.buttonDown : entry.buttonUp;
  } else if (entry.scan.code != 0) {
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = entry.scan.code;
    // The system ignores the virtual key of a scan-code input and takes the layout's; given
    // the layout's too, a system that does not translate (Wine) sends the same message.
    const UINT extendedCode = entry.scan.code | (entry.scan.extended ? 0xE000u : 0u);
    // Up has code 0x48 and is extended, so 0xE048 is looked up; plain 0x48 would give the numeric
    // pad's key in the same position.
    input.ki.wVk = static_cast<WORD>(::MapVirtualKeyW(extendedCode, MAPVK_VSC_TO_VK_EX));
    // wScan holds the code without its 0xE0 prefix, so the extended flag has to carry that
    // difference.
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (entry.scan.extended ? KEYEVENTF_EXTENDEDKEY : 0) |
                       (down ? 0 : KEYEVENTF_KEYUP);
  } else {
    return false;
  }
  // SendInput returns the number of events it inserted; 0 means that the input was blocked.
  return ::SendInput(1, &input, sizeof input) == 1;
}

// A relative mouse event would be altered by the user's pointer speed and acceleration settings,
// so the target is computed in pixels and sent as an absolute position.
bool Win32SyntheticInput::MovePointer(int dx, int dy) {
  if (dx == 0 && dy == 0) return true;
  POINT at = {};
  if (!::GetCursorPos(&at)) return false;
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // Also keeps AbsoluteCoordinate from dividing by zero.
  if (width <= 0 || height <= 0) return false;
  INPUT input = {};
  input.type = INPUT_MOUSE;
  // The virtual screen's left edge is negative when a monitor stands left of the primary one: with
  // left -1920, a cursor at -100 and dx 10, the offset is 1830. The sum is made in long long so
  // that a large dx cannot overflow.
  input.mi.dx = AbsoluteCoordinate(static_cast<long long>(at.x) + dx - left, width);
  input.mi.dy = AbsoluteCoordinate(static_cast<long long>(at.y) + dy - top, height);
  // Without the VIRTUALDESK flag the coordinates would span the primary monitor only.
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  return ::SendInput(1, &input, sizeof input) == 1;
}

bool Win32SyntheticInput::Scroll(int steps) {
  if (steps == 0) return true;
  // WHEEL_DELTA is 120, so the limit is 17895697 steps; one more would overflow the int product
  // below.
  constexpr int kMostSteps = std::numeric_limits<int>::max() / WHEEL_DELTA;
  // 3 steps become 360, which turns the wheel away from the user; -1 becomes -120, stored as
  // 0xFFFFFF88.
  const int notches = std::clamp(steps, -kMostSteps, kMostSteps);
  INPUT input = {};
  input.type = INPUT_MOUSE;
  // A signed amount in an unsigned field, as the system reads it back.
  input.mi.mouseData = static_cast<DWORD>(notches * WHEEL_DELTA);
  input.mi.dwFlags = MOUSEEVENTF_WHEEL;
  return ::SendInput(1, &input, sizeof input) == 1;
}

// The variant plays no part: each product gets the same kind of input.
std::unique_ptr<SyntheticInput> MakeSyntheticInput(ProductVariant) {
  return std::make_unique<Win32SyntheticInput>();
}
