#pragma once

// Fakes of the interfaces behind switches as keys: the synthetic input backend and the
// per-user settings file.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "input/KeyNames.h"
#include "platform/KeySettingsStore.h"
#include "platform/SyntheticInput.h"
#include "platform/WakeSignal.h"
#include "tests/support/Fakes.h"

// Records "Open", "Press(space)" and "Release(space)" (the names of KeyName), "Move(dx,dy)" and
// "Scroll(steps)". A call before a successful Open, or a Send with InputKey::None, is recorded
// as "BadSend(...)", "BadMove(...)" or "BadScroll(...)": the interface forbids it, and a test
// that sees one fails.
class FakeSyntheticInput : public SyntheticInput, public Recorder {
 public:
  bool openResult = true;
  std::string openWhyNot = "no input device (test)";
  bool sendResult = true;
  bool Open(std::string& whyNot) override;
  bool Send(InputKey key, bool down) override;
  bool MovePointer(int dx, int dy) override;
  bool Scroll(int steps) override;
  bool opened = false;

 private:
  // Records `call` with `what`, or as a bad one before a successful Open.
  bool Took(const std::string& call, const std::string& what);
};

// The file as a string in memory: `text` empty and `present` false is no file.
class FakeKeySettingsStore : public KeySettingsStore, public Recorder {
 public:
  bool present = false;
  std::string text;
  bool readFails = false;
  bool writeFails = false;
  std::string Location() const override { return "/home/user/.config/korvelanix-keys.conf"; }
  ReadResult Read(std::size_t maxBytes, std::string& out, std::string& whyNot) override;
  bool Write(const std::string& newText, std::string& whyNot) override;
};

// A WakeSignal on a mutex and a condition variable, whose test can wait until the owning thread
// sleeps with no signal left to take: it has then done all it was woken for.
class TestWakeSignal : public WakeSignal {
 public:
  void Signal() override;
  void Wait(std::optional<std::uint32_t> ms) override;
  // The test's thread: true once the owner waits with no signal pending (false after
  // `timeout`).
  bool WaitUntilAsleep(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_signalled = false;
  bool m_asleep = false;
};
