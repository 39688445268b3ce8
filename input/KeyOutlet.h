#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/Variant.h"
#include "input/KeyProfiles.h"
#include "input/SwitchBehaviour.h"
#include "input/SwitchMailbox.h"
#include "platform/SyntheticInput.h"
#include "platform/DebugOutput.h"
#include "platform/WakeSignal.h"
#include "publish/NewsRelay.h"
#include "ui/DesktopNotices.h"

class Clock;
class KeySettingsStore;

// What the running program's switches as keys need of their platform.
class KeyOutletHost {
 public:
  virtual ~KeyOutletHost() = default;
  // A line for the program's log (UTF-8; the platform converts it). Any thread: the
  // user-interface thread for the settings file, the key thread for the backend.
  virtual void LogLine(LogPriority priority, const std::string& line) = 0;
  // Key thread: the backend cannot be opened: `whyNot` (UTF-8) says why and how to enable it.
  // The platform shows it as a desktop notice (KeysUnavailableNotice) on its user-interface
  // thread, and returns without waiting for that thread.
  virtual void TellUnavailable(const std::string& whyNot) = 0;
  // User-interface thread: the settings read changed (the D-Bus service and the tray menu show
  // them; the key thread drives the active profile).
  virtual void SettingsApplied(const KeyProfiles& settings) = 0;
};

// The notice for a backend that cannot be opened: the product's name as the title, and a text
// that says the switches cannot act as keys, followed by `why` (which says how to enable it).
DesktopNoticeText KeysUnavailableNotice(ProductVariant variant, std::u16string_view why);

// The switches as keys in a running program, on a thread of their own: the key thread owns
// the backend and the active profile's SwitchBehaviour from start to end (it makes, opens,
// drives and destroys them), and waits for the behaviour's next deadline (MsUntilDue: none
// while no switch is on and nothing is pending) or for a wake-up. Nothing else ever touches
// them, so no lock guards them.
//
// - The switches come from the reader's thread through the relay's worker listener
//   (HearFrom): it posts them in a SwitchMailbox and wakes the key thread, without a lock and
//   without waiting. A key thread that falls behind converges on the switches' latest state
//   instead of replaying what it missed (a full ring, or a change older than kStaleMs).
// - The settings come from the user-interface thread (Reload, at start and whenever the
//   platform says the file changed) as an immutable snapshot; a short lock covers only the
//   hand-over of the pointer.
// - The backend is made by `makeInput` only when a switch of the active profile first does
//   something; with no mapping (the default) it is never made, and the reader's thread wakes
//   nobody. When it cannot be opened, the reason is logged and told
//   (KeyOutletHost::TellUnavailable); every later Reload tries again, and tells again only a new
//   reason or new settings.
// - End stops the key thread and joins it; the thread releases everything that is down first.
//
// The public functions are the user-interface thread's.
class KeyOutlet {
 public:
  using InputFactory = std::function<std::unique_ptr<SyntheticInput>()>;
  // Starts the key thread. With no thread to be had, the switches type nothing (logged).
  KeyOutlet(KeySettingsStore& store, InputFactory makeInput, Clock& clock, DebugOutput& log,
            std::unique_ptr<WakeSignal> wake, KeyOutletHost& host);
  ~KeyOutlet();
  KeyOutlet(const KeyOutlet&) = delete;
  KeyOutlet& operator=(const KeyOutlet&) = delete;

  // Reads the settings file and hands what it says to the key thread. A file that cannot be
  // used whole gives one log line: its first problem and how many there are.
  void Reload();
  // Makes the profile `name` the active one in the settings file and applies it at once (the
  // tray menu's choice); a file that cannot be written is one log line and changes nothing.
  void ChooseProfile(const std::string& name);
  // Hears the switches from `relay`'s worker listener, from before the first worker starts
  // until End.
  void HearFrom(NewsRelay& relay);
  // The program ends: detaches from the relay, and the key thread releases everything down
  // and ends; nothing is sent after this. Returns once the thread has ended.
  void End();

  // The settings last read (the key thread has their active profile, or is about to take it).
  const KeyProfiles& Settings() const { return *m_settings; }

  // A change older than this when the key thread takes it is not replayed: the keys go to the
  // switches' latest state instead.
  static constexpr std::uint32_t kStaleMs = 250;

 private:
  // Makes the backend when it is first opened (on the key thread).
  class LazyInput : public SyntheticInput {
   public:
    explicit LazyInput(const InputFactory& make) : m_make(make) {}
    bool Open(std::string& whyNot) override;
    bool Send(InputKey key, bool down) override { return m_input->Send(key, down); }
    bool MovePointer(int dx, int dy) override { return m_input->MovePointer(dx, dy); }
    bool Scroll(int steps) override { return m_input->Scroll(steps); }

   private:
    const InputFactory& m_make;
    std::unique_ptr<SyntheticInput> m_input;
  };

  // The relay's worker listener: the reader's thread.
  class ReaderSide : public WorkerNewsListener {
   public:
    explicit ReaderSide(KeyOutlet& outlet) : m_outlet(outlet) {}
    void ConnectionChanged(bool connected) override;
    void SwitchesPublished(const PublishedSwitches& switches) override;

   private:
    KeyOutlet& m_outlet;
  };

  // What the key thread owns, made and destroyed on it.
  struct Owned;

  void Post(bool connected, std::uint8_t bits);  // the reader's thread
  void Run();                                    // the key thread
  void Configure(Owned& owned, const KeyProfile& profile);
  void TakeNews(Owned& owned);
  void CatchUp(Owned& owned);

  KeySettingsStore& m_store;
  InputFactory m_makeInput;
  Clock& m_clock;
  DebugOutput& m_log;
  KeyOutletHost& m_host;
  std::unique_ptr<WakeSignal> m_wake;

  ReaderSide m_readerSide{*this};
  SwitchMailbox m_mailbox;
  // Set by the key thread: it wants every change (a switch has a key). Otherwise the reader's
  // thread only publishes the latest state and wakes nobody.
  std::atomic<bool> m_listening{false};
  std::atomic<bool> m_stop{false};

  std::mutex m_handOverMutex;  // held only to swap the pointer below
  std::shared_ptr<const KeyProfiles> m_handOver;

  // User-interface thread only.
  std::shared_ptr<const KeyProfiles> m_settings;
  NewsRelay* m_relay = nullptr;
  bool m_ended = false;

  std::thread m_thread;  // last: started once everything above exists
};
