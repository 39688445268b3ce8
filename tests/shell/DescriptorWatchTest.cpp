// The user-interface thread's descriptors behind one notifier: each callback for its own
// descriptor, level-triggered, and a callback may unwatch itself. Both ways of watching (one
// shared epoll descriptor, or a notifier each when epoll cannot be had) must behave alike.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>

#include "platform/linux/system/DescriptorWatch.h"

namespace {

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "descriptor_watch_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  return *application;
}

// Runs the event loop until `done` holds or 5 s have passed; whether it holds.
bool LoopUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(5000);
  while (!done() && !deadline.hasExpired()) {
    Application().processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return done();
}

struct EventFd {
  EventFd() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EventFd() { close(fd); }
  void Signal() const { eventfd_write(fd, 1); }
  void Drain() const {
    eventfd_t count = 0;
    eventfd_read(fd, &count);
  }
  int fd;
};

// A callback that reads its descriptor empty and counts its calls.
std::function<void()> DrainAndCount(const EventFd& e, int& calls) {
  return [&e, &calls] {
    e.Drain();
    ++calls;
  };
}

class DescriptorWatchTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Application(); }
};

TEST_P(DescriptorWatchTest, EachReadableDescriptorCallsItsOwnCallbackOnly) {
  DescriptorWatch watch(GetParam());
  EventFd a, b;
  int callsA = 0, callsB = 0;
  ASSERT_TRUE(watch.Watch(a.fd, DrainAndCount(a, callsA)));
  ASSERT_TRUE(watch.Watch(b.fd, DrainAndCount(b, callsB)));
  a.Signal();
  ASSERT_TRUE(LoopUntil([&] { return callsA == 1; }));
  b.Signal();
  ASSERT_TRUE(LoopUntil([&] { return callsB == 1; }));
  // b's call came after a had been drained: a was not called again.
  EXPECT_EQ(callsA, 1);
  watch.Unwatch(a.fd);
  watch.Unwatch(b.fd);
}

TEST_P(DescriptorWatchTest, ADescriptorLeftReadableIsReportedAgain) {
  DescriptorWatch watch(GetParam());
  EventFd a;
  int calls = 0;
  ASSERT_TRUE(watch.Watch(a.fd, [&] { ++calls; }));
  a.Signal();
  EXPECT_TRUE(LoopUntil([&] { return calls >= 3; }));
  watch.Unwatch(a.fd);
}

TEST_P(DescriptorWatchTest, ACallbackThatUnwatchesItselfIsNotCalledAgain) {
  DescriptorWatch watch(GetParam());
  EventFd a, b;
  int callsA = 0, callsB = 0;
  ASSERT_TRUE(watch.Watch(a.fd, [&] {
    ++callsA;
    watch.Unwatch(a.fd);  // left readable on purpose
  }));
  ASSERT_TRUE(watch.Watch(b.fd, DrainAndCount(b, callsB)));
  a.Signal();
  ASSERT_TRUE(LoopUntil([&] { return callsA == 1; }));
  // Two passes of b after a's last call: a, still readable, would have been called by now.
  b.Signal();
  ASSERT_TRUE(LoopUntil([&] { return callsB == 1; }));
  b.Signal();
  ASSERT_TRUE(LoopUntil([&] { return callsB == 2; }));
  EXPECT_EQ(callsA, 1);
  watch.Unwatch(b.fd);
}

TEST_P(DescriptorWatchTest, WatchingAgainReplacesTheCallbackAndBadDescriptorsAreRefused) {
  DescriptorWatch watch(GetParam());
  EventFd a;
  int first = 0, second = 0;
  EXPECT_FALSE(watch.Watch(-1, [] {}));
  ASSERT_TRUE(watch.Watch(a.fd, DrainAndCount(a, first)));
  ASSERT_TRUE(watch.Watch(a.fd, DrainAndCount(a, second)));
  a.Signal();
  ASSERT_TRUE(LoopUntil([&] { return second == 1; }));
  EXPECT_EQ(first, 0);
  watch.Unwatch(a.fd);
  watch.Unwatch(a.fd);  // not watched any more: ignored
}

// A regular file, which epoll refuses to poll, is watched all the same (and is always readable).
TEST_P(DescriptorWatchTest, ADescriptorThatEpollRefusesIsWatchedAllTheSame) {
  DescriptorWatch watch(GetParam());
  char path[] = "/tmp/descriptor-watch-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int calls = 0;
  ASSERT_TRUE(watch.Watch(file, [&] {
    ++calls;
    watch.Unwatch(file);
  }));
  EXPECT_TRUE(LoopUntil([&] { return calls == 1; }));
  close(file);
}

INSTANTIATE_TEST_SUITE_P(Ways, DescriptorWatchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OneEpollDescriptor" : "NotifierEach";
                         });

}  // namespace
