// The Linux program's user interface end to end: the real program under the test's X server,
// a real XEmbed tray host (trayer), input through XTEST (xdotool), screenshots from the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"

using namespace std::chrono_literals;

namespace {

struct ProductCase {
  const char* program;
  const char* displayName;   // the status window's title and the exit box's caption
  const char* aboutCaption;  // the About box's caption
  int menuItems;
  const char* blockName;  // the shared block's file in the runtime folder
};

// Test parameters print as the program, not as raw bytes.
void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.program; }

const ProductCase kKorvelanix = {"korvelanix.exe", "ポルカリンクスUSB ユーティリティ",
                                 "バージョン情報 - ポルカリンクスUSB ユーティリティ", 3,
                                 "KORVELANIX-SHARED-MEMORY"};
const ProductCase kDravmino = {
    "dravmino.exe", "ルミストライダ用スイッチコネクタUSB コントロールユーティリティ",
    "バージョン情報 - ルミストライダ用スイッチコネクタ USB", 4, "DRAVEMINO-SHARED-MEMORY"};

class ProgramUi : public ::testing::TestWithParam<ProductCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(m_x.Connected()) << "no X display in DISPLAY"; }

  void StartProgram() {
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/" + GetParam().program};
    options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}};
    // The XEmbed tray: no session bus, so no StatusNotifierItem host is looked for.
    options.unsetEnv = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    m_program = std::make_unique<ChildProcess>(options);
  }

  void StartProgramDocked() {
    StartProgram();
    ASSERT_TRUE(m_x.PlacedTrayIconOf(m_program->Pid(), m_tray, 10s).has_value())
        << m_program->Output();
  }

  WindowInfo Icon() { return m_x.TrayIconOf(m_program->Pid()).value_or(WindowInfo{}); }
  int IconX() {
    const WindowInfo i = Icon();
    return i.x + i.width / 2;
  }
  int IconY() {
    const WindowInfo i = Icon();
    return i.y + i.height / 2;
  }

  std::optional<WindowInfo> MappedNamed(const std::string& name) {
    for (const WindowInfo& w : m_x.MappedTopLevelsOf(m_program->Pid())) {
      if (w.name == name) return w;
    }
    return std::nullopt;
  }
  std::optional<WindowInfo> WaitMappedNamed(const std::string& name) {
    std::optional<WindowInfo> found;
    WaitUntil([&] { return (found = MappedNamed(name)).has_value(); }, 5s);
    return found;
  }
  bool WaitUnmapped(const std::string& name) {
    return WaitUntil([&] { return !MappedNamed(name).has_value(); }, 5s);
  }
  // The program has handled the input given so far and what it set off (through its icon's
  // window, which stays while it runs). Checks that something did not happen come after it.
  ::testing::AssertionResult Handled() {
    if (m_x.RoundTrip(Icon().id)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the program did not answer (it hangs or has left its event loop)\n"
           << m_program->Output();
  }
  ::testing::AssertionResult StaysUnmapped(const std::string& name) {
    if (::testing::AssertionResult handled = Handled(); !handled) return handled;
    if (MappedNamed(name)) return ::testing::AssertionFailure() << "\"" << name << "\" came up";
    return ::testing::AssertionSuccess();
  }

  std::optional<WindowInfo> StatusWindow() { return MappedNamed(GetParam().displayName); }

  // Presses the right button over the icon; the menu must be up while it is still down.
  // (The menu is the window that comes up: an untitled window is named after the application,
  // which is the product's display name, like the status window.)
  std::optional<WindowInfo> OpenMenu() {
    std::vector<XWindowId> before;
    for (const WindowInfo& w : m_x.MappedTopLevelsOf(m_program->Pid())) before.push_back(w.id);
    X11Driver::Xdo(
        {"mousemove", std::to_string(IconX()), std::to_string(IconY()), "mousedown", "3"});
    std::optional<WindowInfo> menu;
    WaitUntil(
        [&] {
          for (const WindowInfo& w : m_x.MappedTopLevelsOf(m_program->Pid())) {
            if (std::find(before.begin(), before.end(), w.id) == before.end()) menu = w;
          }
          return menu.has_value();
        },
        5s);
    X11Driver::Xdo({"mouseup", "3"});
    return menu;
  }

  // Opens the menu and clicks its item `index` (0 = first).
  void ChooseMenuItem(int index) {
    const std::optional<WindowInfo> menu = OpenMenu();
    ASSERT_TRUE(menu.has_value()) << "no menu on the right button";
    const int items = GetParam().menuItems;
    X11Driver::Click(menu->x + menu->width / 3,
                     menu->y + menu->height * (2 * index + 1) / (2 * items), 1);
  }
  void ChooseExit() { ChooseMenuItem(GetParam().menuItems - 1); }

  X11Driver m_x;
  TrayHost m_tray;
  TempDir m_runtime;
  std::unique_ptr<ChildProcess> m_program;
};

