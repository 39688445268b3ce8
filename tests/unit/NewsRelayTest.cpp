// The one path of the worker's news to the user-interface thread (NewsRelay over NewsQueue):
// what is news, the change set carried with each report, order, a backlog longer than the
// queue, listeners that come and go while they are told, stopping, the listener told on the
// worker's own thread, and the two threads at once (the thread sanitizer's run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "publish/NewsRelay.h"

namespace {

using ::testing::ElementsAre;

std::string Text(const PublishedSwitches& s) {
  return std::to_string(s.previous) + ">" + std::to_string(s.bits) + "/" +
         std::to_string(s.changed);
}

class RecordingListener : public WorkerNewsListener {
 public:
  explicit RecordingListener(std::string name) : m_name(std::move(name)) {}
  void ConnectionChanged(bool connected) override {
    heard.push_back(m_name + (connected ? ":connected" : ":disconnected"));
  }
  void SwitchesPublished(const PublishedSwitches& switches) override {
    heard.push_back(m_name + ":" + Text(switches));
  }
  void AttemptEnded() override { heard.push_back(m_name + ":ended"); }
  std::vector<std::string> heard;

 private:
  std::string m_name;
};

class CountingWaker : public NewsRelay::Waker {
 public:
  void Wake() override {
    ++wakes;
    if (journal != nullptr) journal->push_back("wake");
  }
  std::vector<std::string>* journal = nullptr;
  std::atomic<int> wakes{0};
};

// A relay with its waker attached; on the heap (the queue is inside it).
struct Path {
  std::unique_ptr<NewsRelay> relay = std::make_unique<NewsRelay>();
  CountingWaker waker;
  Path() { relay->Attach(&waker); }
  ~Path() { relay->Attach(nullptr); }
};

TEST(SwitchChanges, AreTheChangedInputsInIndexOrderWithTheirNewState) {
  struct Case {
    std::uint8_t previous, bits;
    std::vector<SwitchChange> changes;
  };
  const std::vector<Case> cases = {
      {0x00, 0x00, {}},
      {0x08, 0x01, {{0, true}, {3, false}}},
      {0x00, 0x1F, {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}}},
      {0x20, 0xC0, {}},           // bits 5..7 are no switch
      {0x80, 0x42, {{1, true}}},  // beside a real change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(PublishSwitches(c.previous, c.bits)));
    const PublishedSwitches published = PublishSwitches(c.previous, c.bits);
    std::vector<SwitchChange> changes;
    for (const SwitchChange change : ChangesOf(published)) changes.push_back(change);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(ChangesOf(published).size(), c.changes.size());
  }
}

TEST(NewsRelay, EveryListenerHearsEachPieceOfNewsInOrderWithItsChanges) {
  Path p;
  RecordingListener refresh("refresh");
  RecordingListener bus("bus");
  p.relay->AddListener(refresh);
  p.relay->AddListener(bus);
  p.relay->ConnectionChanged(true);
  p.relay->SwitchesPublished(PublishSwitches(0, 1));
  p.relay->SwitchesPublished(PublishSwitches(1, 1));     // the same byte: no news
  p.relay->SwitchesPublished(PublishSwitches(1, 0x21));  // bit 5 only: news, no change
  p.relay->SwitchesPublished(PublishSwitches(0x21, 0));
  p.relay->ConnectionChanged(false);  // the listeners now take every switch as off
  p.relay->ConnectionChanged(true);
  p.relay->SwitchesPublished(PublishSwitches(0, 0));  // the first after a change: news
  p.relay->SwitchesPublished(PublishSwitches(0, 0));
  EXPECT_EQ(p.waker.wakes, 1);  // one wake-up while news wait
  p.relay->Drain();
  EXPECT_THAT(bus.heard, ElementsAre("bus:connected", "bus:0>1/1", "bus:1>33/0", "bus:33>0/1",
                                     "bus:disconnected", "bus:connected", "bus:0>0/0"));
  EXPECT_EQ(refresh.heard.size(), bus.heard.size());
  // Drained: the next piece wakes again.
  p.relay->SwitchesPublished(PublishSwitches(0, 4));
  EXPECT_EQ(p.waker.wakes, 2);
}

