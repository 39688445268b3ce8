#pragma once

#include <QTimer>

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
// ($XDG_CONFIG_HOME/<product>-keys.conf) read at start and again as soon as inotify says it
// changed, the worker's news as a listener of the relay, the debounce on a one-shot QTimer that
// runs only while a change waits, and a desktop notice when the backend cannot be opened.
// Everything down is released when the box goes, when the settings change and when this object goes
// (the end of the event loop, whichever way it ended).
//
// Through the uinput device the reader worker's thread sends the keys itself
// (KeyOutlet::SendOnWorkerThread); otherwise they go out here.
//
// User-interface thread only. Create it before the first worker starts, and add its listener
// before the relay's waker; destroy it after.
class QtKeyOutlet : public KeyOutletHost {
 public:
  QtKeyOutlet(AppContext& ctx, DescriptorWatch& watch, KeyOutlet::InputFactory makeInput);
  ~QtKeyOutlet() override;
  QtKeyOutlet(const QtKeyOutlet&) = delete;
  QtKeyOutlet& operator=(const QtKeyOutlet&) = delete;

  const KeySettings& Settings() const { return m_outlet.Settings(); }
  // Hears the worker's news on this thread (the debounce and a backend that is driven here):
  // a relay listener for as long as this object lives.
  WorkerNewsListener& NewsListener() { return m_outlet; }
  // Called after each change of the settings in force (the D-Bus property).
  void OnSettingsApplied(std::function<void(const KeySettings&)> callback);
  // Releases everything down; nothing is sent after it.
  void End() { m_outlet.End(); }

 private:
  void StartTimer(std::uint32_t ms) override;
  void StopTimer() override;
  void LogLine(LogPriority priority, const std::string& line) override;
  void TellUnavailable(const std::string& whyNot) override;
  void SettingsApplied(const KeySettings& settings) override;

  AppContext& m_ctx;
  KeySettingsFile m_file;
  QTimer m_timer;
  KeyOutlet m_outlet;
  std::function<void(const KeySettings&)> m_applied;
  FileChangeWatch m_change;
};
