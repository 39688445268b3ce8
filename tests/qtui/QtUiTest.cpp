// The Qt user-interface classes in this process, on the test's X server: what a user sees
// (menu items, About texts, the exit box, the lamps) checked from the real widgets, with the
// right button and the screenshots going through the X server.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWindow>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/ui/QtAboutBox.h"
#include "platform/linux/ui/QtStatusWindow.h"
#include "platform/linux/ui/QtTrayIcon.h"
#include "publish/NewsRelay.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Fakes.h"
#include "ui/StatusLayout.h"
#include "ui/TrayCommands.h"

using namespace std::chrono_literals;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "qtui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // The XEmbed tray of the test's own tray host.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto* created = new QApplication(argc, argv);
    created->setQuitOnLastWindowClosed(false);
    // The cases press the right button on their icons one after the other, far quicker than
    // a person clicks, and in nearly the same place: none of those presses is a double-click.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
    return created;
  }();
  return *app;
}

// Runs the event loop until `condition` holds or `timeout` passes.
template <typename Condition>
bool Pump(Condition condition, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
      },
      timeout);
}

// Runs the event loop once, as the X11 driver's waits do while this process must answer.
void PumpOnce() { QApplication::processEvents(QEventLoop::AllEvents, 20); }

// This process has handled everything that reached `window` so far, and the server has
// carried out what that handling asked of it (a repaint, a closed menu).
bool Handled(X11Driver& x, XWindowId window) { return x.RoundTrip(window, 10s, PumpOnce); }

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

QString LabelText(QWidget& parent, const char* name) {
  auto* label = parent.findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

// The right button's press over `window`'s docked icon: the menu must be up while it is still
// down. `icon` and `menu` are set for the caller.
void OpenTrayMenu(QtStatusWindow& window, X11Driver& x, TrayHost& tray,
                  std::optional<WindowInfo>& icon, QMenu*& menu) {
  icon = x.PlacedTrayIconOf(getpid(), tray, 10s, PumpOnce);
  ASSERT_TRUE(icon.has_value());
  X11Driver::Xdo({"mousemove", std::to_string(icon->x + icon->width / 2),
                  std::to_string(icon->y + icon->height / 2), "mousedown", "3"});
  menu = window.findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  Pump([&] { return menu->isVisible(); }, 5s);
  X11Driver::Xdo({"mouseup", "3"});
  ASSERT_TRUE(menu->isVisible()) << "no menu while the right button is down";
}

class QtUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!X11Driver().Connected()) GTEST_SKIP() << "no X display in DISPLAY";
    App();
  }
};

struct MenuCase {
  ProductVariant variant;
  std::vector<const char*> items;
};

// The right button over this process's own docked icon opens the menu with exactly these
// items, in order, and nothing else (no separators).
TEST_F(QtUi, RightButtonOverTheIconOpensTheMenuWithTheProductsItems) {
  const MenuCase cases[] = {
      {ProductVariant::Korvelanix, {"バージョン情報", "動作テスト", "終了"}},
      {ProductVariant::Dravmino, {"バージョン情報", "動作テスト", "オンラインマニュアル", "終了"}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    TrayHost tray;
    X11Driver x;
    TestContext t(c.variant);
    t.state.displayName = ProfileOf(c.variant).displayName;
    QtStatusWindow window(t.ctx);
    std::optional<WindowInfo> icon;
    QMenu* menu = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTrayMenu(window, x, tray, icon, menu));
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, std::vector<std::string>(c.items.begin(), c.items.end()));
    menu->close();
    EXPECT_TRUE(Handled(x, icon->id));
  }
}