// A listener that leaves while it is told, or sends another away, or brings one in: each of
// the others hears what it would have heard.
TEST(NewsRelay, ListenersThatComeAndGoWhileTheyAreToldMissNothingOfTheOthers) {
  struct Changing : RecordingListener {
    using RecordingListener::RecordingListener;
    std::function<void()> onConnection;
    void ConnectionChanged(bool connected) override {
      RecordingListener::ConnectionChanged(connected);
      if (onConnection) std::exchange(onConnection, nullptr)();
    }
  };
  Path p;
  Changing leaving("leaving"), sending("sending");
  RecordingListener after("after"), sentAway("sentAway"), brought("brought");
  p.relay->AddListener(leaving);
  p.relay->AddListener(after);
  p.relay->AddListener(sending);
  p.relay->AddListener(sentAway);
  leaving.onConnection = [&] { p.relay->RemoveListener(leaving); };
  sending.onConnection = [&] {
    p.relay->RemoveListener(sentAway);
    p.relay->AddListener(brought);
  };
  p.relay->ConnectionChanged(true);
  p.relay->SwitchesPublished(PublishSwitches(0, 2));
  p.relay->Drain();
  EXPECT_THAT(leaving.heard, ElementsAre("leaving:connected"));
  EXPECT_THAT(after.heard, ElementsAre("after:connected", "after:0>2/2"));
  EXPECT_THAT(sending.heard, ElementsAre("sending:connected", "sending:0>2/2"));
  EXPECT_TRUE(sentAway.heard.empty());
  EXPECT_THAT(brought.heard, ElementsAre("brought:0>2/2"));
}

// A stall of more than a minute at the box's fastest rate (10 ms): every report still comes
// whole and in order, so that the D-Bus signals stay exact.
TEST(NewsRelay, AMinuteOfReportsWaitsWholeForAStalledUserInterface) {
  Path p;
  RecordingListener bus("bus");
  p.relay->AddListener(bus);
  constexpr int kReports = 6000;
  ASSERT_GE(NewsRelay::kQueueEntries, static_cast<std::size_t>(kReports) + 1);
  p.relay->ConnectionChanged(true);
  for (int i = 0; i < kReports; ++i) {
    p.relay->SwitchesPublished(PublishSwitches(static_cast<std::uint8_t>(i % 32),
                                               static_cast<std::uint8_t>((i + 1) % 32)));
  }
  p.relay->Drain();
  ASSERT_EQ(bus.heard.size(), kReports + 1u);
  EXPECT_EQ(p.relay->Merged(), 0u);
  for (int i = 0; i < kReports; ++i) {
    EXPECT_EQ(bus.heard[i + 1],
              "bus:" + Text(PublishSwitches(static_cast<std::uint8_t>(i % 32),
                                            static_cast<std::uint8_t>((i + 1) % 32))));
  }
}

