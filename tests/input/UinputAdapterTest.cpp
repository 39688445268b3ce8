// The uinput backend in this process against an emulated /dev/uinput that behaves like the
// kernel's: the device it sets up, the events it delivers, what it says when the node is
// missing or closed, and the fallback order of the Linux program's backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "platform/linux/input/LinuxSyntheticInput.h"
#include "platform/linux/input/UinputSyntheticInput.h"
#include "platform/linux/system/TextConvert.h"
#include "tests/support/PermissionOverride.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedUinput.h"

namespace {

constexpr UinputEvent kSync{EV_SYN, SYN_REPORT, 0};

UinputEvent Key(std::uint16_t code, bool down) { return {EV_KEY, code, down ? 1 : 0}; }
UinputEvent Rel(std::uint16_t axis, std::int32_t value) { return {EV_REL, axis, value}; }

class Uinput : public testing::Test {
 protected:
  // Declared first so that it outlives the emulation and the adapters.
  UsbTestbed m_testbed;
};

// Every name of the command line and the event the kernel knows it by.
struct KeyCase {
  InputKey key;
  std::uint16_t code;
};
constexpr KeyCase kKeys[] = {
    {InputKey::Space, KEY_SPACE},
    {InputKey::Enter, KEY_ENTER},
    {InputKey::Tab, KEY_TAB},
    {InputKey::Escape, KEY_ESC},
    {InputKey::Backspace, KEY_BACKSPACE},
    {InputKey::Up, KEY_UP},
    {InputKey::Down, KEY_DOWN},
    {InputKey::Left, KEY_LEFT},
    {InputKey::Right, KEY_RIGHT},
    {InputKey::Home, KEY_HOME},
    {InputKey::End, KEY_END},
    {InputKey::PageUp, KEY_PAGEUP},
    {InputKey::PageDown, KEY_PAGEDOWN},
    {InputKey::Delete, KEY_DELETE},
    {InputKey::Insert, KEY_INSERT},
    {InputKey::Menu, KEY_COMPOSE},
    {InputKey::F1, KEY_F1},
    {InputKey::F2, KEY_F2},
    {InputKey::F3, KEY_F3},
    {InputKey::F4, KEY_F4},
    {InputKey::F5, KEY_F5},
    {InputKey::F6, KEY_F6},
    {InputKey::F7, KEY_F7},
    {InputKey::F8, KEY_F8},
    {InputKey::F9, KEY_F9},
    {InputKey::F10, KEY_F10},
    {InputKey::F11, KEY_F11},
    {InputKey::F12, KEY_F12},
    {InputKey::A, KEY_A},
    {InputKey::B, KEY_B},
    {InputKey::C, KEY_C},
    {InputKey::D, KEY_D},
    {InputKey::E, KEY_E},
    {InputKey::F, KEY_F},
    {InputKey::G, KEY_G},
    {InputKey::H, KEY_H},
    {InputKey::I, KEY_I},
    {InputKey::J, KEY_J},
    {InputKey::K, KEY_K},
    {InputKey::L, KEY_L},
    {InputKey::M, KEY_M},
    {InputKey::N, KEY_N},
    {InputKey::O, KEY_O},
    {InputKey::P, KEY_P},
    {InputKey::Q, KEY_Q},
    {InputKey::R, KEY_R},
    {InputKey::S, KEY_S},
    {InputKey::T, KEY_T},
    {InputKey::U, KEY_U},
    {InputKey::V, KEY_V},
    {InputKey::W, KEY_W},
    {InputKey::X, KEY_X},
    {InputKey::Y, KEY_Y},
    {InputKey::Z, KEY_Z},
    {InputKey::Digit0, KEY_0},
    {InputKey::Digit1, KEY_1},
    {InputKey::Digit2, KEY_2},
    {InputKey::Digit3, KEY_3},
    {InputKey::Digit4, KEY_4},
    {InputKey::Digit5, KEY_5},
    {InputKey::Digit6, KEY_6},
    {InputKey::Digit7, KEY_7},
    {InputKey::Digit8, KEY_8},
    {InputKey::Digit9, KEY_9},
    {InputKey::Button1, BTN_LEFT},
    {InputKey::Button2, BTN_MIDDLE},
    {InputKey::Button3, BTN_RIGHT},
    {InputKey::Ctrl, KEY_LEFTCTRL},
    {InputKey::Shift, KEY_LEFTSHIFT},
    {InputKey::Alt, KEY_LEFTALT},
    {InputKey::Super, KEY_LEFTMETA},
};

TEST_F(Uinput, CreatesOneNamedDeviceWithEveryKeyButtonsAndAxes) {
  EmulatedUinput uinput(m_testbed);
  auto input = std::make_unique<UinputSyntheticInput>("Switch box", "x --setup --keys");
  std::string why;
  ASSERT_TRUE(input->Open(why)) << why;
  EXPECT_TRUE(input->Open(why)) << "a second Open keeps the device";
  EXPECT_EQ(uinput.DescriptorsOpenHere(), 1);

  const std::vector<EmulatedUinput::Device> devices = uinput.Devices();
  ASSERT_EQ(devices.size(), 1u);
  const EmulatedUinput::Device& device = devices[0];
  EXPECT_EQ(device.name, "Switch box");
  EXPECT_EQ(device.bustype, BUS_VIRTUAL);
  EXPECT_EQ(device.eventTypes, (std::set<unsigned>{EV_SYN, EV_KEY, EV_REL}));
  // The pointer and the wheel; the axes also make the desktop take the device for a mouse, so
  // that clicks count.
  EXPECT_EQ(device.relativeAxes, (std::set<unsigned>{REL_X, REL_Y, REL_WHEEL}));
  std::set<unsigned> keys;
  for (const KeyCase& c : kKeys) keys.insert(c.code);
  EXPECT_EQ(device.keys, keys);
  EXPECT_FALSE(device.destroyed);

  input.reset();
  EXPECT_TRUE(uinput.Devices()[0].destroyed);
  EXPECT_EQ(uinput.DescriptorsOpenHere(), 0) << "the node is closed";
}

TEST_F(Uinput, EachKeyIsPressedAndReleasedAsItsOwnEvent) {
  EmulatedUinput uinput(m_testbed);
  UinputSyntheticInput input("Switch box", "x --setup --keys");
  std::string why;
  ASSERT_TRUE(input.Open(why)) << why;
  std::vector<UinputEvent> expected;
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.code);
    EXPECT_TRUE(input.Send(c.key, true));
    EXPECT_TRUE(input.Send(c.key, false));
    expected.insert(expected.end(), {Key(c.code, true), kSync, Key(c.code, false), kSync});
  }
  EXPECT_EQ(uinput.EventsOfOnlyDevice(), expected);
}