// With two or more profiles the menu lists them as radio items after its own, the active one
// checked; a click on one hands its name over, and one profile is no choice.
TEST_F(QtUi, TheMenuListsTheProfilesAndAClickChoosesOne) {
  TrayHost tray;
  X11Driver x;
  TestContext t(ProductVariant::Korvelanix);
  t.state.displayName = ProfileOf(ProductVariant::Korvelanix).displayName;
  QtStatusWindow window(t.ctx);
  std::vector<std::string> chosen;
  window.OnProfileChosen([&](const std::string& name) { chosen.push_back(name); });
  window.ShowProfiles({{"default", "reading", "ゲーム"}, "reading"});
  window.ShowProfiles({{"default", "reading"}, "reading"});  // shown again: replaced, not added
  std::optional<WindowInfo> icon;
  QMenu* menu = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTrayMenu(window, x, tray, icon, menu));
  std::vector<std::string> texts;
  std::vector<bool> checked;
  for (QAction* action : menu->actions()) {
    texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    checked.push_back(action->isChecked());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"バージョン情報", "動作テスト", "終了", "-", "default",
                                             "reading"}));
  EXPECT_EQ(checked, (std::vector<bool>{false, false, false, false, false, true}));

  QAction* other = menu->actions()[4];
  const QPoint at = menu->mapToGlobal(menu->actionGeometry(other).center());
  X11Driver::Click(at.x(), at.y(), 1);
  Pump([&] { return !chosen.empty(); }, 5s);
  EXPECT_EQ(chosen, std::vector<std::string>{"default"});

  window.ShowProfiles({{"default"}, "default"});
  EXPECT_EQ(menu->actions().size(), 3);
}

struct AboutCase {
  ProductVariant variant;
  const char* caption;
  const char* product;
  const char* version;
  const char* artifact;
};

TEST_F(QtUi, AboutBoxShowsTheProductsCaptionIconAndTexts) {
  const AboutCase cases[] = {
      {ProductVariant::Korvelanix, "バージョン情報 - ポルカリンクスUSB ユーティリティ",
       "ポルカリンクスUSB", "ユーティリティ Ver 3.1", "about-korvelanix.png"},
      {ProductVariant::Dravmino, "バージョン情報 - ルミストライダ用スイッチコネクタ USB",
       "ルミストライダ用スイッチコネクタ USB", "コントロールユーティリティ   Ver 4.1",
       "about-dravmino.png"},
  };
  X11Driver x;
  QString korvelanixNotice;
  QString korvelanixWeb;
  for (const AboutCase& c : cases) {
    SCOPED_TRACE(c.artifact);
    QtAboutBox about(c.variant);
    EXPECT_TRUE(about.isModal());
    EXPECT_EQ(about.windowTitle(), Q(c.caption));
    EXPECT_EQ(LabelText(about, "IDC_ABOUT_PRODUCT"), Q(c.product));
    EXPECT_EQ(LabelText(about, "IDC_ABOUT_VERSION"), Q(c.version));
    const QString notice = LabelText(about, "IDC_ABOUT_NOTICE");
    const QString web = LabelText(about, "IDC_ABOUT_WEB");
    EXPECT_FALSE(notice.isEmpty());
    EXPECT_FALSE(web.isEmpty());
    if (c.variant == ProductVariant::Korvelanix) {
      korvelanixNotice = notice;
      korvelanixWeb = web;
    } else {
      // Its own notice line, the same web address.
      EXPECT_NE(notice, korvelanixNotice);
      EXPECT_EQ(web, korvelanixWeb);
    }
    auto* icon = about.findChild<QLabel*>(QStringLiteral("IDC_ABOUT_ICON"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());

    // Every text is shown whole.
    about.show();
    ASSERT_TRUE(
        Pump([&] { return about.windowHandle() && about.windowHandle()->isExposed(); }, 5s));
    for (const char* name :
         {"IDC_ABOUT_PRODUCT", "IDC_ABOUT_VERSION", "IDC_ABOUT_NOTICE", "IDC_ABOUT_WEB"}) {
      auto* label = about.findChild<QLabel*>(QString::fromLatin1(name));
      EXPECT_GE(label->width(), label->sizeHint().width()) << name;
    }
    ASSERT_TRUE(Handled(x, about.winId()));
    EXPECT_TRUE(
        X11Driver::Screenshot(about.winId(), ArtifactDir() + "/" + std::string(c.artifact)));

    // Escape ends it, as cancel.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&about, &escape);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Rejected);
  }
}

TEST_F(QtUi, ExitPromptIsAWarningWithYesAndNoWhereNoIsTheDefault) {
  const char16_t* displayName = ProfileOf(ProductVariant::Dravmino).displayName;
  std::unique_ptr<QMessageBox> box = MakeExitPrompt(displayName, nullptr);
  EXPECT_EQ(box->windowTitle(), QString::fromUtf16(displayName));
  EXPECT_EQ(box->text(),
            Q("ルミストライダ用スイッチコネクタUSB "
              "コントロールユーティリティを終了するとスイッチが使えなくなりますがいいですか？\n"
              "ここで終了しても、自動起動がオンならログインし直すと使えるようになります。"));
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
}

TEST(TrayMouseMessage, OnlyTheDoubleClickOrAStatusNotifierActivationBringsTheWindowUp) {
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    bool statusNotifierHost;
    std::uint32_t message;
  };
  const Case cases[] = {
      {QSystemTrayIcon::DoubleClick, false, kMouseLeftDoubleClick},
      {QSystemTrayIcon::DoubleClick, true, kMouseLeftDoubleClick},
      {QSystemTrayIcon::Trigger, false, 0},
      {QSystemTrayIcon::Trigger, true, kMouseLeftDoubleClick},
      {QSystemTrayIcon::Context, false, 0},
      {QSystemTrayIcon::Context, true, 0},
      {QSystemTrayIcon::MiddleClick, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrayMouseMessageFor(c.reason, c.statusNotifierHost), c.message)
        << c.reason << " " << c.statusNotifierHost;
  }
}