TEST_P(ProgramUi, StartsWithOnlyTheNotConnectedIconDockedAndNoWindowMapped) {
  StartProgramDocked();
  EXPECT_TRUE(m_x.MappedTopLevelsOf(m_program->Pid()).empty());
  EXPECT_TRUE(m_program->Running());
}

TEST_P(ProgramUi, DoubleClickBringsTheWindowUpAtTopLeftAndReturnOrEscapeHideIt) {
  StartProgramDocked();
  // A single click does nothing.
  X11Driver::Click(IconX(), IconY(), 1);
  EXPECT_TRUE(StaysUnmapped(GetParam().displayName));

  // Brought up, it takes the input focus (on its OK button) once mapped: keys reach it.
  auto bringUp = [&] {
    X11Driver::DoubleClick(IconX(), IconY());
    const std::optional<WindowInfo> window = WaitMappedNamed(GetParam().displayName);
    if (!window) return window;
    EXPECT_TRUE(WaitUntil([&] { return m_x.FocusWindow() == window->id; }, 5s))
        << "focus on " << m_x.FocusWindow() << ", not on " << window->id;
    return window;
  };
  const std::optional<WindowInfo> window = bringUp();
  ASSERT_TRUE(window.has_value()) << m_program->Output();
  EXPECT_EQ(window->x, 0);
  EXPECT_EQ(window->y, 0);

  // Return presses OK, the default button; Escape is the cancel key: each hides the window,
  // the program stays, and the window comes up again.
  for (const char* key : {"Return", "Escape"}) {
    SCOPED_TRACE(key);
    if (!StatusWindow()) {
      ASSERT_TRUE(bringUp().has_value()) << m_program->Output();
    }
    X11Driver::PressKey(key);
    EXPECT_TRUE(WaitUnmapped(GetParam().displayName));
    EXPECT_TRUE(m_program->Running());
  }

  // The Menu key and Shift+F10 open the tray menu over the window; Escape then closes the
  // menu only.
  const std::optional<WindowInfo> shown = bringUp();
  ASSERT_TRUE(shown.has_value()) << m_program->Output();
  // (An untitled window such as the menu is named after the application, as the status window.)
  const auto menus = [&] {
    int count = 0;
    for (const WindowInfo& w : m_x.MappedTopLevelsOf(m_program->Pid())) {
      if (w.id != shown->id) ++count;
    }
    return count;
  };
  for (const char* key : {"Menu", "shift+F10"}) {
    SCOPED_TRACE(key);
    X11Driver::PressKey(key);
    EXPECT_TRUE(WaitUntil([&] { return menus() == 1; }, 5s)) << "no menu";
    X11Driver::PressKey("Escape");
    EXPECT_TRUE(WaitUntil([&] { return menus() == 0; }, 5s)) << "the menu stayed";
    EXPECT_TRUE(Handled());
    EXPECT_TRUE(StatusWindow().has_value()) << "Escape in the menu hid the window";
  }
}

TEST_P(ProgramUi, CloseRequestAndOkButtonHideTheWindowAndTheProgramStays) {
  StartProgramDocked();
  X11Driver::DoubleClick(IconX(), IconY());
  std::optional<WindowInfo> window = WaitMappedNamed(GetParam().displayName);
  ASSERT_TRUE(window.has_value());

  m_x.SendCloseRequest(window->id);
  EXPECT_TRUE(WaitUnmapped(GetParam().displayName));
  EXPECT_TRUE(m_program->Running());
  EXPECT_TRUE(m_x.TrayIconOf(m_program->Pid()).has_value());

  // Hidden by a close request, it can be brought up again, and the OK button hides it.
  X11Driver::DoubleClick(IconX(), IconY());
  window = WaitMappedNamed(GetParam().displayName);
  ASSERT_TRUE(window.has_value());
  // The OK button, at dialog units (37,88) 42x15, two pixels each.
  X11Driver::Click(window->x + 74 + 42, window->y + 176 + 15, 1);
  EXPECT_TRUE(WaitUnmapped(GetParam().displayName));
  EXPECT_TRUE(m_program->Running());

  // The operation test item brings it up again.
  ChooseMenuItem(1);
  EXPECT_TRUE(WaitMappedNamed(GetParam().displayName).has_value());
}