TEST_F(Uinput, HeldKeysStayDownUntilReleasedOrTheDeviceGoes) {
  EmulatedUinput uinput(m_testbed);
  auto input = std::make_unique<UinputSyntheticInput>("Switch box", "x --setup --keys");
  std::string why;
  ASSERT_TRUE(input->Open(why)) << why;
  // Two switches held together, one let go; then a press of one already down, which the
  // kernel does not pass on again.
  EXPECT_TRUE(input->Send(InputKey::Space, true));
  EXPECT_TRUE(input->Send(InputKey::Button1, true));
  EXPECT_TRUE(input->Send(InputKey::Space, false));
  EXPECT_TRUE(input->Send(InputKey::Button1, true));
  EXPECT_EQ(uinput.EventsOfOnlyDevice(),
            (std::vector<UinputEvent>{Key(KEY_SPACE, true), kSync, Key(BTN_LEFT, true), kSync,
                                      Key(KEY_SPACE, false), kSync}));
  // The button still down when the program goes is released by the kernel with the device.
  input.reset();
  EXPECT_EQ(uinput.EventsOfOnlyDevice(),
            (std::vector<UinputEvent>{Key(KEY_SPACE, true), kSync, Key(BTN_LEFT, true), kSync,
                                      Key(KEY_SPACE, false), kSync, Key(BTN_LEFT, false), kSync}));
}

