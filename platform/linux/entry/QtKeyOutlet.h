#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "app/Variant.h"
#include "input/KeyOutlet.h"
#include "platform/linux/setup/KeySettingsFile.h"
#include "platform/linux/system/FileChangeWatch.h"

struct AppContext;
class DescriptorWatch;

// The switches as keys in the Linux program: the product's settings file
// ($XDG_CONFIG_HOME/<product>-keys.conf) read at start and again as soon as inotify says a
// new version of it is complete, the switches heard on the reader's thread, and a desktop
// notice when the backend cannot be opened. The keys go out on the outlet's own key thread
// (input/KeyOutlet.h), whatever the user-interface thread is doing; everything down is
// released when the box goes, when the settings change and at End (or when this object goes).
//
// User-interface thread only. Create it before the first worker starts, destroy it after.
class QtKeyOutlet : public KeyOutletHost {
 public:
  QtKeyOutlet(AppContext& ctx, DescriptorWatch& watch, KeyOutlet::InputFactory makeInput);
  ~QtKeyOutlet() override;
  QtKeyOutlet(const QtKeyOutlet&) = delete;
  QtKeyOutlet& operator=(const QtKeyOutlet&) = delete;

  const KeyProfiles& Settings() const { return m_outlet.Settings(); }
  // Called after each change of the settings in force (the D-Bus properties, the tray menu).
  void OnSettingsApplied(std::function<void(const KeyProfiles&)> callback);
  // The tray menu's choice of a profile: made active in the file and applied at once.
  void ChooseProfile(const std::string& name) { m_outlet.ChooseProfile(name); }
  // Releases everything down and stops the key thread; nothing is sent after it.
  void End() { m_outlet.End(); }

 private:
  void LogLine(LogPriority priority, const std::string& line) override;
  void TellUnavailable(const std::string& whyNot) override;
  void SettingsApplied(const KeyProfiles& settings) override;

  AppContext& m_ctx;
  KeySettingsFile m_file;
  QObject m_uiThread;  // the notices' calls queued from the key thread; gone with this object
  std::function<void(const KeyProfiles&)> m_applied;
  KeyOutlet m_outlet;
  FileChangeWatch m_change;
};
