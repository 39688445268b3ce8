#include "platform/linux/entry/HiddenMainWindow.h"

#include <QCoreApplication>

#include "app/AppContext.h"
#include "device/ReaderService.h"
#include "publish/SharedBlock.h"

HiddenMainWindow::HiddenMainWindow(AppContext& ctx)
    : m_ctx(ctx), m_refresh(ctx, nullptr, [this] { RunRefreshTick(m_ctx, *this); }) {
  m_refresh.Start();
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
  // The reader stops first: it writes the block no more and prepares it no more.
  if (m_ctx.reader != nullptr) m_ctx.reader->Stop();
  m_refresh.Stop();
  CloseSharedBlock(m_ctx.state.sharedBlock, *m_ctx.services.sharedMemory);
}

// Without a display there is no tray icon and no lamp to show.
void HiddenMainWindow::UpdateTrayIcon(bool) {}
void HiddenMainWindow::ShowConnectedMark(bool) {}
void HiddenMainWindow::ShowLed(int, bool) {}
