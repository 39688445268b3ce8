// The relay of the worker's news to the user-interface thread's listeners: order, the slow
// path when the ring is full, nothing after the waker is detached, and the listener told on
// the worker's own thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/NewsRelay.h"

namespace {

using ::testing::ElementsAre;

class RecordingListener : public WorkerNewsListener {
 public:
  explicit RecordingListener(std::string name) : m_name(std::move(name)) {}
  void ConnectionChanged(bool connected) override {
    heard.push_back(m_name + (connected ? ":connected" : ":disconnected"));
  }
  void SwitchesPublished(std::uint8_t previous, std::uint8_t bits) override {
    heard.push_back(m_name + ":" + std::to_string(previous) + ">" + std::to_string(bits));
  }
  std::vector<std::string> heard;

 private:
  std::string m_name;
};

class QueueWaker : public NewsRelay::Waker {
 public:
  void Wake() override {
    ++wakes;
    if (journal != nullptr) journal->push_back("wake");
  }
  std::vector<std::string>* journal = nullptr;
  void SendSlow(const WorkerNews& news) override { slow.push_back(news); }
  int wakes = 0;
  std::vector<WorkerNews> slow;
};

TEST(NewsRelay, EveryListenerHearsEachChangeInOrder) {
  NewsRelay relay;
  RecordingListener bus("bus");
  RecordingListener keys("keys");
  relay.AddListener(bus);
  relay.AddListener(keys);
  QueueWaker waker;
  relay.Attach(&waker);
  relay.ConnectionChanged(true);
  relay.SwitchesPublished(0, 1);
  relay.SwitchesPublished(1, 1);  // no change: no news
  relay.SwitchesPublished(1, 0);
  relay.Drain();
  EXPECT_EQ(waker.wakes, 3);
  EXPECT_THAT(bus.heard, ElementsAre("bus:connected", "bus:0>1", "bus:1>0"));
  EXPECT_EQ(keys.heard.size(), 3u);
}

TEST(NewsRelay, TheFirstSwitchByteAfterAConnectionChangeIsNewsEvenWhenUnchanged) {
  NewsRelay relay;
  RecordingListener keys("keys");
  relay.AddListener(keys);
  QueueWaker waker;
  relay.Attach(&waker);
  relay.ConnectionChanged(true);
  relay.SwitchesPublished(0, 1);
  relay.ConnectionChanged(false);  // the listeners now take switch 1 as off
  relay.ConnectionChanged(true);
  relay.SwitchesPublished(1, 1);  // still on when the box came back
  relay.SwitchesPublished(1, 1);
  relay.Drain();
  EXPECT_THAT(keys.heard, ElementsAre("keys:connected", "keys:0>1", "keys:disconnected",
                                      "keys:connected", "keys:1>1"));
}

TEST(NewsRelay, AFullRingGoesTheSlowWayWithoutLosingOrder) {
  NewsRelay relay;
  RecordingListener keys("keys");
  relay.AddListener(keys);
  QueueWaker waker;
  relay.Attach(&waker);
  // 256 entries fill the ring; the next two take the slow path.
  for (int i = 0; i < 258; ++i) relay.SwitchesPublished(i % 2, (i + 1) % 2);
  ASSERT_EQ(waker.slow.size(), 2u);
  for (const WorkerNews& news : waker.slow) relay.DeliverSlow(news);
  relay.Drain();
  ASSERT_EQ(keys.heard.size(), 258u);
  for (int i = 0; i < 258; ++i) {
    EXPECT_EQ(keys.heard[i], "keys:" + std::to_string(i % 2) + ">" + std::to_string((i + 1) % 2));
  }
}

TEST(NewsRelay, NothingIsKeptOnceTheWakerIsDetached) {
  NewsRelay relay;
  RecordingListener keys("keys");
  relay.AddListener(keys);
  relay.SwitchesPublished(0, 1);  // before any waker
  QueueWaker waker;
  relay.Attach(&waker);
  relay.Attach(nullptr);
  relay.ConnectionChanged(false);
  relay.Drain();
  EXPECT_EQ(waker.wakes, 0);
  EXPECT_TRUE(keys.heard.empty());
}

TEST(NewsRelay, TheWorkerListenerHearsTheSameNewsFirstAndNothingOnceDetached) {
  NewsRelay relay;
  RecordingListener keys("keys");
  relay.AddListener(keys);
  RecordingListener worker("worker");
  relay.SetWorkerListener(&worker);
  QueueWaker waker;
  waker.journal = &worker.heard;  // one journal: who heard first
  relay.Attach(&waker);
  relay.ConnectionChanged(true);
  relay.SwitchesPublished(0, 1);
  relay.SwitchesPublished(1, 1);  // no news for either
  relay.SwitchesPublished(1, 0);
  relay.SetWorkerListener(nullptr);
  relay.SwitchesPublished(0, 1);
  relay.Drain();
  EXPECT_THAT(worker.heard, ElementsAre("worker:connected", "wake", "worker:0>1", "wake",
                                        "worker:1>0", "wake", "wake"));
  EXPECT_THAT(keys.heard, ElementsAre("keys:connected", "keys:0>1", "keys:1>0", "keys:0>1"));
  // Without a waker too: the worker's listener does not depend on the user-interface thread.
  relay.Attach(nullptr);
  relay.SetWorkerListener(&worker);
  relay.SwitchesPublished(1, 0);
  EXPECT_EQ(worker.heard.back(), "worker:1>0");
}

}  // namespace