// Beyond what the queue holds: intermediate switch states go, never the latest one and never
// a connection change, and the order stays.
TEST(NewsQueue, AFullQueueDropsIntermediateSwitchStatesOnly) {
  const auto up = [](bool connected) {
    WorkerNews news;
    news.kind = WorkerNews::Kind::kConnection;
    news.connected = connected;
    return news;
  };
  const auto sw = [](std::uint8_t previous, std::uint8_t bits) {
    return WorkerNews{WorkerNews::Kind::kSwitches, false, PublishSwitches(previous, bits)};
  };
  const auto text = [](const WorkerNews& n) {
    return n.kind == WorkerNews::Kind::kConnection ? std::string(n.connected ? "up" : "down")
                                                   : Text(n.switches);
  };
  struct Case {
    const char* name;
    std::vector<WorkerNews> pushed;
    std::vector<std::string> taken;
  };
  const std::vector<Case> cases = {
      {"room for all", {up(true), sw(0, 1), sw(1, 3)}, {"up", "0>1/1", "1>3/2"}},
      {"one more than the ring: still whole",
       {up(true), sw(0, 1), sw(1, 3), sw(3, 2), sw(2, 6)},
       {"up", "0>1/1", "1>3/2", "3>2/1", "2>6/4"}},
      {"reports beyond it merge, counted from the first",
       {up(true), sw(0, 1), sw(1, 3), sw(3, 2), sw(2, 6), sw(6, 7), sw(7, 5)},
       {"up", "0>1/1", "1>3/2", "3>2/1", "2>5/7"}},
      {"connection changes beyond it all stay, and the state after the last",
       {up(true), sw(0, 1), sw(1, 3), sw(3, 2), sw(2, 6), up(false), up(true), sw(6, 6), sw(6, 4),
        up(false), up(true), sw(4, 5), sw(5, 1)},
       {"up", "0>1/1", "1>3/2", "3>2/1", "down", "up", "down", "up", "4>1/5"}},
      {"the latest state stays before a connection change",
       {sw(0, 1), sw(1, 3), sw(3, 2), sw(2, 6), sw(6, 7), sw(7, 3), up(false)},
       {"0>1/1", "1>3/2", "3>2/1", "2>6/4", "6>3/5", "down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewsQueue<4> queue;
    for (const WorkerNews& news : c.pushed) queue.Push(news);
    std::vector<std::string> taken;
    WorkerNews out[3];  // fewer than wait: taken in turns
    while (const std::size_t n = queue.Take(out, 3)) {
      for (std::size_t i = 0; i < n; ++i) taken.push_back(text(out[i]));
    }
    EXPECT_EQ(taken, c.taken);
  }
}

// The record taken while the ring fills again behind it: the ring's older entries, the record,
// then the newer entries.
TEST(NewsQueue, WhatFollowsAnOverflowComesAfterIt) {
  NewsQueue<2> queue;
  const auto sw = [](std::uint8_t previous, std::uint8_t bits) {
    return WorkerNews{WorkerNews::Kind::kSwitches, false, PublishSwitches(previous, bits)};
  };
  EXPECT_TRUE(queue.Push(sw(0, 1)));   // the first wakes
  EXPECT_FALSE(queue.Push(sw(1, 2)));  // the ring had news already
  EXPECT_TRUE(queue.Push(sw(2, 3)));   // into the record: wakes
  WorkerNews out[4];
  ASSERT_EQ(queue.Take(out, 1), 1u);
  EXPECT_EQ(Text(out[0].switches), "0>1/1");
  EXPECT_TRUE(queue.Push(sw(3, 4)));  // still into the record, as long as it waits
  ASSERT_EQ(queue.Take(out, 4), 2u);  // the ring's older entry, then the record; then empty
  EXPECT_EQ(Text(out[0].switches), "1>2/3");
  EXPECT_EQ(Text(out[1].switches), "2>4/6");
  EXPECT_TRUE(queue.Push(sw(4, 5)));  // into the ring again, which was empty
  ASSERT_EQ(queue.Take(out, 4), 1u);
  EXPECT_EQ(Text(out[0].switches), "4>5/1");
  EXPECT_EQ(queue.Take(out, 4), 0u);
}

// A small queue between two real threads, overflowing all the time: every connection change in
// order, each switch byte's changes counted from the byte before it within a connection, and
// the last byte of all. Under the thread sanitizer, the data-race check of the queue.
TEST(NewsQueue, TwoThreadsOverflowingKeepEveryConnectionChangeAndTheLatestState) {
  NewsQueue<16> queue;
  constexpr int kConnections = 200;
  constexpr int kReports = 300;
  std::atomic<bool> done{false};
  std::uint8_t lastSent = 0;
  std::thread producer([&] {
    std::uint8_t bits = 0;
    for (int c = 0; c < kConnections; ++c) {
      WorkerNews change;
      change.kind = WorkerNews::Kind::kConnection;
      change.connected = c % 2 == 0;
      queue.Push(change);
      if (!change.connected) continue;
      for (int i = 0; i < kReports; ++i) {
        const auto next = static_cast<std::uint8_t>((bits + 1 + i % 3) & 0x1f);
        queue.Push(WorkerNews{WorkerNews::Kind::kSwitches, false, PublishSwitches(bits, next)});
        bits = next;
      }
    }
    lastSent = bits;
    done = true;
  });
  std::vector<bool> connections;
  std::uint8_t bits = 0;
  bool first = true, chained = true;
  WorkerNews out[5];
  const auto take = [&] {
    const std::size_t n = queue.Take(out, 5);
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i].kind == WorkerNews::Kind::kConnection) {
        connections.push_back(out[i].connected);
        first = true;
        continue;
      }
      const PublishedSwitches& s = out[i].switches;
      if ((!first && s.previous != bits) || s.changed != ChangedSwitches(s.previous, s.bits).mask)
        chained = false;
      first = false;
      bits = s.bits;
    }
    return n;
  };
  while (!done) take();
  producer.join();
  while (take() > 0) {
  }
  std::vector<bool> expected;
  for (int c = 0; c < kConnections; ++c) expected.push_back(c % 2 == 0);
  EXPECT_EQ(connections, expected);
  EXPECT_TRUE(chained);
  EXPECT_EQ(bits, lastSent);
}

