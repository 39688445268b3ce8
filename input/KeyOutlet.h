#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/Variant.h"
#include "input/SwitchKeys.h"
#include "platform/DebugOutput.h"
#include "publish/NewsRelay.h"
#include "ui/DesktopNotices.h"

class Clock;
class KeySettingsStore;

// What the running program's switches-as-keys needs of its platform. User-interface thread.
class KeyOutletHost {
 public:
  virtual ~KeyOutletHost() = default;
  // One call of KeyOutlet::TimerFired after `ms` milliseconds; replaces a timer that runs.
  virtual void StartTimer(std::uint32_t ms) = 0;
  virtual void StopTimer() = 0;
  // A line for the program's log (UTF-8; the platform converts it).
  virtual void LogLine(LogPriority priority, const std::string& line) = 0;
  // The backend cannot be opened: `whyNot` (UTF-8) says why and how to enable it. The platform
  // shows it as a desktop notice (KeysUnavailableNotice).
  virtual void TellUnavailable(const std::string& whyNot) = 0;
  // The settings in force changed (the D-Bus service shows them).
  virtual void SettingsApplied(const KeySettings& settings) = 0;
};

// The notice for a backend that cannot be opened: the product's name as the title, and a text
// that says the switches cannot act as keys, followed by `why` (which says how to enable it).
DesktopNoticeText KeysUnavailableNotice(ProductVariant variant, std::u16string_view why);

// The switches as keys in a running program: reads the product's settings at start and again
// whenever the platform says the file changed (Reload), hears the worker's news from the
// relay (WorkerNewsListener), drives SwitchKeys, runs its debounce on the host's one-shot
// timer, and releases everything at End (which its destructor calls too).
//
// The backend is made by `makeInput` only when a switch first has a key; with no mapping (the
// default) it is never made, so nothing at all changes. When it cannot be opened, the reason
// is logged and told; every later Reload tries again (the file touched after the set-up), and
// tells again only a new reason or new settings.
//
// After SendOnWorkerThread, a backend that allows it (SyntheticInput::SendsFromAnyThread)
// gets the keys from the reader worker's thread, right after the switches are published:
// the user-interface thread's wake-up is then off the key's path, and the news it hears later
// only run the debounce timer. Any other backend is driven on the user-interface thread.
//
// User-interface thread, except the listener that SendOnWorkerThread hands to the relay. One
// lock keeps the two threads' calls apart; the user-interface thread never calls the relay
// while it holds it.
class KeyOutlet : public WorkerNewsListener {
 public:
  using InputFactory = std::function<std::unique_ptr<SyntheticInput>()>;
  KeyOutlet(KeySettingsStore& store, InputFactory makeInput, Clock& clock, DebugOutput& log,
            KeyOutletHost& host);
  ~KeyOutlet() override;
  KeyOutlet(const KeyOutlet&) = delete;
  KeyOutlet& operator=(const KeyOutlet&) = delete;

  // Reads the settings file and applies what it says (nothing happens when it says the same).
  void Reload();
  // The host's timer ran out.
  void TimerFired();
  // The program ends: everything down goes up; nothing is sent after this. Detaches from the
  // relay first.
  void End();
  // Hands `relay` the listener that sends keys on the worker's thread (see above), before the
  // first worker starts. Until End.
  void SendOnWorkerThread(NewsRelay& relay);

  // The settings in force. User-interface thread (the one that changes them).
  const KeySettings& Settings() const { return m_keys.Settings(); }

  void ConnectionChanged(bool connected) override;
  void SwitchesPublished(const PublishedSwitches& switches) override;

 private:
  // Makes the backend when it is first opened.
  class LazyInput : public SyntheticInput {
   public:
    explicit LazyInput(InputFactory make) : m_make(std::move(make)) {}
    bool Open(std::string& whyNot) override;
    bool Send(InputKey key, bool down) override { return m_input->Send(key, down); }
    bool SendsFromAnyThread() const override { return m_input && m_input->SendsFromAnyThread(); }

   private:
    InputFactory m_make;
    std::unique_ptr<SyntheticInput> m_input;
  };

  // The worker's news on the worker's own thread.
  class WorkerSide : public WorkerNewsListener {
   public:
    explicit WorkerSide(KeyOutlet& outlet) : m_outlet(outlet) {}
    void ConnectionChanged(bool connected) override;
    void SwitchesPublished(const PublishedSwitches& switches) override;

   private:
    KeyOutlet& m_outlet;
  };

  void ArmTimer();                  // with m_mutex held
  void UseWorkerThreadIfAllowed();  // with m_mutex held

  // Guards m_keys and m_ended, and with them the backend. The worker's thread takes it only
  // once it sends the keys, and the user-interface thread then holds it only for a few sends:
  // the backend is open by then, so nothing slow happens under it.
  std::mutex m_mutex;
  WorkerSide m_workerSide{*this};
  NewsRelay* m_relay = nullptr;  // the relay that has m_workerSide (user-interface thread only)
  std::atomic<bool> m_onWorkerThread{false};  // the worker's thread sends the keys; never undone
  // What the worker's thread saw last (connected << 8 | switches), so that the keys catch up
  // with it when it takes over.
  std::atomic<std::uint16_t> m_workerSaw{0};

  KeySettingsStore& m_store;
  Clock& m_clock;
  KeyOutletHost& m_host;
  LazyInput m_input;
  SwitchKeys m_keys;
  SwitchKeys::Backend m_backend = SwitchKeys::Backend::kNotNeeded;
  std::string m_toldWhyNot;  // the reason last told, so that it is told once
  bool m_ended = false;
  bool m_timerRunning = false;
};
