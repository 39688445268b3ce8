#pragma once

#include <QObject>

#include <functional>

#include "platform/linux/ui/RefreshDriver.h"
#include "ui/ProgramEnd.h"
#include "ui/StatusRefresh.h"

struct AppContext;

// The program's main "window" when there is no display: it owns the refresh, runs its step
// (nothing to show; the connection supervisor) on the worker's news and when the retry falls
// due, and tears the shared block down when it is destroyed. With a display the status window
// (QtStatusWindow) does all this.
//
// Lives on the user-interface thread. Destroy() is the one way out: it ends the event loop
// with exit code 0 after the teardown, as the destruction of the main window does.
class HiddenMainWindow : public QObject, private StatusView, private ProgramEndSteps {
  Q_OBJECT

 public:
  explicit HiddenMainWindow(AppContext& ctx);
  ~HiddenMainWindow() override;
  HiddenMainWindow(const HiddenMainWindow&) = delete;
  HiddenMainWindow& operator=(const HiddenMainWindow&) = delete;

  // Stops the refresh, zeroes and releases the shared block, then asks the event loop
  // to end. Safe to call more than once; only the first call does the work.
  void Destroy();
  // Hears the worker's news: a relay listener for as long as this object lives.
  WorkerNewsListener& NewsListener() { return m_refresh; }
  // What releases the keys at the end (EndResidentProgram); empty: nothing to release.
  void SetReleaseKeys(std::function<void()> releaseKeys) { m_releaseKeys = std::move(releaseKeys); }

 private:
  void UpdateTrayIcon(bool connected) override;
  void ShowConnectedMark(bool visible) override;
  void ShowLed(int index, bool visible) override;
  void Teardown();
  void ReleaseKeys() override {
    if (m_releaseKeys) m_releaseKeys();
  }
  void StopRefresh() override { m_refresh.Stop(); }
  void RemoveTrayIcon() override {}

  AppContext& m_ctx;
  std::function<void()> m_releaseKeys;
  RefreshDriver m_refresh;
  bool m_tornDown = false;
};
