#include "platform/linux/ui/QtStatusWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QString>
#include <QUrl>
#include <string>

#include "app/AppContext.h"
#include "app/Resources.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/ProcessInfo.h"
#include "platform/linux/ui/QtDesktopNotices.h"
#include "platform/linux/ui/QtAboutBox.h"
#include "platform/linux/ui/QtArtwork.h"
#include "platform/linux/ui/QtStatusLamp.h"
#include "platform/linux/ui/QtTrayIcon.h"
#include "platform/linux/ui/RefreshDriver.h"
#include "platform/linux/ui/WindowForeground.h"
#include "device/ReaderService.h"
#include "publish/SharedBlock.h"
#include "ui/StatusAccessibility.h"
#include "ui/StatusLayout.h"
#include "ui/TrayCommands.h"

namespace {

QString FromUtf16(const char16_t* text) { return QString::fromUtf16(text); }

QRect ToQRect(const PixelRect& r) { return QRect(r.x, r.y, r.width, r.height); }

QSize SizeOf(const QPixmap& pixmap) {
  return pixmap.isNull() ? QSize(0, 0) : pixmap.deviceIndependentSize().toSize();
}

PixelSize ToPixelSize(QSize size) { return {size.width(), size.height()}; }

}  // namespace

std::unique_ptr<QMessageBox> MakeExitPrompt(const char16_t* displayName, QWidget* parent) {
  // The prompt is formatted for a Windows text box; a Qt label wants a bare line feed.
  QString text = QString::fromStdU16String(ExitPromptText(displayName, kExitPromptFormatLogin));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, FromUtf16(displayName), text,
                                           QMessageBox::Yes | QMessageBox::No, parent);
  box->setTextFormat(Qt::PlainText);
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return box;
}

QtStatusWindow::QtStatusWindow(AppContext& ctx)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_ctx(ctx) {
  setObjectName(QStringLiteral("IDD_STATUS"));
  const VariantProfile& profile = ProfileOf(m_ctx.state.variant);
  setWindowIcon(LoadIconResource(profile.windowIconId));
  BuildPanel();
  setWindowTitle(FromUtf16(m_ctx.state.displayName));
  BuildTrayMenu();

  m_tray = new QtTrayIcon(m_ctx.state.variant, m_trayMenu, this);
  connect(m_tray, &QtTrayIcon::MouseMessage, this, &QtStatusWindow::OnTrayMouseMessage);
  m_tray->Add(m_ctx.state.connected.load(std::memory_order_relaxed));

  m_refresh = new RefreshDriver(
      m_ctx, this,
      [this] {
        RunRefreshTick(m_ctx, *this);
        TellDeviceProblems();
      },
      // The tray icon follows the tray's coming and going (TrayHosts) and says so: no question
      // to ask on a timer.
      [this](std::uint32_t tick) { return MsUntilNoticeDue(m_notices, std::nullopt, tick); });
  connect(m_tray, &QtTrayIcon::AvailabilityChanged, m_refresh, &RefreshDriver::StepNow);
  m_refresh->Start();
}

QtStatusWindow::~QtStatusWindow() { Teardown(); }

WorkerNewsListener& QtStatusWindow::NewsListener() { return *m_refresh; }