TEST_P(ProgramUi, AboutBoxHasTheCaptionAndEndsByOkEscapeOrCloseBox) {
  StartProgramDocked();
  const std::string caption = GetParam().aboutCaption;

  ChooseMenuItem(0);
  std::optional<WindowInfo> about = WaitMappedNamed(caption);
  ASSERT_TRUE(about.has_value()) << m_program->Output();
  EXPECT_TRUE(X11Driver::Screenshot(
      about->id, ArtifactDir() + "/program-about-" + GetParam().program + ".png"));
  // While it is open the status window is not brought up.
  X11Driver::DoubleClick(IconX(), IconY());
  EXPECT_TRUE(StaysUnmapped(GetParam().displayName));
  X11Driver::PressKey("Escape");
  EXPECT_TRUE(WaitUnmapped(caption));

  ChooseMenuItem(0);
  about = WaitMappedNamed(caption);
  ASSERT_TRUE(about.has_value());
  X11Driver::PressKey("Return");  // OK, the default button
  EXPECT_TRUE(WaitUnmapped(caption));

  ChooseMenuItem(0);
  about = WaitMappedNamed(caption);
  ASSERT_TRUE(about.has_value());
  m_x.SendCloseRequest(about->id);
  EXPECT_TRUE(WaitUnmapped(caption));
  EXPECT_TRUE(m_program->Running());

  // Each way out lowered the guard: the status window comes up, and the About box is then
  // refused while it is up.
  X11Driver::DoubleClick(IconX(), IconY());
  ASSERT_TRUE(WaitMappedNamed(GetParam().displayName).has_value());
  ChooseMenuItem(0);
  EXPECT_TRUE(StaysUnmapped(caption));
}

TEST_P(ProgramUi, ExitAsksFirstNoKeepsTheProgramYesEndsIt) {
  StartProgramDocked();
  ChooseExit();
  ASSERT_TRUE(WaitMappedNamed(GetParam().displayName).has_value()) << "no confirmation box";
  X11Driver::PressKey("Return");  // No is the default button
  EXPECT_TRUE(WaitUnmapped(GetParam().displayName));
  // Still in its event loop, and with its icon.
  EXPECT_TRUE(Handled());
  EXPECT_TRUE(m_program->Running());
  EXPECT_TRUE(m_x.TrayIconOf(m_program->Pid()).has_value());

  ChooseExit();
  ASSERT_TRUE(WaitMappedNamed(GetParam().displayName).has_value());
  X11Driver::PressKey("alt+y");
  EXPECT_EQ(m_program->WaitExit(10s), 0) << m_program->Output();
}

TEST_P(ProgramUi, TerminationSignalEndsTheProgramWithItsWindowsGone) {
  StartProgramDocked();
  X11Driver::DoubleClick(IconX(), IconY());
  ASSERT_TRUE(WaitMappedNamed(GetParam().displayName).has_value());
  const pid_t pid = m_program->Pid();
  m_program->Signal(SIGTERM);
  EXPECT_EQ(m_program->WaitExit(10s), 0) << m_program->Output();
  EXPECT_TRUE(m_x.WindowsOf(pid).empty());
}

TEST_P(ProgramUi, IconWaitsForATrayHostAndComesBackAfterTheHostRestarts) {
  m_tray.Stop();
  StartProgram();
  // Its event loop runs without a host: the first refresh tick has started a worker, which
  // has prepared the block (it has no box to read).
  const std::string block = m_runtime.Path() + "/" + GetParam().blockName;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string bytes = ReadFile(block);
        return bytes.size() == 8 && static_cast<unsigned char>(bytes[7]) == 0xFF;
      },
      10s))
      << m_program->Output();
  EXPECT_FALSE(m_x.TrayIconOf(m_program->Pid()).has_value());
  EXPECT_TRUE(m_program->Running()) << m_program->Output();

  m_tray.Start();
  EXPECT_TRUE(WaitUntil([&] { return m_x.TrayIconOf(m_program->Pid()).has_value(); }, 10s));

  m_tray.Stop();
  EXPECT_TRUE(m_program->Running());
  m_tray.Start();
  // And it still answers.
  ASSERT_TRUE(m_x.PlacedTrayIconOf(m_program->Pid(), m_tray, 10s).has_value());
  X11Driver::DoubleClick(IconX(), IconY());
  EXPECT_TRUE(WaitMappedNamed(GetParam().displayName).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Products, ProgramUi, ::testing::Values(kKorvelanix, kDravmino), [](const auto& info) {
      return std::string(info.param.program).substr(0, std::string(info.param.program).find('.'));
    });

}  // namespace
