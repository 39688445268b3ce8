/*
 * Turns an InputKey and a direction into a single SendInput event. A constant table, indexed by
 * the key's value, holds a scan code for a keyboard key or a pair of mouse flags for a button, and
 * two compile-time checks tie its rows to the enum. Send looks the row up through Of and chooses
 * keyboard or mouse by which field is non-zero. Nothing is remembered between calls, so the caller
 * has to pair each press with its release.
 */
#include "platform/win32/Win32SyntheticInput.h"

#include <windows.h>

#include <array>
#include <cstddef>

namespace {

// A row fills in either the scan code or the two button flags, and None fills in neither. Send
// relies on this to tell the three cases apart.
struct Entry {
  InputKey key;
  ScanCode scan;
  DWORD buttonDown;  // MOUSEEVENTF_*DOWN for a button; 0 for a key
  DWORD buttonUp;
};

// In InputKey's order, so that the entry of a key is found by its value.
constexpr std::array kEntries = {
    Entry{InputKey::None, {0, false}, 0, 0},
    Entry{InputKey::Space, {0x39, false}, 0, 0},
    Entry{InputKey::Enter, {0x1C, false}, 0, 0},
    Entry{InputKey::Tab, {0x0F, false}, 0, 0},
    Entry{InputKey::Escape, {0x01, false}, 0, 0},
    Entry{InputKey::Backspace, {0x0E, false}, 0, 0},
    Entry{InputKey::Up, {0x48, true}, 0, 0},
    Entry{InputKey::Down, {0x50, true}, 0, 0},
    Entry{InputKey::Left, {0x4B, true}, 0, 0},
    Entry{InputKey::Right, {0x4D, true}, 0, 0},
    Entry{InputKey::Home, {0x47, true}, 0, 0},
    Entry{InputKey::End, {0x4F, true}, 0, 0},
    Entry{InputKey::PageUp, {0x49, true}, 0, 0},
    Entry{InputKey::PageDown, {0x51, true}, 0, 0},
    Entry{InputKey::F1, {0x3B, false}, 0, 0},
    Entry{InputKey::F2, {0x3C, false}, 0, 0},
    Entry{InputKey::F3, {0x3D, false}, 0, 0},
    Entry{InputKey::F4, {0x3E, false}, 0, 0},
    Entry{InputKey::F5, {0x3F, false}, 0, 0},
    Entry{InputKey::F6, {0x40, false}, 0, 0},
    Entry{InputKey::F7, {0x41, false}, 0, 0},
    Entry{InputKey::F8, {0x42, false}, 0, 0},
    Entry{InputKey::F9, {0x43, false}, 0, 0},
    Entry{InputKey::F10, {0x44, false}, 0, 0},
    Entry{InputKey::F11, {0x57, false}, 0, 0},
    Entry{InputKey::F12, {0x58, false}, 0, 0},
    Entry{InputKey::A, {0x1E, false}, 0, 0},
    Entry{InputKey::B, {0x30, false}, 0, 0},
    Entry{InputKey::C, {0x2E, false}, 0, 0},
    Entry{InputKey::D, {0x20, false}, 0, 0},
    Entry{InputKey::E, {0x12, false}, 0, 0},
    Entry{InputKey::F, {0x21, false}, 0, 0},
    Entry{InputKey::G, {0x22, false}, 0, 0},
    Entry{InputKey::H, {0x23, false}, 0, 0},
    Entry{InputKey::I, {0x17, false}, 0, 0},
    Entry{InputKey::J, {0x24, false}, 0, 0},
    Entry{InputKey::K, {0x25, false}, 0, 0},
    Entry{InputKey::L, {0x26, false}, 0, 0},
    Entry{InputKey::M, {0x32, false}, 0, 0},
    Entry{InputKey::N, {0x31, false}, 0, 0},
    Entry{InputKey::O, {0x18, false}, 0, 0},
    Entry{InputKey::P, {0x19, false}, 0, 0},
    Entry{InputKey::Q, {0x10, false}, 0, 0},
    Entry{InputKey::R, {0x13, false}, 0, 0},
    Entry{InputKey::S, {0x1F, false}, 0, 0},
    Entry{InputKey::T, {0x14, false}, 0, 0},
    Entry{InputKey::U, {0x16, false}, 0, 0},
    Entry{InputKey::V, {0x2F, false}, 0, 0},
    Entry{InputKey::W, {0x11, false}, 0, 0},
    Entry{InputKey::X, {0x2D, false}, 0, 0},
    Entry{InputKey::Y, {0x15, false}, 0, 0},
    Entry{InputKey::Z, {0x2C, false}, 0, 0},
    Entry{InputKey::Digit0, {0x0B, false}, 0, 0},
    Entry{InputKey::Digit1, {0x02, false}, 0, 0},
    Entry{InputKey::Digit2, {0x03, false}, 0, 0},
    Entry{InputKey::Digit3, {0x04, false}, 0, 0},
    Entry{InputKey::Digit4, {0x05, false}, 0, 0},
    Entry{InputKey::Digit5, {0x06, false}, 0, 0},
    Entry{InputKey::Digit6, {0x07, false}, 0, 0},
    Entry{InputKey::Digit7, {0x08, false}, 0, 0},
    Entry{InputKey::Digit8, {0x09, false}, 0, 0},
    Entry{InputKey::Digit9, {0x0A, false}, 0, 0},
    Entry{InputKey::Button1, {0, false}, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
    Entry{InputKey::Button2, {0, false}, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
    Entry{InputKey::Button3, {0, false}, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
};
// Button3 has to stay the last InputKey: a key added after it would leave this count true, and Of
// would answer it with the None row.
static_assert(kEntries.size() == static_cast<std::size_t>(InputKey::Button3) + 1,
              "one entry per InputKey");

// The count alone would not notice two swapped rows: with Tab's row before Enter's, each key would
// send the other.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (static_cast<std::size_t>(kEntries[i].key) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "the entries follow InputKey's order");

// A value outside the table gets the None row, so Send refuses it instead of reading past the end;
// a negative value becomes a huge index and ends there too.
const Entry& Of(InputKey key) {
  const auto index = static_cast<std::size_t>(key);
  return index < kEntries.size() ? kEntries[index] : kEntries[0];
}

}  // namespace

ScanCode ScanCodeOf(InputKey key) { return Of(key).scan; }

bool Win32SyntheticInput::Open(std::string&) { return true; }

bool Win32SyntheticInput::Send(InputKey key, bool down) {
  const Entry& entry = Of(key);
  INPUT input = {};
  if (entry.buttonDown != 0) {
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? entry.buttonDown : entry.buttonUp;
  } else if (entry.scan.code != 0) {
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = entry.scan.code;
    // The system ignores the virtual key of a scan-code input and takes the layout's; given
    // the layout's too, a system that does not translate (Wine) sends the same message.
    const UINT extendedCode = entry.scan.code | (entry.scan.extended ? 0xE000u : 0u);
    // The prefix goes in the high byte: Up is 0x48 | 0xE000 = 0xE048, while 0x48 alone is the
    // place of the keypad's 8.
    input.ki.wVk = static_cast<WORD>(::MapVirtualKeyW(extendedCode, MAPVK_VSC_TO_VK_EX));
    // Press and release must carry the same extended flag, or the release would name another key.
    // Letting go of Up sends SCANCODE, EXTENDEDKEY and KEYUP together.
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (entry.scan.extended ? KEYEVENTF_EXTENDEDKEY : 0) |
                       (down ? 0 : KEYEVENTF_KEYUP);
  } else {
    // None and values outside the table end here, with nothing sent.
    return false;
  }
  // SendInput returns how many events it inserted, so 1 means this one was taken.
  return ::SendInput(1, &input, sizeof input) == 1;
}

std::unique_ptr<SyntheticInput> MakeSyntheticInput(ProductVariant) {
  return std::make_unique<Win32SyntheticInput>();
}
