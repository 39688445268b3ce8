/*
 * Every call is recorded, even one the test's flags make fail, and state carries over between
 * calls: Send needs an earlier successful Open, and Read returns what Write stored.
 */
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
