#pragma once

#include <windows.h>

#include <string>

#include "platform/KeySettingsStore.h"

// The Windows home of a product's switch-key settings: %APPDATA%\<product>-keys.conf in the
// user's own (roaming) profile ("korvelanix-keys.conf", "dravmino-keys.conf"), the same text
// as on Linux. Read by the running program, written by the --keys and --debounce commands.
class Win32KeySettingsFile : public KeySettingsStore {
 public:
  // `product`: the lower-case product word ("korvelanix").
  explicit Win32KeySettingsFile(const std::wstring& product);

  std::string Location() const override;
  ReadResult Read(std::size_t maxBytes, std::string& text, std::string& whyNot) override;
  bool Write(const std::string& text, std::string& whyNot) override;

  // Whether the file's size, time or presence differs from the last call (the first call
  // answers true). Cheap: one attribute query, for the refresh tick.
  bool ChangedSinceLastLook();

 private:
  std::wstring m_path;
  bool m_looked = false;
  bool m_present = false;
  WIN32_FILE_ATTRIBUTE_DATA m_seen{};
};
