#include "publish/NewsRelay.h"

#include <algorithm>
#include <array>

void NewsRelay::AddListener(WorkerNewsListener& listener) { m_listeners.push_back(&listener); }

void NewsRelay::RemoveListener(WorkerNewsListener& listener) {
  if (m_dispatching > 0) {
    // The loop that hands a piece out walks the vector by index: the slot is emptied, and the
    // vector is compacted once no loop runs.
    std::replace(m_listeners.begin(), m_listeners.end(), &listener,
                 static_cast<WorkerNewsListener*>(nullptr));
    return;
  }
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), &listener),
                    m_listeners.end());
}

void NewsRelay::Attach(Waker* waker) {
  std::lock_guard lock(m_mutex);
  m_waker = waker;
  if (waker == nullptr) {
    m_queue.Clear();
    m_attemptEnded.store(false);
  }
}

void NewsRelay::SetWorkerListener(WorkerNewsListener* listener) {
  std::lock_guard lock(m_mutex);
  m_workerListener = listener;
}

template <typename Call>
void NewsRelay::Dispatch(Call&& call) {
  ++m_dispatching;
  // Listeners added meanwhile hear from the next piece on.
  const std::size_t count = m_listeners.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (m_listeners[i] != nullptr) call(*m_listeners[i]);
  }
  if (--m_dispatching == 0) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), nullptr),
                      m_listeners.end());
  }
}

void NewsRelay::Drain() {
  if (m_dispatching > 0) return;
  // A few at a time, on the stack.
  std::array<WorkerNews, 64> batch;
  for (;;) {
    const std::size_t n = m_queue.Take(batch.data(), batch.size());
    for (std::size_t i = 0; i < n; ++i) {
      Dispatch([&](WorkerNewsListener& listener) { Tell(listener, batch[i]); });
    }
    if (n > 0) continue;
    if (!m_attemptEnded.exchange(false)) return;
    Dispatch([](WorkerNewsListener& listener) { listener.AttemptEnded(); });
  }
}

void NewsRelay::ConnectionChanged(bool connected) {
  m_connectionChanged = true;
  WorkerNews news;
  news.kind = WorkerNews::Kind::kConnection;
  news.connected = connected;
  Post(news);
}

void NewsRelay::SwitchesPublished(const PublishedSwitches& switches) {
  const bool news = switches.previous != switches.bits || m_connectionChanged;
  m_connectionChanged = false;
  if (news) Post(WorkerNews{WorkerNews::Kind::kSwitches, false, switches});
}

void NewsRelay::AttemptEnded(bool connected, DeviceProblem problem) {
  std::lock_guard lock(m_mutex);
  const bool changed = !m_endSeen || connected != m_endConnected || problem != m_endProblem;
  m_endSeen = true;
  m_endConnected = connected;
  m_endProblem = problem;
  if (m_waker == nullptr || !changed) return;
  m_attemptEnded.store(true);
  m_waker->Wake();
}

void NewsRelay::Post(const WorkerNews& news) {
  std::lock_guard lock(m_mutex);
  // A key goes out first: the user is waiting for it; the other listeners' news can wait.
  if (m_workerListener != nullptr) Tell(*m_workerListener, news);
  if (m_waker == nullptr) return;
  if (m_queue.Push(news)) m_waker->Wake();
}

void NewsRelay::Tell(WorkerNewsListener& listener, const WorkerNews& news) {
  if (news.kind == WorkerNews::Kind::kConnection) {
    listener.ConnectionChanged(news.connected);
  } else {
    listener.SwitchesPublished(news.switches);
  }
}

NewsRelay& WorkerNewsRelay() {
  static NewsRelay relay;
  return relay;
}
