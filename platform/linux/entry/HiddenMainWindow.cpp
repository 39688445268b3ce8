#include "platform/linux/entry/HiddenMainWindow.h"

#include <QCoreApplication>

#include "app/AppContext.h"
#include "publish/SharedBlock.h"

HiddenMainWindow::HiddenMainWindow(AppContext& ctx) : m_ctx(ctx) {
  m_refreshTimer.setInterval(static_cast<int>(kRefreshPeriodMs));
  m_refreshTimer.setTimerType(Qt::CoarseTimer);
  connect(&m_refreshTimer, &QTimer::timeout, this, [this] { RunRefreshTick(m_ctx, *this); });
  m_refreshTimer.start();
  m_ctx.state.activeTimerId = m_refreshTimer.isActive() ? kRefreshTimerId : 0;
}

HiddenMainWindow::~HiddenMainWindow() { Teardown(); }

void HiddenMainWindow::Destroy() {
  if (m_tornDown) return;
  Teardown();
  QCoreApplication::exit(0);
}

void HiddenMainWindow::Teardown() {
  if (m_tornDown) return;
  m_tornDown = true;
  // The timer stops first, so that no tick starts a worker that would prepare the block again.
  if (m_ctx.state.activeTimerId != 0) m_refreshTimer.stop();
  m_ctx.state.activeTimerId = 0;
  CloseSharedBlock(m_ctx.state.sharedBlock, *m_ctx.services.sharedMemory);
}

// Without a display there is no tray icon and no lamp to show.
void HiddenMainWindow::UpdateTrayIcon(bool) {}
void HiddenMainWindow::ShowConnectedMark(bool) {}
void HiddenMainWindow::ShowLed(int, bool) {}
