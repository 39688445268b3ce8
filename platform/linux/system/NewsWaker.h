#pragma once

#include "publish/NewsRelay.h"

class DescriptorWatch;

// Wakes the user-interface thread for the worker's news (NewsRelay): an eventfd that the
// DescriptorWatch reads, after which the relay hands out what waits. While it lives it is the
// relay's waker; create it on the user-interface thread after the relay's listeners are
// added, and destroy it before they go (which stops the path: see NewsRelay::Attach).
class NewsWaker : public NewsRelay::Waker {
 public:
  NewsWaker(NewsRelay& relay, DescriptorWatch& watch);
  ~NewsWaker() override;
  NewsWaker(const NewsWaker&) = delete;
  NewsWaker& operator=(const NewsWaker&) = delete;

  // The eventfd is made and watched, and the relay attached.
  bool Active() const { return m_watched; }

  void Wake() override;

 private:
  NewsRelay& m_relay;
  DescriptorWatch& m_watch;
  int m_fd = -1;
  bool m_watched = false;
};