struct LampCase {
  ProductVariant variant;
  QColor mark;  // the connected mark's colour family
  const char* artifact;
};

bool Greenish(QColor c) { return c.green() > 150 && c.red() < 120 && c.blue() < 120; }
bool Greyish(QColor c) {
  return std::abs(c.red() - c.green()) < 30 && std::abs(c.green() - c.blue()) < 30;
}

// The refresh runs on the worker's news whether the window is shown or not: the state told
// while it is hidden is what it shows when brought up; the mark and the tray tip follow the
// connection, the lamps the switch bits.
TEST_F(QtUi, LampsMarkAndTipFollowTheWorkersNews) {
  const LampCase cases[] = {
      {ProductVariant::Korvelanix, QColor(Qt::blue), "status-korvelanix-lamps-1-3.png"},
      {ProductVariant::Dravmino, QColor(Qt::red), "status-dravmino-lamps-1-3.png"},
  };
  for (const LampCase& c : cases) {
    SCOPED_TRACE(c.artifact);
    TrayHost tray;
    X11Driver x;
    TestContext t(c.variant);
    t.state.displayName = ProfileOf(c.variant).displayName;
    QtStatusWindow window(t.ctx);
    auto* trayIcon = window.findChild<QSystemTrayIcon*>();
    ASSERT_NE(trayIcon, nullptr);
    EXPECT_EQ(trayIcon->toolTip(), QString::fromUtf16(kTipDisconnected));

    // Switches 1 and 3 on, the box connected, while the window is hidden: stored, then told,
    // as the worker does.
    t.state.switchBits.store(0b00101);
    t.state.connected.store(true);
    window.NewsListener().ConnectionChanged(true);
    ASSERT_TRUE(Pump([&] { return trayIcon->toolTip() == QString::fromUtf16(kTipConnected); }, 2s));
    EXPECT_FALSE(window.isVisible());

    window.OnTrayMouseMessage(kMouseLeftDoubleClick);
    ASSERT_TRUE(
        Pump([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5s));
    ASSERT_TRUE(Handled(x, window.winId()));
    const std::string path = ArtifactDir() + "/" + c.artifact;
    ASSERT_TRUE(X11Driver::Screenshot(window.winId(), path));
    QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    // The centres of the lamps and of the mark, where the template puts them.
    const StatusLayout layout = StatusWindowLayout({244, 216}, {22, 20}, {10, 10});
    for (int i = 0; i < 5; ++i) {
      const QColor pixel = shot.pixelColor(layout.leds[i].x + 11, layout.leds[i].y + 10);
      if (i == 0 || i == 2) {
        EXPECT_TRUE(Greenish(pixel)) << "lamp " << i + 1 << " " << pixel.name().toStdString();
      } else {
        EXPECT_TRUE(Greyish(pixel)) << "lamp " << i + 1 << " " << pixel.name().toStdString();
      }
    }
    const QColor mark = shot.pixelColor(layout.connectedMark.x + 5, layout.connectedMark.y + 5);
    EXPECT_EQ(mark.hue() / 60, c.mark.hue() / 60) << mark.name().toStdString();
    EXPECT_GT(mark.saturation(), 100);

    // Unplugged: the tip and the mark follow; the lamps keep the last switch byte. The
    // lamps stay on the panel, dark or lit, and tell assistive technology their state.
    t.state.connected.store(false);
    window.NewsListener().ConnectionChanged(false);
    ASSERT_TRUE(
        Pump([&] { return trayIcon->toolTip() == QString::fromUtf16(kTipDisconnected); }, 2s));
    ASSERT_TRUE(Handled(x, window.winId()));
    const std::string unpluggedPath = ArtifactDir() + "/unplugged-" + c.artifact;
    ASSERT_TRUE(X11Driver::Screenshot(window.winId(), unpluggedPath));
    const QImage unplugged(QString::fromStdString(unpluggedPath));
    ASSERT_FALSE(unplugged.isNull());
    EXPECT_TRUE(
        Greyish(unplugged.pixelColor(layout.connectedMark.x + 5, layout.connectedMark.y + 5)));
    EXPECT_TRUE(Greenish(unplugged.pixelColor(layout.leds[0].x + 11, layout.leds[0].y + 10)));
    EXPECT_TRUE(Greyish(unplugged.pixelColor(layout.leds[1].x + 11, layout.leds[1].y + 10)));
    auto accessible = [&](const char* objectName, QAccessible::Text text) {
      QAccessibleInterface* lamp = QAccessible::queryAccessibleInterface(
          window.findChild<QWidget*>(QString::fromLatin1(objectName)));
      return lamp != nullptr ? lamp->text(text).toStdU16String() : std::u16string(u"-");
    };
    EXPECT_EQ(accessible("IDC_CONNECTED_MARK", QAccessible::Name), u"接続状態");
    EXPECT_EQ(accessible("IDC_CONNECTED_MARK", QAccessible::Description), kTipDisconnected);
    EXPECT_EQ(accessible("IDC_LED1", QAccessible::Name), u"スイッチ1");
    EXPECT_EQ(accessible("IDC_LED1", QAccessible::Description), u"オン");
    EXPECT_EQ(accessible("IDC_LED2", QAccessible::Name), u"スイッチ2");
    EXPECT_EQ(accessible("IDC_LED2", QAccessible::Description), u"オフ");
  }
}

// Hidden, the window has no timer that ticks: it sleeps until the reader tells a change, and
// its tray tip follows that change all the same. Shown, the lamps' tick runs again.
TEST_F(QtUi, HiddenWindowDoesNotTickAndItsTipFollowsTheWorkersNews) {
  TrayHost tray;
  TestContext t(ProductVariant::Korvelanix);
  QtStatusWindow window(t.ctx);
  const int clockReadsAtStart = t.clock.reads.load();
  auto* trayIcon = window.findChild<QSystemTrayIcon*>();
  ASSERT_NE(trayIcon, nullptr);
  const auto ticking = [&] {
    for (const QTimer* timer : window.findChildren<QTimer*>()) {
      if (timer->isActive() && !timer->isSingleShot() &&
          timer->interval() <= static_cast<int>(kRefreshPeriodMs)) {
        return true;
      }
    }
    return false;
  };
  // Past the first step, which asks the clock when the next is due; it starts no thread.
  ASSERT_TRUE(Pump([&] { return t.clock.reads.load() > clockReadsAtStart; }, 2s));
  EXPECT_FALSE(ticking());
  EXPECT_EQ(t.threads.starts.load(), 0);

  for (const bool connected : {true, false, true}) {
    SCOPED_TRACE(connected);
    t.state.connected.store(connected);
    window.NewsListener().ConnectionChanged(connected);
    ASSERT_TRUE(Pump(
        [&] {
          return trayIcon->toolTip() ==
                 QString::fromUtf16(connected ? kTipConnected : kTipDisconnected);
        },
        2s));
    EXPECT_FALSE(ticking());
  }

  window.BringUp();
  ASSERT_TRUE(Pump([&] { return window.isVisible(); }, 5s));
  EXPECT_TRUE(ticking());
  window.OnCommand(IDC_HIDE);
  ASSERT_TRUE(Pump([&] { return !window.isVisible(); }, 5s));
  EXPECT_FALSE(ticking());
}

}  // namespace
