// The X test extension backend against the test run's X server: a window of this process that
// has the input focus and the pointer receives exactly the key and button events the adapter
// fakes, with the keysym each key is named by, the wheel's clicks, and the pointer where the
// adapter's moves put it.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/input/XTestSyntheticInput.h"
#include "tests/support/x11/KeyEventWindow.h"

namespace {

// Before X.h, which defines None and Button1 to Button3 as macros.
struct KeyCase {
  InputKey key;
  // A keysym for keys but the X button number, 1 to 3, for buttons, so that both compare directly
  // with Seen::what.
  unsigned long keysymOrButton;
};
constexpr KeyCase kKeys[] = {
    {InputKey::Space, XK_space},
    {InputKey::Enter, XK_Return},
    {InputKey::Tab, XK_Tab},
    {InputKey::Escape, XK_Escape},
    {InputKey::Backspace, XK_BackSpace},
    {InputKey::Up, XK_Up},
    {InputKey::Down, XK_Down},
    {InputKey::Left, XK_Left},
    {InputKey::Right, XK_Right},
    {InputKey::Home, XK_Home},
    {InputKey::End, XK_End},
    {InputKey::PageUp, XK_Page_Up},
    {InputKey::PageDown, XK_Page_Down},
    {InputKey::Delete, XK_Delete},
    {InputKey::Insert, XK_Insert},
    {InputKey::Menu, XK_Menu},
    {InputKey::F1, XK_F1},
    {InputKey::F2, XK_F2},
    {InputKey::F3, XK_F3},
    {InputKey::F4, XK_F4},
    {InputKey::F5, XK_F5},
    {InputKey::F6, XK_F6},
    {InputKey::F7, XK_F7},
    {InputKey::F8, XK_F8},
    {InputKey::F9, XK_F9},
    {InputKey::F10, XK_F10},
    {InputKey::F11, XK_F11},
    {InputKey::F12, XK_F12},
    {InputKey::A, XK_a},
    {InputKey::B, XK_b},
    {InputKey::C, XK_c},
    {InputKey::D, XK_d},
    {InputKey::E, XK_e},
    {InputKey::F, XK_f},
    {InputKey::G, XK_g},
    {InputKey::H, XK_h},
    {InputKey::I, XK_i},
    {InputKey::J, XK_j},
    {InputKey::K, XK_k},
    {InputKey::L, XK_l},
    {InputKey::M, XK_m},
    {InputKey::N, XK_n},
    {InputKey::O, XK_o},
    {InputKey::P, XK_p},
    {InputKey::Q, XK_q},
    {InputKey::R, XK_r},
    {InputKey::S, XK_s},
    {InputKey::T, XK_t},
    {InputKey::U, XK_u},
    {InputKey::V, XK_v},
    {InputKey::W, XK_w},
    {InputKey::X, XK_x},
    {InputKey::Y, XK_y},
    {InputKey::Z, XK_z},
    {InputKey::Digit0, XK_0},
    {InputKey::Digit1, XK_1},
    {InputKey::Digit2, XK_2},
    {InputKey::Digit3, XK_3},
    {InputKey::Digit4, XK_4},
    {InputKey::Digit5, XK_5},
    {InputKey::Digit6, XK_6},
    {InputKey::Digit7, XK_7},
    {InputKey::Digit8, XK_8},
    {InputKey::Digit9, XK_9},
    {InputKey::Button1, 1},
    {InputKey::Button2, 2},
    {InputKey::Button3, 3},
    {InputKey::Ctrl, XK_Control_L},
    {InputKey::Shift, XK_Shift_L},
    {InputKey::Alt, XK_Alt_L},
    {InputKey::Super, XK_Super_L},
};
constexpr InputKey kSpace = InputKey::Space;
// Named here because, once Xlib.h is included, the macro would turn InputKey::Button3 into
// InputKey::3, which does not compile.
constexpr InputKey kRightButton = InputKey::Button3;

}  // namespace

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// What a client sees of one faked event: press or release, and the keysym or button.
using Seen = KeyEventWindow::Seen;

class XTestInput : public testing::Test {
 protected:
  void SetUp() override {
    if (!m_focused.Ready()) GTEST_SKIP() << "no DISPLAY";
    m_display = m_focused.Display();
    m_window = m_focused.Window();
  }

  bool TakeUntil(const std::function<bool(const XEvent&)>& wanted) {
    return m_focused.TakeUntil(wanted);
  }

  // The next `count` key and button events of the window, or fewer when none comes for 5 s.
  std::vector<Seen> Next(std::size_t count) { return m_focused.Next(count); }

