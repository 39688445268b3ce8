#include "platform/linux/entry/TerminationSignals.h"

#include "platform/linux/system/DescriptorWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// [0] is written by the handler, [1] is read by the event loop.
int g_signalSockets[2] = {-1, -1};

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // Non-blocking: when the socket is full a request is already pending, and that is enough.
  [[maybe_unused]] const ssize_t ignored = write(g_signalSockets[0], &byte, 1);
  errno = savedErrno;
}

}  // namespace

void TerminationSignals::CatchEarly() {
  if (g_signalSockets[0] >= 0) return;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSockets) != 0) {
    g_signalSockets[0] = g_signalSockets[1] = -1;
    return;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int handled : kHandledSignals) sigaction(handled, &action, nullptr);
}

TerminationSignals::TerminationSignals(DescriptorWatch& watch) : m_watch(watch) {
  CatchEarly();
  if (g_signalSockets[1] < 0) return;
  // Level-triggered: a signal that came before the loop ran is taken up at its first pass.
  m_watching = m_watch.Watch(g_signalSockets[1], [this] { OnReadable(); });
}

TerminationSignals::~TerminationSignals() {
  // The event loop has ended and the program is on its way out: a late signal must neither
  // write into a closed descriptor nor turn the exit into a death by signal.
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  for (int handled : kHandledSignals) sigaction(handled, &action, nullptr);
  if (m_watching) m_watch.Unwatch(g_signalSockets[1]);
  m_watching = false;
  for (int& fd : g_signalSockets) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void TerminationSignals::OnReadable() {
  char buffer[64];
  while (read(g_signalSockets[1], buffer, sizeof buffer) > 0) {
  }
  emit Requested();
}
