#pragma once

#include <cstdint>

#include "platform/DevicePort.h"

// A report's switch byte as the reader published it: `previous` is the byte the companion's
// changes are computed against, and bit i of `changed` is set for each switch input i whose
// bit differs between the two (bits 5..7 never count). The reader computes `changed` once per
// report (PublishSwitches, publish/SwitchChanges.h) and every outlet uses it as it comes.
struct PublishedSwitches {
  std::uint8_t previous = 0;
  std::uint8_t bits = 0;
  std::uint8_t changed = 0;
  friend bool operator==(const PublishedSwitches&, const PublishedSwitches&) = default;
};

// Told what the reader thread publishes, in the order it publishes it, for every outlet beyond
// the block and the companion (the one event path to the user-interface thread, NewsRelay).
// Each call comes after the reader has stored what it tells in RuntimeState.
//
// Called on the reader thread. An implementation must not block: it hands the news to another
// thread and returns. Services::observer is set before the reader starts and stays until the
// reader has stopped; null means nobody listens.
class StateObserver {
 public:
  virtual ~StateObserver() = default;
  // The block's connected byte as the reader writes it: true once the device is open, false
  // as soon as the read loop has ended.
  virtual void ConnectionChanged(bool connected) = 0;
  // A report's switch byte has been published to the block, right where the companion is
  // notified.
  virtual void SwitchesPublished(const PublishedSwitches& switches) = 0;
  // The attempt has ended, after its last write: the connection flag and the problem it leaves
  // in RuntimeState. Not told for an attempt that the reader's stop ended.
  virtual void AttemptEnded(bool connected, DeviceProblem problem) {
    static_cast<void>(connected);
    static_cast<void>(problem);
  }
};
