#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

#include "publish/NewsRelay.h"

struct AppContext;
class QEvent;
class QWidget;

// When the refresh step (the display brought up to the state) runs on the user-interface thread
// of the Linux program:
// - every kRefreshPeriodMs while the status window is shown, as the Windows dialog's timer
//   runs it, so that the lamps follow the switches;
// - while the window is hidden, or when there is none, only when there is something to do:
//   the reader's news of the connection and of an attempt's end (it is a listener of the
//   relay, WorkerNewsRelay), the window being shown (which brings the lamps up to the
//   switches at once), and the moments at which time alone makes a step due, which
//   `msUntilDue` gives (the notices and the tray question). In between the thread sleeps.
//   The reader's attempts keep their own time (device/ReaderService.h).
// activeTimerId says whether the refresh runs (kRefreshTimerId) or has stopped (0).
// Switch news do nothing here: the switch byte shows only in the status window's lamps,
// which its tick brings up while it is shown and its showing brings up at once, so a report
// costs the user-interface thread no step.
//
// User-interface thread only. A child of `window` when there is one, whose showing and hiding
// it follows.
class RefreshDriver : public QObject, public WorkerNewsListener {
  Q_OBJECT

 public:
  using MsUntilDue = std::function<std::optional<std::uint32_t>(std::uint32_t tick)>;
  RefreshDriver(AppContext& ctx, QWidget* window, std::function<void()> step,
                MsUntilDue msUntilDue = {});
  ~RefreshDriver() override;
  RefreshDriver(const RefreshDriver&) = delete;
  RefreshDriver& operator=(const RefreshDriver&) = delete;

  // Starts the refresh; its first step comes a tick's period later.
  void Start();
  // No step runs from here on.
  void Stop();
  // A step now (something it looks at changed), when the refresh runs.
  void StepNow() { Step(); }

  // The worker's news, from the relay on this thread.
  void ConnectionChanged(bool connected) override;
  void SwitchesPublished(const PublishedSwitches&) override {}
  void AttemptEnded() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Shown() const;
  void Step();
  // While hidden: the timer to the next moment at which a step is due, or none.
  void Rearm();

  AppContext& m_ctx;
  QWidget* m_window;
  std::function<void()> m_step;
  MsUntilDue m_msUntilDue;
  QTimer m_tick;      // every kRefreshPeriodMs while shown
  QTimer m_deadline;  // single shot while hidden
  bool m_running = false;
};
