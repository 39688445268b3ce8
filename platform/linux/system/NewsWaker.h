#pragma once

#include <QObject>

#include "publish/NewsRelay.h"

class DescriptorWatch;

// Wakes the user-interface thread for the worker's news (NewsRelay): an eventfd that the
// DescriptorWatch reads, and the Qt event queue for the rare entry that finds the ring full.
// While it lives it is the relay's waker; create it on the user-interface thread after the
// relay's listeners are added, and destroy it before they go.
class NewsWaker : public NewsRelay::Waker {
 public:
  NewsWaker(NewsRelay& relay, DescriptorWatch& watch);
  ~NewsWaker() override;
  NewsWaker(const NewsWaker&) = delete;
  NewsWaker& operator=(const NewsWaker&) = delete;

  // The eventfd is made and watched, and the relay attached.
  bool Active() const { return m_watched; }

  void Wake() override;
  void SendSlow(const WorkerNews& news) override;

 private:
  NewsRelay& m_relay;
  DescriptorWatch& m_watch;
  QObject m_context;  // the slow path's calls are dropped with it
  int m_fd = -1;
  bool m_watched = false;
};