TEST(NewsRelay, AnAttemptsEndIsToldWhenItLeavesSomethingNewOrWasAskedFor) {
  Path p;
  RecordingListener refresh("refresh");
  p.relay->AddListener(refresh);
  struct Step {
    const char* name;
    void (*tell)(NewsRelay&);
    bool told;
  };
  const std::vector<Step> steps = {
      {"first end", [](NewsRelay& r) { r.AttemptEnded(false, DeviceProblem::kNotFound); }, true},
      {"same end", [](NewsRelay& r) { r.AttemptEnded(false, DeviceProblem::kNotFound); }, false},
      {"other problem", [](NewsRelay& r) { r.AttemptEnded(false, DeviceProblem::kBusy); }, true},
      {"same again", [](NewsRelay& r) { r.AttemptEnded(false, DeviceProblem::kBusy); }, false},
      {"ends connected", [](NewsRelay& r) { r.AttemptEnded(true, DeviceProblem::kNone); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    refresh.heard.clear();
    const int wakes = p.waker.wakes;
    step.tell(*p.relay);
    p.relay->Drain();
    EXPECT_EQ(p.waker.wakes - wakes, step.told ? 1 : 0);
    EXPECT_EQ(refresh.heard,
              step.told ? std::vector<std::string>{"refresh:ended"} : std::vector<std::string>{});
  }
}

TEST(NewsRelay, StoppingDropsWhatWaitsAndWhatComesAfter) {
  Path p;
  RecordingListener keys("keys");
  p.relay->AddListener(keys);
  p.relay->ConnectionChanged(true);
  p.relay->SwitchesPublished(PublishSwitches(0, 1));
  p.relay->AttemptEnded(false, DeviceProblem::kNotFound);
  p.relay->Attach(nullptr);
  p.relay->ConnectionChanged(false);
  p.relay->Drain();
  EXPECT_TRUE(keys.heard.empty());
  // Attached again, the path carries what comes from then on.
  p.relay->Attach(&p.waker);
  p.relay->ConnectionChanged(true);
  p.relay->Drain();
  EXPECT_THAT(keys.heard, ElementsAre("keys:connected"));
}

TEST(NewsRelay, TheWorkerListenerHearsTheSameNewsFirstAndNothingOnceDetached) {
  Path p;
  RecordingListener keys("keys");
  p.relay->AddListener(keys);
  RecordingListener worker("worker");
  p.relay->SetWorkerListener(&worker);
  p.waker.journal = &worker.heard;  // one journal: who heard first
  p.relay->ConnectionChanged(true);
  p.relay->SwitchesPublished(PublishSwitches(0, 1));
  p.relay->SwitchesPublished(PublishSwitches(1, 1));  // no news for either
  p.relay->SwitchesPublished(PublishSwitches(1, 0));
  p.relay->SetWorkerListener(nullptr);
  p.relay->SwitchesPublished(PublishSwitches(0, 1));
  p.relay->Drain();
  EXPECT_THAT(worker.heard,
              ElementsAre("worker:connected", "wake", "worker:0>1/1", "worker:1>0/1"));
  EXPECT_THAT(keys.heard, ElementsAre("keys:connected", "keys:0>1/1", "keys:1>0/1", "keys:0>1/1"));
  // Without a waker too: the worker's listener does not depend on the user-interface thread.
  p.relay->Attach(nullptr);
  p.relay->SetWorkerListener(&worker);
  p.relay->SwitchesPublished(PublishSwitches(1, 0));
  EXPECT_EQ(worker.heard.back(), "worker:1>0/1");
}

// The worker and the user-interface thread at once, the queue overflowing now and then: every
// connection change arrives in order, the switch bytes chain within each connection, the last
// byte arrives; then a stop while news wait and the worker goes on. Under the thread sanitizer
// this is the data-race check of the path.
TEST(NewsRelay, TwoThreadsKeepTheConnectionChangesTheChainAndTheLatestState) {
  struct Checking : WorkerNewsListener {
    std::vector<bool> connections;
    std::uint8_t bits = 0;
    bool first = true;
    bool chained = true;
    void ConnectionChanged(bool connected) override {
      connections.push_back(connected);
      first = true;
    }
    void SwitchesPublished(const PublishedSwitches& s) override {
      // Within a connection each byte's changes count from the byte heard before it.
      if ((!first && s.previous != bits) || s.changed != ChangedSwitches(s.previous, s.bits).mask)
        chained = false;
      first = false;
      bits = s.bits;
    }
  };
  Path p;
  Checking checking;
  p.relay->AddListener(checking);
  constexpr int kConnections = 20;
  constexpr int kReports = 3000;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::uint8_t bits = 0;
    for (int c = 0; c < kConnections; ++c) {
      p.relay->ConnectionChanged(true);
      for (int i = 0; i < kReports; ++i) {
        const std::uint8_t next = static_cast<std::uint8_t>((bits + 1 + i % 3) & 0x1f);
        p.relay->SwitchesPublished(PublishSwitches(bits, next));
        bits = next;
      }
      if (c + 1 < kConnections) p.relay->ConnectionChanged(false);
    }
    done = true;
  });
  while (!done) {
    p.relay->Drain();
    std::this_thread::yield();
  }
  worker.join();
  p.relay->Drain();
  std::vector<bool> expected;
  for (int c = 0; c < kConnections; ++c) {
    expected.push_back(true);
    if (c + 1 < kConnections) expected.push_back(false);
  }
  EXPECT_EQ(checking.connections, expected);
  EXPECT_TRUE(checking.chained);
  std::uint8_t last = 0;
  for (int c = 0; c < kConnections; ++c) {
    for (int i = 0; i < kReports; ++i) last = static_cast<std::uint8_t>((last + 1 + i % 3) & 0x1f);
  }
  EXPECT_EQ(checking.bits, last);

  // A stop while the worker publishes and news wait: nothing is told after it.
  std::thread late([&] {
    for (int i = 0; i < 10000; ++i) {
      const auto bit = static_cast<std::uint8_t>(i & 1);
      p.relay->SwitchesPublished(PublishSwitches(bit, static_cast<std::uint8_t>(bit ^ 1)));
    }
  });
  p.relay->Attach(nullptr);
  const std::size_t heardBefore = checking.connections.size();
  const std::uint8_t bitsBefore = checking.bits;
  late.join();
  p.relay->Drain();
  EXPECT_EQ(checking.connections.size(), heardBefore);
  EXPECT_EQ(checking.bits, bitsBefore);
}

}  // namespace