// Each move or wheel turn is one frame with only the axes it changes, and comes in order
// with the keys (a drag: the button goes down, the pointer moves, the button comes up).
TEST_F(Uinput, PointerMovesAndWheelNotchesAreFramesInOrder) {
  EmulatedUinput uinput(m_testbed);
  UinputSyntheticInput input("Switch box", "x --setup --keys");
  EXPECT_FALSE(input.MovePointer(1, 1)) << "nothing is sent before an Open";
  EXPECT_FALSE(input.Scroll(1));
  std::string why;
  ASSERT_TRUE(input.Open(why)) << why;

  EXPECT_TRUE(input.MovePointer(5, 0));
  EXPECT_TRUE(input.MovePointer(0, -3));
  EXPECT_TRUE(input.MovePointer(-7, 9));
  EXPECT_TRUE(input.MovePointer(0, 0));
  EXPECT_TRUE(input.Scroll(1));
  EXPECT_TRUE(input.Scroll(-2));
  EXPECT_TRUE(input.Scroll(0));
  EXPECT_TRUE(input.Send(InputKey::Button1, true));
  EXPECT_TRUE(input.MovePointer(4, 4));
  EXPECT_TRUE(input.Send(InputKey::Button1, false));
  EXPECT_EQ(uinput.EventsOfOnlyDevice(),
            (std::vector<UinputEvent>{Rel(REL_X, 5), kSync,                  //
                                      Rel(REL_Y, -3), kSync,                 //
                                      Rel(REL_X, -7), Rel(REL_Y, 9), kSync,  //
                                      Rel(REL_WHEEL, 1), kSync,              // away from the user
                                      Rel(REL_WHEEL, -2), kSync,             //
                                      Key(BTN_LEFT, true), kSync,            //
                                      Rel(REL_X, 4), Rel(REL_Y, 4), kSync,   //
                                      Key(BTN_LEFT, false), kSync}));
}

TEST_F(Uinput, ProductDeviceIsNamedAfterTheProductWithinTheKernelsLimit) {
  EmulatedUinput uinput(m_testbed);
  for (ProductVariant variant : {ProductVariant::Korvelanix, ProductVariant::Dravmino}) {
    const std::string full = Utf16ToUtf8(ProfileOf(variant).displayName);
    SCOPED_TRACE(full);
    auto input = MakeSyntheticInput(variant);
    std::string why;
    ASSERT_TRUE(input->Open(why)) << why;
    const std::string name = uinput.Devices().back().name;
    EXPECT_LE(name.size(), static_cast<std::size_t>(UINPUT_MAX_NAME_SIZE - 1));
    EXPECT_EQ(full.compare(0, name.size(), name), 0) << "a prefix of the display name";
    // Cut at a character boundary: nothing of the name is lost in a round trip.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(name)), name);
    EXPECT_GT(name.size() + 3, std::min<std::size_t>(full.size(), UINPUT_MAX_NAME_SIZE - 1))
        << "no more than one character is cut beyond the limit";
  }
}

TEST(UinputNameCut, KeepsWholeCharactersOnly) {
  struct Case {
    std::string name;
    std::size_t max;
    std::string cut;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xE3\x81\x82"
       "b",
       3, "a"},  // a three-byte character does not fit whole
      {"a\xE3\x81\x82"
       "b",
       4, "a\xE3\x81\x82"},
      {"\xF0\x9F\x98\x80", 3, ""},  // nor a four-byte one
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUtf8(c.name, c.max), c.cut) << c.name << " to " << c.max;
  }
}

// What the user is told when the node cannot be had, and that a later Open succeeds once it
// can.
TEST_F(Uinput, ClosedNodeNamesTheSetUpCommandAndOpensOnceGranted) {
  EmulatedUinput uinput(m_testbed, {.nodeMode = 0});
  UinputSyntheticInput input("Switch box", "korvelanix --setup --keys");
  WithoutPermissionOverride([&] {
    std::string why;
    EXPECT_FALSE(input.Open(why));
    EXPECT_EQ(why,
              "/dev/uinput is closed to this user (run 'sudo korvelanix --setup --keys' once)");
    EXPECT_TRUE(uinput.Devices().empty());

    uinput.SetNodeMode(0660);  // as the rule written by the set-up does, with the user's ACL
    uinput.SetNodeMode(0666);
    why.clear();
    EXPECT_TRUE(input.Open(why)) << why;
  });
  EXPECT_EQ(uinput.Devices().size(), 1u);
}

