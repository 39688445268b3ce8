/*
 * Checks that a bounded ring backed by a slower queue hands values from one producer to one
 * consumer in order, without loss or repeats. A push reports its route, and on kFallback the
 * caller itself must queue the value and later pass it to DeliverFallback. The first two tests
 * step through this on one thread; the last runs producer and consumer concurrently.
 */
#include "publish/NewsHandOver.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using HandOver = NewsHandOver<int, 4>;

// One producer, one consumer and the slow first-in first-out path, driven step by step.
struct Harness {
  HandOver handOver;
  std::deque<int> slowPath;
  std::vector<int> applied;
  int next = 1;

  HandOver::Route Push() {
    const int value = next++;
    const HandOver::Route route = handOver.Push(value);
    if (route == HandOver::Route::kFallback) slowPath.push_back(value);
    return route;
  }
  void Drain() {
    handOver.Drain([&](int v) { applied.push_back(v); });
  }
  void DeliverOne() {
    if (slowPath.empty()) return;
    const int value = slowPath.front();
    slowPath.pop_front();
    handOver.DeliverFallback(value, [&](int v) { applied.push_back(v); });
  }
  // The ring may still hold values older than the queued ones, so the order holds only if
  // DeliverFallback applies those first.
  void Finish() {
    while (!slowPath.empty()) DeliverOne();
    Drain();
  }
  std::vector<int> Expected() const {
    std::vector<int> all;
    for (int v = 1; v < next; ++v) all.push_back(v);
    return all;
  }
};

TEST(NewsHandOver, AFullRingSendsTheRestTheSlowWayAndTheRingServesAgainOnceTheyAreDelivered) {
  Harness h;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.Push(), HandOver::Route::kRing);
  EXPECT_EQ(h.Push(), HandOver::Route::kFallback);  // full
  h.Drain();                                        // room again, but 5 is still on its way
  EXPECT_EQ(h.Push(), HandOver::Route::kFallback);  // so 6 must follow it
  h.DeliverOne();
  EXPECT_EQ(h.Push(), HandOver::Route::kFallback);  // 6 is still on its way
  // 6 and then 7, which the push above sent the slow way, must both arrive before 8 may use the
  // ring.
  h.DeliverOne();
  h.DeliverOne();
  EXPECT_EQ(h.Push(), HandOver::Route::kRing);
  h.Finish();
  EXPECT_EQ(h.applied, h.Expected());
}

// Every interleaving of pushes, drains and slow deliveries keeps the order and loses nothing.
TEST(NewsHandOver, AnyScheduleDeliversEveryEntryOnceInOrder) {
  for (unsigned seed = 0; seed < 2000; ++seed) {
    std::mt19937 random(seed);
    // Pushes take 6 of 10 steps on average, so the four slots fill often and both routes get used.
    std::discrete_distribution<int> step({6, 2, 2});  // push, drain, deliver one
    Harness h;
    for (int i = 0; i < 60; ++i) {
      switch (step(random)) {
        case 0:
          h.Push();
          break;
        case 1:
          h.Drain();
          break;
        default:
          h.DeliverOne();
          break;
      }
    }
    h.Finish();
    ASSERT_EQ(h.applied, h.Expected()) << "seed " << seed;
  }
}

TEST(NewsHandOver, TwoThreadsKeepTheOrder) {
  constexpr int kCount = 200000;
  NewsHandOver<int, 8> handOver;
  std::mutex slowMutex;
  std::deque<int> slowPath;
  std::thread producer([&] {
    for (int v = 0; v < kCount; ++v) {
      if (handOver.Push(v) == NewsHandOver<int, 8>::Route::kFallback) {
        std::lock_guard lock(slowMutex);
        slowPath.push_back(v);
      }
    }
  });
  std::vector<int> applied;
  applied.reserve(kCount);
  const auto apply = [&](int v) { applied.push_back(v); };
  // A lost value would keep this loop running forever; a repeated one ends it early and fails the
  // order check below.
  while (applied.size() < static_cast<std::size_t>(kCount)) {
    handOver.Drain(apply);
    std::unique_lock lock(slowMutex);
    // Can be empty although Push has already returned kFallback, as the producer queues the value
    // afterwards; the next pass looks again.
    if (!slowPath.empty()) {
      const int value = slowPath.front();
      slowPath.pop_front();
      // Released before applying, so the producer can queue further values meanwhile.
      lock.unlock();
      handOver.DeliverFallback(value, apply);
    }
  }
  producer.join();
  ASSERT_EQ(applied.size(), static_cast<std::size_t>(kCount));
  for (int v = 0; v < kCount; ++v) ASSERT_EQ(applied[static_cast<std::size_t>(v)], v);
}

}  // namespace