void QtStatusWindow::BuildPanel() {
  const VariantProfile& profile = ProfileOf(m_ctx.state.variant);
  const int pictureId =
      profile.pictureBitmapId != kNoResource ? profile.pictureBitmapId : IDB_KORVELANIX_PICTURE;
  const int markId = profile.connectedMarkBitmapId != kNoResource ? profile.connectedMarkBitmapId
                                                                  : IDB_KORVELANIX_MARK;
  const QPixmap picture = LoadBitmapResource(pictureId);
  const QPixmap led = LoadBitmapResource(IDB_LED_ON);
  const QPixmap mark = LoadBitmapResource(markId);
  const StatusLayout layout = StatusWindowLayout(
      ToPixelSize(SizeOf(picture)), ToPixelSize(SizeOf(led)), ToPixelSize(SizeOf(mark)));

  // The picture lies under every control: painted on the window itself (paintEvent), where
  // the template's picture control would show it, it is no object of its own to assistive
  // technology. The controls follow in the template's order, which is the stacking order.
  m_picture = picture;
  m_pictureRect = ToQRect(layout.picture);

  m_ok = new QPushButton(QStringLiteral(KSW_TEXT_OK), this);
  m_ok->setObjectName(QStringLiteral("IDC_HIDE"));
  m_ok->setGeometry(ToQRect(layout.okButton));
  // The template's default push button: Return presses it.
  m_ok->setDefault(true);
  connect(m_ok, &QPushButton::clicked, this, &QtStatusWindow::HideByUser);

  for (int i = 0; i < kLedCount; ++i) {
    m_leds[i] = new QtStatusLamp(i, led, this);
    m_leds[i]->setObjectName(QStringLiteral("IDC_LED%1").arg(i + 1));
    m_leds[i]->setGeometry(ToQRect(layout.leds[i]));
  }
  m_connectedMark = new QtStatusLamp(kConnectionLamp, mark, this);
  m_connectedMark->setObjectName(QStringLiteral("IDC_CONNECTED_MARK"));
  m_connectedMark->setGeometry(ToQRect(layout.connectedMark));

  setFixedSize(layout.client.width, layout.client.height);
  // The top-left corner of the screen, frame included.
  move(0, 0);
  m_ok->setFocus();
}

void QtStatusWindow::BuildTrayMenu() {
  m_trayMenu = new QMenu(this);
  m_trayMenu->setObjectName(QStringLiteral("IDR_TRAY_MENU"));
  for (const MenuItem& item : TrayMenuItems(m_ctx.state.variant)) {
    QAction* action = m_trayMenu->addAction(FromUtf16(item.text));
    action->setData(item.id);
    // The command runs after the menu has closed, as a posted command would.
    connect(action, &QAction::triggered, this, [this, id = item.id] {
      QMetaObject::invokeMethod(
          this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
    });
  }
}

void QtStatusWindow::ShowProfiles(const ProfileChoice& choice) {
  for (QAction* action : m_profileActions) {
    m_trayMenu->removeAction(action);
    action->deleteLater();
  }
  m_profileActions.clear();
  m_profileNames.clear();
  const std::vector<ProfileMenuItem> items = TrayProfileItems(choice);
  if (items.empty()) return;
  m_profileActions.push_back(m_trayMenu->addSeparator());
  auto* group = new QActionGroup(m_trayMenu);
  group->setExclusive(true);
  for (const ProfileMenuItem& item : items) {
    QAction* action = m_trayMenu->addAction(QString::fromStdString(item.name));
    action->setCheckable(true);
    action->setChecked(item.checked);
    action->setData(item.id);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, id = item.id] {
      QMetaObject::invokeMethod(
          this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
    });
    m_profileActions.push_back(action);
    m_profileNames.push_back(item.name);
  }
}

void QtStatusWindow::OnProfileChosen(std::function<void(const std::string&)> choose) {
  m_chooseProfile = std::move(choose);
}

void QtStatusWindow::ChooseProfile(std::size_t place) {
  if (place < m_profileNames.size() && m_chooseProfile) m_chooseProfile(m_profileNames[place]);
}

void QtStatusWindow::UpdateTrayIcon(bool connected) {
  // A hide and a show of the same tray window in one go race an XEmbed host's undocking of it,
  // which can leave the icon out of the tray for good; the image and tip change in place.
  m_tray->Add(connected);
}

void QtStatusWindow::ShowConnectedMark(bool visible) { m_connectedMark->SetLit(visible); }

void QtStatusWindow::ShowLed(int index, bool visible) { m_leds[index]->SetLit(visible); }

