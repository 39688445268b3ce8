/*
 * Carries connection and switch news from the worker to the bus object's thread. Post puts each
 * item into the ring and wakes that thread through the eventfd, which then calls Drain; when the
 * ring is full, the item travels as a queued Qt call instead. Both ways end in Apply.
 */
#include "platform/linux/dbus/QueuedObserver.h"

#include <sys/eventfd.h>

#include <QMetaObject>

#include "platform/linux/dbus/SwitchBoxBus.h"

void QueuedObserver::Attach(SwitchBoxBus* target, int wakeFd) {
  std::lock_guard lock(m_mutex);
  m_target = target;
  m_wakeFd = wakeFd;
}

void QueuedObserver::ConnectionChanged(bool connected) { Post(News{true, connected, 0, 0}); }

void QueuedObserver::SwitchesPublished(std::uint8_t previous, std::uint8_t bits) {
  if (previous != bits) Post(News{false, false, previous, bits});
}

void QueuedObserver::Drain(SwitchBoxBus& target) {
  m_news.Drain([&](const News& news) { Apply(target, news); });
}

void QueuedObserver::Apply(SwitchBoxBus& target, const News& news) {
  if (news.connection) {
    target.ApplyConnection(news.connected);
  } else {
    target.ApplySwitches(news.previous, news.bits);
  }
}

void QueuedObserver::Post(const News& news) {
  // Held to the end, so that Attach cannot detach the target or let the eventfd be closed halfway
  // through a post.
  std::lock_guard lock(m_mutex);
  if (m_target == nullptr) return;
  if (m_news.Push(news) == NewsHandOver<News, kRingEntries>::Route::kRing) {
    eventfd_write(m_wakeFd, 1);
    return;
  }
  // The ring is full: the user-interface thread is behind. The event queue keeps the order.
  SwitchBoxBus* target = m_target;
  // The target is also the call's context: Qt discards the call if the target is destroyed first.
  QMetaObject::invokeMethod(
      target,
      [this, target, news] {
        m_news.DeliverFallback(news, [&](const News& n) { Apply(*target, n); });
      },
      Qt::QueuedConnection);
}

QueuedObserver& BusForwarder() {
  static QueuedObserver* forwarder = new QueuedObserver;  // never destroyed
  return *forwarder;
}