TEST_F(Uinput, MissingNodeSaysToLoadTheModule) {
  // A node no machine has: the testbed passes paths it lacks through to the real /dev.
  UinputSyntheticInput input("Switch box", "x", "/dev/ksw-test-no-such-uinput");
  std::string why;
  EXPECT_FALSE(input.Open(why));
  EXPECT_EQ(why,
            "/dev/ksw-test-no-such-uinput is missing (load the kernel's uinput module: 'sudo "
            "modprobe uinput')");
}

TEST_F(Uinput, KernelWithoutDeviceSetUpIsRefusedAndTheNodeClosed) {
  EmulatedUinput uinput(m_testbed, {.version = 4});
  UinputSyntheticInput input("Switch box", "x");
  std::string why;
  EXPECT_FALSE(input.Open(why));
  EXPECT_EQ(why, "/dev/uinput refused the virtual device (version: Operation not supported)");
  EXPECT_TRUE(uinput.Devices().empty());
  EXPECT_EQ(uinput.DescriptorsOpenHere(), 0) << "the node is closed";
}

// The emulation refuses what the kernel refuses, so that an adapter that relied on more would
// fail here as it would on a real system.
TEST_F(Uinput, EmulationRefusesWhatTheKernelRefuses) {
  EmulatedUinput uinput(m_testbed);
  const int fd = open(EmulatedUinput::kNode, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const auto fails = [&](int result) { return result < 0 ? errno : 0; };
  const input_event press[2] = {{{}, EV_KEY, KEY_A, 1}, {{}, EV_SYN, SYN_REPORT, 0}};
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;

  EXPECT_EQ(fails(ioctl(fd, UI_SET_EVBIT, EV_MAX + 1)), EINVAL);
  EXPECT_EQ(fails(ioctl(fd, UI_SET_KEYBIT, KEY_MAX + 1)), EINVAL);
  EXPECT_EQ(fails(ioctl(fd, UI_SET_RELBIT, REL_MAX + 1)), EINVAL);
  EXPECT_EQ(fails(ioctl(fd, UI_DEV_CREATE)), EINVAL) << "created before it was set up";
  EXPECT_EQ(fails(static_cast<int>(write(fd, press, sizeof press))), EINVAL)
      << "events before the creation";
  EXPECT_EQ(fails(ioctl(fd, UI_DEV_SETUP, &setup)), EINVAL) << "no name";
  EXPECT_EQ(fails(ioctl(fd, 0x5500 | 0x7F)), EINVAL) << "an unknown request";

  EXPECT_EQ(fails(ioctl(fd, UI_SET_EVBIT, EV_KEY)), 0);
  EXPECT_EQ(fails(ioctl(fd, UI_SET_KEYBIT, KEY_A)), 0);
  std::memset(setup.name, 'n', sizeof setup.name);  // no end: the kernel keeps 80 bytes
  EXPECT_EQ(fails(ioctl(fd, UI_DEV_SETUP, &setup)), 0);
  EXPECT_EQ(fails(ioctl(fd, UI_DEV_CREATE)), 0);
  EXPECT_EQ(fails(ioctl(fd, UI_DEV_CREATE)), EINVAL) << "created twice";
  EXPECT_EQ(fails(ioctl(fd, UI_SET_KEYBIT, KEY_B)), EINVAL) << "a key after the creation";
  EXPECT_EQ(fails(ioctl(fd, UI_DEV_SETUP, &setup)), EINVAL) << "a set-up after the creation";

  EXPECT_EQ(fails(static_cast<int>(write(fd, press, sizeof(input_event) - 1))), EINVAL)
      << "less than one event";
  // One whole event and a part: the whole one is taken, the part is not.
  EXPECT_EQ(write(fd, press, sizeof(input_event) + 4), static_cast<ssize_t>(sizeof(input_event)));
  EXPECT_EQ(write(fd, &press[1], sizeof(input_event)), static_cast<ssize_t>(sizeof(input_event)));
  // A key never declared is not delivered.
  const input_event undeclared[2] = {{{}, EV_KEY, KEY_B, 1}, {{}, EV_SYN, SYN_REPORT, 0}};
  EXPECT_EQ(write(fd, undeclared, sizeof undeclared), static_cast<ssize_t>(sizeof undeclared));

  EXPECT_EQ(fails(ioctl(fd, UI_DEV_DESTROY)), 0);
  EXPECT_EQ(fails(static_cast<int>(write(fd, press, sizeof press))), EINVAL)
      << "events after the destruction";
  close(fd);

  const std::vector<EmulatedUinput::Device> devices = uinput.Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, std::string(UINPUT_MAX_NAME_SIZE, 'n'));
  EXPECT_EQ(devices[0].events,
            (std::vector<UinputEvent>{Key(KEY_A, true), kSync, Key(KEY_A, false), kSync}));
  EXPECT_TRUE(devices[0].destroyed);
}

