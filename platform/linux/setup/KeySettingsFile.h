#pragma once

#include <string>

#include "platform/KeySettingsStore.h"

// The Linux home of a product's switch-key settings: $XDG_CONFIG_HOME/<product>-keys.conf,
// where $XDG_CONFIG_HOME defaults to ~/.config ("korvelanix-keys.conf", "dravmino-keys.conf").
// Read by the running program, written by the --keys and --debounce commands.
class KeySettingsFile : public KeySettingsStore {
 public:
  // `product`: the lower-case product word ("korvelanix"). The folder is taken from the
  // environment now.
  explicit KeySettingsFile(const std::string& product);
  // The folder the settings live in, as the environment selects it.
  static std::string ConfigHome();
  // The file's name inside it.
  static std::string FileName(const std::string& product);

  std::string Location() const override { return m_path; }
  ReadResult Read(std::size_t maxBytes, std::string& text, std::string& whyNot) override;
  bool Write(const std::string& text, std::string& whyNot) override;

 private:
  std::string m_path;
};
