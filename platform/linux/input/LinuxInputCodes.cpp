/*
 * Translates an InputKey into the numbers that the kernel and X11 use for it. The rows of kEntries
 * are rearranged at compile time into kCodes, an array indexed by the key's own value, and the
 * four public functions each read one field of the entry that Of returns. The tables are constant,
 * so the functions share no changing state and may be called in any order and from any thread.
 */
#include "platform/linux/input/LinuxInputCodes.h"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <array>
#include <cstddef>
#include <utility>

namespace {

// One row serves both backends. Enter holds KEY_ENTER, XK_Return and button 0; Button2 holds
// BTN_MIDDLE, keysym 0 and button 2.
struct Codes {
  std::uint16_t evdev;
  // Letters have the lower-case keysym, which stands for the key without Shift; a capital needs
  // InputKey::Shift sent as well.
  unsigned long keysym;
  // Numbered from 1, which leaves 0 free to mean "not a button"; IsMouseButton depends on that.
  unsigned button;
};

// Every key's codes; CodesByKey places them by key and stops the build when one is missing.
constexpr std::pair<InputKey, Codes> kEntries[] = {
    {InputKey::Space, {KEY_SPACE, XK_space, 0}},
    {InputKey::Enter, {KEY_ENTER, XK_Return, 0}},
    {InputKey::Tab, {KEY_TAB, XK_Tab, 0}},
    {InputKey::Escape, {KEY_ESC, XK_Escape, 0}},
    {InputKey::Backspace, {KEY_BACKSPACE, XK_BackSpace, 0}},
    {InputKey::Up, {KEY_UP, XK_Up, 0}},
    {InputKey::Down, {KEY_DOWN, XK_Down, 0}},
    {InputKey::Left, {KEY_LEFT, XK_Left, 0}},
    {InputKey::Right, {KEY_RIGHT, XK_Right, 0}},
    {InputKey::Home, {KEY_HOME, XK_Home, 0}},
    {InputKey::End, {KEY_END, XK_End, 0}},
    {InputKey::PageUp, {KEY_PAGEUP, XK_Page_Up, 0}},
    {InputKey::PageDown, {KEY_PAGEDOWN, XK_Page_Down, 0}},
    {InputKey::Delete, {KEY_DELETE, XK_Delete, 0}},
    {InputKey::Insert, {KEY_INSERT, XK_Insert, 0}},
    {InputKey::Menu, {KEY_COMPOSE, XK_Menu, 0}},
    {InputKey::F1, {KEY_F1, XK_F1, 0}},
    {InputKey::F2, {KEY_F2, XK_F2, 0}},
    {InputKey::F3, {KEY_F3, XK_F3, 0}},
    {InputKey::F4, {KEY_F4, XK_F4, 0}},
    {InputKey::F5, {KEY_F5, XK_F5, 0}},
    {InputKey::F6, {KEY_F6, XK_F6, 0}},
    {InputKey::F7, {KEY_F7, XK_F7, 0}},
    {InputKey::F8, {KEY_F8, XK_F8, 0}},
    {InputKey::F9, {KEY_F9, XK_F9, 0}},
    {InputKey::F10, {KEY_F10, XK_F10, 0}},
    {InputKey::F11, {KEY_F11, XK_F11, 0}},
    {InputKey::F12, {KEY_F12, XK_F12, 0}},
    {InputKey::A, {KEY_A, XK_a, 0}},
    {InputKey::B, {KEY_B, XK_b, 0}},
    {InputKey::C, {KEY_C, XK_c, 0}},
    {InputKey::D, {KEY_D, XK_d, 0}},
    {InputKey::E, {KEY_E, XK_e, 0}},
    {InputKey::F, {KEY_F, XK_f, 0}},
    {InputKey::G, {KEY_G, XK_g, 0}},
    {InputKey::H, {KEY_H, XK_h, 0}},
    {InputKey::I, {KEY_I, XK_i, 0}},
    {InputKey::J, {KEY_J, XK_j, 0}},
    {InputKey::K, {KEY_K, XK_k, 0}},
    {InputKey::L, {KEY_L, XK_l, 0}},
    {InputKey::M, {KEY_M, XK_m, 0}},
    {InputKey::N, {KEY_N, XK_n, 0}},
    {InputKey::O, {KEY_O, XK_o, 0}},
    {InputKey::P, {KEY_P, XK_p, 0}},
    {InputKey::Q, {KEY_Q, XK_q, 0}},
    {InputKey::R, {KEY_R, XK_r, 0}},
    {InputKey::S, {KEY_S, XK_s, 0}},
    {InputKey::T, {KEY_T, XK_t, 0}},
    {InputKey::U, {KEY_U, XK_u, 0}},
    {InputKey::V, {KEY_V, XK_v, 0}},
    {InputKey::W, {KEY_W, XK_w, 0}},
    {InputKey::X, {KEY_X, XK_x, 0}},
    {InputKey::Y, {KEY_Y, XK_y, 0}},
    {InputKey::Z, {KEY_Z, XK_z, 0}},
    {InputKey::Digit0, {KEY_0, XK_0, 0}},
    {InputKey::Digit1, {KEY_1, XK_1, 0}},
    {InputKey::Digit2, {KEY_2, XK_2, 0}},
    {InputKey::Digit3, {KEY_3, XK_3, 0}},
    {InputKey::Digit4, {KEY_4, XK_4, 0}},
    {InputKey::Digit5, {KEY_5, XK_5, 0}},
    {InputKey::Digit6, {KEY_6, XK_6, 0}},
    {InputKey::Digit7, {KEY_7, XK_7, 0}},
    {InputKey::Digit8, {KEY_8, XK_8, 0}},
    {InputKey::Digit9, {KEY_9, XK_9, 0}},
    {InputKey::Button1, {BTN_LEFT, 0, 1}},
    {InputKey::Button2, {BTN_MIDDLE, 0, 2}},
    {InputKey::Button3, {BTN_RIGHT, 0, 3}},
    {InputKey::Ctrl, {KEY_LEFTCTRL, XK_Control_L, 0}},
    {InputKey::Shift, {KEY_LEFTSHIFT, XK_Shift_L, 0}},
    {InputKey::Alt, {KEY_LEFTALT, XK_Alt_L, 0}},
    {InputKey::Super, {KEY_LEFTMETA, XK_Super_L, 0}},
};
// Being constexpr, the array is built by the compiler, so the rows above may stand in any order
// without cost at run time.
constexpr std::array<Codes, kInputKeyCount> kCodes = CodesByKey(kEntries);

// A value beyond the table gets slot 0 rather than a read past the array. A negative value turns
// into a huge index in the cast and ends there too.
const Codes& Of(InputKey key) {
  const auto index = static_cast<std::size_t>(key);
  return index < kCodes.size() ? kCodes[index] : kCodes[0];
}

}  // namespace

std::uint16_t EvdevCode(InputKey key) { return Of(key).evdev; }

// Decided by the button column alone, so a new row with a non-zero button number is treated as a
// mouse button without a change here.
bool IsMouseButton(InputKey key) { return Of(key).button != 0; }

unsigned long X11Keysym(InputKey key) { return Of(key).keysym; }

unsigned X11Button(InputKey key) { return Of(key).button; }