// The Linux program's backend: the preferred one when it opens, the other when not, and one
// line for both when neither does.
class FakeBackend : public SyntheticInput {
 public:
  FakeBackend(bool opens, std::string why, std::vector<std::string>& log, std::string name)
      : m_opens(opens), m_why(std::move(why)), m_log(log), m_name(std::move(name)) {}
  bool Open(std::string& whyNot) override {
    m_log.push_back(m_name + " open");
    if (!m_opens) whyNot = m_why;
    return m_opens;
  }
  bool MovePointer(int dx, int dy) override {
    m_log.push_back(m_name + " move " + std::to_string(dx) + "," + std::to_string(dy));
    return true;
  }
  bool Scroll(int steps) override {
    m_log.push_back(m_name + " scroll " + std::to_string(steps));
    return true;
  }
  bool Send(InputKey, bool down) override {
    m_log.push_back(m_name + (down ? " down" : " up"));
    return true;
  }

 private:
  bool m_opens;
  std::string m_why;
  std::vector<std::string>& m_log;
  std::string m_name;
};

TEST(FallbackInput, TakesTheFirstBackendThatOpensAndKeepsIt) {
  struct Case {
    bool preferredOpens;
    bool fallbackOpens;
    std::vector<std::string> log;  // of Open, Open again, and one press
    std::string why;
  };
  const Case cases[] = {
      {true, true, {"uinput open", "uinput down"}, ""},
      {false, true, {"uinput open", "xtest open", "xtest down"}, ""},
      {false,
       false,
       {"uinput open", "xtest open", "uinput open", "xtest open"},
       "Switches cannot act as keys: no uinput; and no X."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    auto input = MakeFallbackInput(
        std::make_unique<FakeBackend>(c.preferredOpens, "no uinput", log, "uinput"),
        std::make_unique<FakeBackend>(c.fallbackOpens, "no X", log, "xtest"));
    std::string why;
    const bool opened = input->Open(why);
    EXPECT_EQ(opened, c.preferredOpens || c.fallbackOpens);
    EXPECT_EQ(input->Open(why), opened) << "asked again";
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(input->Send(InputKey::Space, true), opened);
    EXPECT_EQ(log, c.log);
  }
}

TEST(FallbackInput, PassesPointerAndWheelToTheBackendThatOpened) {
  for (bool preferredOpens : {true, false}) {
    std::vector<std::string> log;
    auto input = MakeFallbackInput(std::make_unique<FakeBackend>(preferredOpens, "", log, "uinput"),
                                   std::make_unique<FakeBackend>(true, "", log, "xtest"));
    EXPECT_FALSE(input->MovePointer(1, 2)) << "nothing opened yet";
    EXPECT_FALSE(input->Scroll(1));
    std::string why;
    ASSERT_TRUE(input->Open(why));
    log.clear();
    EXPECT_TRUE(input->MovePointer(-3, 4));
    EXPECT_TRUE(input->Scroll(-1));
    const std::string name = preferredOpens ? "uinput" : "xtest";
    EXPECT_EQ(log, (std::vector<std::string>{name + " move -3,4", name + " scroll -1"}));
  }
}

TEST_F(Uinput, WithoutNodeOrDisplayTheProgramSaysHowToEnableKeys) {
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  EmulatedUinput uinput(m_testbed, {.nodeMode = 0});
  auto input = MakeSyntheticInput(ProductVariant::Dravmino);
  WithoutPermissionOverride([&] {
    std::string why;
    EXPECT_FALSE(input->Open(why));
    EXPECT_EQ(why,
              "Switches cannot act as keys: /dev/uinput is closed to this user (run 'sudo "
              "dravmino --setup --keys' once); and no X display to type on.");
  });
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
