#include "publish/NewsRelay.h"

#include <algorithm>

void NewsRelay::RemoveListener(WorkerNewsListener& listener) {
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), &listener),
                    m_listeners.end());
}

void NewsRelay::Attach(Waker* waker) {
  std::lock_guard lock(m_mutex);
  m_waker = waker;
}

void NewsRelay::SetWorkerListener(WorkerNewsListener* listener) {
  std::lock_guard lock(m_mutex);
  m_workerListener = listener;
}

void NewsRelay::Drain() {
  m_news.Drain([this](const WorkerNews& news) { Apply(news); });
}

void NewsRelay::DeliverSlow(const WorkerNews& news) {
  m_news.DeliverFallback(news, [this](const WorkerNews& n) { Apply(n); });
}

void NewsRelay::ConnectionChanged(bool connected) {
  m_connectionChanged = true;
  Post(WorkerNews{true, connected, 0, 0});
  if (m_next != nullptr) m_next->ConnectionChanged(connected);
}

void NewsRelay::SwitchesPublished(std::uint8_t previous, std::uint8_t bits) {
  const bool news = previous != bits || m_connectionChanged;
  m_connectionChanged = false;
  if (news) Post(WorkerNews{false, false, previous, bits});
  if (m_next != nullptr) m_next->SwitchesPublished(previous, bits);
}

void NewsRelay::AttemptEnded(bool connected, DeviceProblem problem) {
  // Nothing for the listeners: the connection changes came before.
  if (m_next != nullptr) m_next->AttemptEnded(connected, problem);
}

void NewsRelay::Post(const WorkerNews& news) {
  std::lock_guard lock(m_mutex);
  // A key goes out first: the user is waiting for it; the other listeners' news can wait.
  if (m_workerListener != nullptr) Tell(*m_workerListener, news);
  if (m_waker == nullptr) return;
  if (m_news.Push(news) == NewsHandOver<WorkerNews, kRingEntries>::Route::kRing) {
    m_waker->Wake();
  } else {
    m_waker->SendSlow(news);  // the user-interface thread is behind; the order is kept
  }
}

void NewsRelay::Tell(WorkerNewsListener& listener, const WorkerNews& news) {
  if (news.connection) {
    listener.ConnectionChanged(news.connected);
  } else {
    listener.SwitchesPublished(news.previous, news.bits);
  }
}

void NewsRelay::Apply(const WorkerNews& news) {
  // By index: a listener may remove itself while it is told.
  for (std::size_t i = 0; i < m_listeners.size(); ++i) Tell(*m_listeners[i], news);
}

NewsRelay& WorkerNewsRelay() {
  static NewsRelay* relay = new NewsRelay;  // never destroyed: see the header
  return *relay;
}
