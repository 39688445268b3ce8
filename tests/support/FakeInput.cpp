#include "tests/support/FakeInput.h"

bool FakeSyntheticInput::Open(std::string& whyNot) {
  Record("Open");
  if (!openResult) {
    whyNot = openWhyNot;
    return false;
  }
  opened = true;
  return true;
}

bool FakeSyntheticInput::Send(InputKey key, bool down) {
  const std::string name(KeyName(key));
  if (!opened || key == InputKey::None) {
    Record("BadSend(" + name + ")");
    return false;
  }
  Record((down ? "Press(" : "Release(") + name + ")");
  return sendResult;
}

bool FakeSyntheticInput::MovePointer(int dx, int dy) {
  return Took("Move", std::to_string(dx) + "," + std::to_string(dy));
}

bool FakeSyntheticInput::Scroll(int steps) { return Took("Scroll", std::to_string(steps)); }

bool FakeSyntheticInput::Took(const std::string& call, const std::string& what) {
  Record((opened ? call : "Bad" + call) + "(" + what + ")");
  return opened && sendResult;
}

KeySettingsStore::ReadResult FakeKeySettingsStore::Read(std::size_t maxBytes, std::string& out,
                                                        std::string& whyNot) {
  Record("Read");
  if (readFails) {
    whyNot = "permission denied (test)";
    return ReadResult::kFailed;
  }
  if (!present) return ReadResult::kMissing;
  // Up to one byte beyond the limit is handed out, so an oversized file can be noticed: with
  // maxBytes 4, ten bytes give five.
  out = text.substr(0, maxBytes + 1);
  return ReadResult::kRead;
}

bool FakeKeySettingsStore::Write(const std::string& newText, std::string& whyNot) {
  Record("Write");
  if (writeFails) {
    whyNot = "read-only file system (test)";
    return false;
  }
  present = true;
  text = newText;
  return true;
}

void TestWakeSignal::Signal() {
  std::lock_guard lock(m_mutex);
  m_signalled = true;
  m_changed.notify_all();
}

void TestWakeSignal::Wait(std::optional<std::uint32_t> ms) {
  std::unique_lock lock(m_mutex);
  m_asleep = true;
  m_changed.notify_all();
  const auto signalled = [this] { return m_signalled; };
  if (ms) {
    m_changed.wait_for(lock, std::chrono::milliseconds(*ms), signalled);
  } else {
    m_changed.wait(lock, signalled);
  }
  m_signalled = false;
  m_asleep = false;
}

bool TestWakeSignal::WaitUntilAsleep(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [this] { return m_asleep && !m_signalled; });
}