  // Where the pointer is on the screen, as the server has it now.
  std::pair<int, int> Pointer() {
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned buttons = 0;
    XQueryPointer(m_display, m_window, &root, &child, &x, &y, &windowX, &windowY, &buttons);
    return {x, y};
  }

  // Takes the window's events until a motion to `place` on the screen; false when none comes
  // for 5 s.
  bool MotionTo(std::pair<int, int> place) {
    return TakeUntil([&](const XEvent& event) {
      return event.type == MotionNotify &&
             std::pair(event.xmotion.x_root, event.xmotion.y_root) == place;
    });
  }

  KeyEventWindow m_focused;
  Display* m_display = nullptr;
  Window m_window = 0;
};

TEST_F(XTestInput, WindowWithFocusSeesEachKeyAndButtonPressedAndReleased) {
  XTestSyntheticInput input;
  std::string why;
  ASSERT_TRUE(input.Open(why)) << why;
  std::vector<Seen> expected;
  for (const KeyCase& c : kKeys) {
    EXPECT_TRUE(input.Send(c.key, true));
    EXPECT_TRUE(input.Send(c.key, false));
    expected.push_back({true, c.keysymOrButton});
    expected.push_back({false, c.keysymOrButton});
  }
  // All 64 table entries are sent before anything is read, so 128 events wait in order. A lost,
  // extra or swapped event among them shifts the sequence and fails the comparison.
  EXPECT_EQ(Next(expected.size()), expected);
}

// The holds overlap: space goes up while the button is still down, so a backend that released one
// key before pressing the next would give another order.
TEST_F(XTestInput, HeldSwitchesAreHeldKeysAndButtons) {
  XTestSyntheticInput input;
  std::string why;
  ASSERT_TRUE(input.Open(why)) << why;
  EXPECT_TRUE(input.Send(kSpace, true));
  EXPECT_TRUE(input.Send(kRightButton, true));
  EXPECT_TRUE(input.Send(kSpace, false));
  EXPECT_TRUE(input.Send(kRightButton, false));
  EXPECT_EQ(Next(4),
            (std::vector<Seen>{{true, XK_space}, {true, 3}, {false, XK_space}, {false, 3}}));
}

// Each move starts where the last one left the pointer (inside the window, away from the
// screen's edges).
TEST_F(XTestInput, PointerMovesByEachAmountFromWhereItIs) {
  XTestSyntheticInput input;
  std::string why;
  ASSERT_TRUE(input.Open(why)) << why;
  std::pair<int, int> place = Pointer();
  const std::pair<int, int> moves[] = {{30, -20}, {-45, 0}, {0, 12}, {1, 1}, {-3, -3}};
  for (const auto& [dx, dy] : moves) {
    SCOPED_TRACE(testing::Message() << dx << "," << dy);
    EXPECT_TRUE(input.MovePointer(dx, dy));
    place = {place.first + dx, place.second + dy};
    EXPECT_TRUE(MotionTo(place)) << "the window sees the pointer arrive";
    EXPECT_EQ(Pointer(), place);
  }
  EXPECT_TRUE(input.MovePointer(0, 0));
}

// Notches away from the user are clicks of button 4, towards of button 5, one click each; a
// key after them marks the end, so that a stray click would show.
TEST_F(XTestInput, WheelNotchesAreClicksOfButtonsFourAndFive) {
  XTestSyntheticInput input;
  std::string why;
  ASSERT_TRUE(input.Open(why)) << why;
  EXPECT_TRUE(input.Scroll(2));
  EXPECT_TRUE(input.Scroll(0));
  EXPECT_TRUE(input.Scroll(-1));
  EXPECT_TRUE(input.Send(kSpace, true));
  EXPECT_TRUE(input.Send(kSpace, false));
  EXPECT_EQ(Next(8), (std::vector<Seen>{{true, 4},
                                        {false, 4},
                                        {true, 4},
                                        {false, 4},
                                        {true, 5},
                                        {false, 5},
                                        {true, XK_space},
                                        {false, XK_space}}));
}

TEST(XTestInputOpen, WithoutDisplayItSaysSo) {
  XTestSyntheticInput input(":4095");  // a display no server has
  std::string why;
  EXPECT_FALSE(input.Open(why));
  EXPECT_EQ(why, "no X display to type on");
  EXPECT_FALSE(input.Send(kKeys[0].key, true)) << "nothing is sent before an Open";
  EXPECT_FALSE(input.MovePointer(1, 1));
  EXPECT_FALSE(input.Scroll(1));
}

}  // namespace
