#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

// The one list of the keys and mouse buttons that switches can be mapped to: each line is the
// key's identifier and the name the command line and the settings file use for it. The enum,
// the names, the count and the printed list of names are made from it; each backend gives its
// codes in a table made by CodesByKey, which does not compile unless every key has a code.
// Adding a key is one line here and one in each backend's table.
#define KSW_INPUT_KEYS(KEY)   \
  KEY(Space, "space")         \
  KEY(Enter, "enter")         \
  KEY(Tab, "tab")             \
  KEY(Escape, "escape")       \
  KEY(Backspace, "backspace") \
  KEY(Up, "up")               \
  KEY(Down, "down")           \
  KEY(Left, "left")           \
  KEY(Right, "right")         \
  KEY(Home, "home")           \
  KEY(End, "end")             \
  KEY(PageUp, "pageup")       \
  KEY(PageDown, "pagedown")   \
  KEY(Delete, "delete")       \
  KEY(Insert, "insert")       \
  KEY(Menu, "menu")           \
  KEY(F1, "f1")               \
  KEY(F2, "f2")               \
  KEY(F3, "f3")               \
  KEY(F4, "f4")               \
  KEY(F5, "f5")               \
  KEY(F6, "f6")               \
  KEY(F7, "f7")               \
  KEY(F8, "f8")               \
  KEY(F9, "f9")               \
  KEY(F10, "f10")             \
  KEY(F11, "f11")             \
  KEY(F12, "f12")             \
  KEY(A, "a")                 \
  KEY(B, "b")                 \
  KEY(C, "c")                 \
  KEY(D, "d")                 \
  KEY(E, "e")                 \
  KEY(F, "f")                 \
  KEY(G, "g")                 \
  KEY(H, "h")                 \
  KEY(I, "i")                 \
  KEY(J, "j")                 \
  KEY(K, "k")                 \
  KEY(L, "l")                 \
  KEY(M, "m")                 \
  KEY(N, "n")                 \
  KEY(O, "o")                 \
  KEY(P, "p")                 \
  KEY(Q, "q")                 \
  KEY(R, "r")                 \
  KEY(S, "s")                 \
  KEY(T, "t")                 \
  KEY(U, "u")                 \
  KEY(V, "v")                 \
  KEY(W, "w")                 \
  KEY(X, "x")                 \
  KEY(Y, "y")                 \
  KEY(Z, "z")                 \
  KEY(Digit0, "0")            \
  KEY(Digit1, "1")            \
  KEY(Digit2, "2")            \
  KEY(Digit3, "3")            \
  KEY(Digit4, "4")            \
  KEY(Digit5, "5")            \
  KEY(Digit6, "6")            \
  KEY(Digit7, "7")            \
  KEY(Digit8, "8")            \
  KEY(Digit9, "9")            \
  KEY(Button1, "button1")     \
  KEY(Button2, "button2")     \
  KEY(Button3, "button3")

// The modifiers, which go down before a key of a combination ("ctrl+c") and up after it. Their
// names are the combination's words, never a key of their own.
#define KSW_MODIFIER_KEYS(KEY) \
  KEY(Ctrl, "ctrl")            \
  KEY(Shift, "shift")          \
  KEY(Alt, "alt")              \
  KEY(Super, "super")

// None is no key (a switch that types nothing); the keys follow their list's order, the
// modifiers come after them.
enum class InputKey : std::uint8_t {
  None,
#define KSW_INPUT_KEY_ID(id, name) id,
  KSW_INPUT_KEYS(KSW_INPUT_KEY_ID) KSW_MODIFIER_KEYS(KSW_INPUT_KEY_ID)
#undef KSW_INPUT_KEY_ID
};

#define KSW_INPUT_KEY_ONE(id, name) +1
// The number of InputKey values, None and the modifiers included: the size of a table indexed
// by the key.
inline constexpr std::size_t kInputKeyCount =
    1 KSW_INPUT_KEYS(KSW_INPUT_KEY_ONE) KSW_MODIFIER_KEYS(KSW_INPUT_KEY_ONE);
// The first modifier: the keys a switch can be given by name lie below it.
inline constexpr std::size_t kFirstModifierIndex = 1 KSW_INPUT_KEYS(KSW_INPUT_KEY_ONE);
#undef KSW_INPUT_KEY_ONE

// Every key, button and modifier, None excluded, in the enum's order: what a backend declares.
inline constexpr InputKey kFirstInputKey = static_cast<InputKey>(1);
inline constexpr InputKey kLastInputKey = static_cast<InputKey>(kInputKeyCount - 1);

constexpr bool IsModifier(InputKey key) {
  return static_cast<std::size_t>(key) >= kFirstModifierIndex;
}

// The names, indexed by the key; None's is empty.
inline constexpr std::array<std::string_view, kInputKeyCount> kInputKeyNames = {
    "",
#define KSW_INPUT_KEY_NAME(id, name) name,
    KSW_INPUT_KEYS(KSW_INPUT_KEY_NAME) KSW_MODIFIER_KEYS(KSW_INPUT_KEY_NAME)
#undef KSW_INPUT_KEY_NAME
};

constexpr std::size_t IndexOf(InputKey key) { return static_cast<std::size_t>(key); }

// A backend's table of codes indexed by the key, from entries in any order. Used in a constexpr
// initializer, a key without an entry, a key given twice or an entry for None stops the build.
template <typename Code, std::size_t N>
consteval std::array<Code, kInputKeyCount> CodesByKey(
    const std::pair<InputKey, Code> (&entries)[N]) {
  std::array<Code, kInputKeyCount> table{};
  std::array<bool, kInputKeyCount> given{};
  for (const auto& [key, code] : entries) {
    const std::size_t index = IndexOf(key);
    if (index == 0 || index >= kInputKeyCount || given[index]) {
      throw "an entry for None, for no key, or a key given twice";
    }
    given[index] = true;
    table[index] = code;
  }
  for (std::size_t index = 1; index < kInputKeyCount; ++index) {
    if (!given[index]) throw "a key without a code";
  }
  return table;
}
