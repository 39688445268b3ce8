/*
 * Keeps the refresh running without a display and ends the program through one teardown, shared by
 * Destroy() and the destructor.
 */
#include "platform/linux/entry/HiddenMainWindow.h"

#include <QCoreApplication>

#include "app/AppContext.h"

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
  // Set before the end steps run, so a step that calls back into Destroy() returns at once.
  m_tornDown = true;
  EndResidentProgram(m_ctx, *this);
}

// Without a display there is no tray icon and no lamp to show.
void HiddenMainWindow::UpdateTrayIcon(bool) {}
void HiddenMainWindow::ShowConnectedMark(bool) {}
void HiddenMainWindow::ShowLed(int, bool) {}
