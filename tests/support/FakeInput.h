#pragma once

// Fakes of the interfaces behind switches as keys: the synthetic input backend and the
// per-user settings file.

#include <optional>
#include <string>

#include "input/KeySettings.h"
#include "platform/KeySettingsStore.h"
#include "platform/SyntheticInput.h"
#include "tests/support/Fakes.h"

// Records "Open", "Press(space)" and "Release(space)" (the names of KeyName). A Send before a
// successful Open, or with InputKey::None, is recorded as "BadSend(...)": the interface forbids
// it, and a test that sees one fails.
class FakeSyntheticInput : public SyntheticInput, public Recorder {
 public:
  bool openResult = true;
  std::string openWhyNot = "no input device (test)";
  bool sendResult = true;
  bool Open(std::string& whyNot) override;
  bool Send(InputKey key, bool down) override;
  // As a uinput device: Send may come from any thread once open.
  bool anyThread = false;
  bool SendsFromAnyThread() const override { return anyThread && opened; }
  bool opened = false;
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