void QtStatusWindow::OnTrayMouseMessage(std::uint32_t message) {
  if (DecideTrayAction(message) == TrayAction::kBringUpStatusWindow) BringUp();
  // The right button's menu is the tray icon's context menu; Qt opens it on the press.
}

void QtStatusWindow::OnCommand(int commandId) { DispatchStatusCommand(commandId, *this); }

void QtStatusWindow::closeEvent(QCloseEvent* event) {
  // A close request hides the window; the program stays resident.
  event->ignore();
  if (m_tornDown) return;
  HideByUser();
}

void QtStatusWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawPixmap(m_pictureRect.topLeft(), m_picture);
}

void QtStatusWindow::reject() { HideByUser(); }

void QtStatusWindow::contextMenuEvent(QContextMenuEvent* event) {
  // The Menu key: the tray menu, for those who cannot reach the tray icon. The mouse's
  // right button over the window does nothing, as on Windows.
  if (event->reason() != QContextMenuEvent::Keyboard) return;
  PopUpTrayMenu();
}

void QtStatusWindow::keyPressEvent(QKeyEvent* event) {
  // Shift+F10, the other context-menu key.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    PopUpTrayMenu();
    return;
  }
  QDialog::keyPressEvent(event);
}

void QtStatusWindow::PopUpTrayMenu() {
  m_trayMenu->popup(mapToGlobal(m_ok->geometry().bottomLeft()));
}

void QtStatusWindow::HideByUser() {
  LowerDialogGuard(m_ctx.state);
  hide();
}

void QtStatusWindow::BringUp(const ActivationRequest& request) {
  if (!RaiseDialogGuard(m_ctx.state)) {
    // The status window itself is up (the guard's other holder, the About box, stays first):
    // brought to the front, from behind other windows or from another workspace.
    if (isVisible()) ForceForeground(this, request);
    return;
  }
  move(0, 0);
  show();
  ForceForeground(this, request);
}

void QtStatusWindow::TellDeviceProblems() {
  const std::uint32_t now = m_ctx.services.clock->TickCount();
  // The tray icon's answer is kept up to date by the tray's own events: asking costs nothing.
  const bool trayAvailable = m_tray->TrayAvailable();
  const DesktopNotice notice = NextDesktopNotice(
      m_notices, m_ctx.state.deviceProblem.load(std::memory_order_relaxed), trayAvailable, now);
  if (notice == DesktopNotice::kNone) return;
  ShowDesktopNotice(DesktopNoticeTextFor(notice, m_ctx.state.variant), m_tray, trayAvailable,
                    *m_ctx.services.debug);
}

void QtStatusWindow::ShowAbout() {
  if (!RaiseDialogGuard(m_ctx.state)) return;
  {
    QtAboutBox about(m_ctx.state.variant);
    about.exec();
  }
  LowerDialogGuard(m_ctx.state);
}

void QtStatusWindow::OpenManual() {
  const std::optional<std::u16string> path = ManualPath(m_ctx.services.process->ModulePath(), u'/');
  if (!path) {
    m_ctx.services.debug->Write(kManualPathTooLongText);
    return;
  }
  // Handed to the desktop's default application as a file URL: never through a shell.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(*path)));
}

void QtStatusWindow::ConfirmExit() {
  std::unique_ptr<QMessageBox> box =
      MakeExitPrompt(m_ctx.state.displayName, isVisible() ? this : nullptr);
  if (box->exec() != QMessageBox::Yes) return;
  m_tray->Remove();
  Destroy();
}

void QtStatusWindow::Destroy() {
  if (m_tornDown) return;
  Teardown();
  hide();
  QCoreApplication::exit(0);
}

void QtStatusWindow::Teardown() {
  if (m_tornDown) return;
  m_tornDown = true;
  EndResidentProgram(m_ctx, *this);
}

void QtStatusWindow::StopRefresh() { m_refresh->Stop(); }

void QtStatusWindow::RemoveTrayIcon() { m_tray->Remove(); }
