#include "platform/linux/ui/RefreshDriver.h"

#include <QEvent>
#include <QWidget>

#include <atomic>
#include <cstdlib>

#include "app/AppContext.h"
#include "platform/Clock.h"
#include "ui/StatusRefresh.h"

RefreshDriver::RefreshDriver(AppContext& ctx, QWidget* window, std::function<void()> step,
                             MsUntilDue msUntilDue)
    : QObject(window),
      m_ctx(ctx),
      m_window(window),
      m_step(std::move(step)),
      m_msUntilDue(std::move(msUntilDue)),
      m_tick(this),
      m_deadline(this) {
  m_tick.setInterval(static_cast<int>(kRefreshPeriodMs));
  connect(&m_tick, &QTimer::timeout, this, &RefreshDriver::Step);
  // Precise: a deadline that fires early finds nothing due and costs one more wakeup.
  m_deadline.setSingleShot(true);
  m_deadline.setTimerType(Qt::PreciseTimer);
  connect(&m_deadline, &QTimer::timeout, this, &RefreshDriver::Step);
  if (m_window != nullptr) m_window->installEventFilter(this);
}

RefreshDriver::~RefreshDriver() { Stop(); }

void RefreshDriver::Start() {
  m_running = true;
  m_ctx.state.activeTimerId = kRefreshTimerId;
  // The first step a tick's period after the start, as with a plain timer.
  if (Shown()) {
    m_tick.start();
  } else {
    m_deadline.start(static_cast<int>(kRefreshPeriodMs));
  }
}

void RefreshDriver::Stop() {
  m_running = false;
  m_tick.stop();
  m_deadline.stop();
  m_ctx.state.activeTimerId = 0;
}

void RefreshDriver::ConnectionChanged(bool) { Step(); }

void RefreshDriver::AttemptEnded() { Step(); }

bool RefreshDriver::Shown() const { return m_window != nullptr && m_window->isVisible(); }

bool RefreshDriver::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_window && m_running) {
    if (event->type() == QEvent::Show) {
      m_tick.start();
      Step();
    } else if (event->type() == QEvent::Hide) {
      m_tick.stop();
      Rearm();
    }
  }
  return QObject::eventFilter(watched, event);
}

void RefreshDriver::Step() {
  if (!m_running) return;
  m_step();
  Rearm();
}

void RefreshDriver::Rearm() {
  if (!m_running || Shown()) {
    m_deadline.stop();
    return;
  }
  const std::uint32_t now = m_ctx.services.clock->TickCount();
  const std::optional<std::uint32_t> wait = m_msUntilDue ? m_msUntilDue(now) : std::nullopt;
  if (!wait) {
    m_deadline.stop();
    return;
  }
  // Due now right after a step means the step could not do it: looked at again after a tick's
  // period, as the timer did. A deadline that stands is kept.
  const int ms = static_cast<int>(*wait > 0 ? *wait : kRefreshPeriodMs);
  if (m_deadline.isActive() && std::abs(m_deadline.remainingTime() - ms) <= 1) return;
  m_deadline.start(ms);
}
