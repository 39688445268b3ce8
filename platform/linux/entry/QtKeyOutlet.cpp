/*
 * Connects the key outlet to the Linux program by giving it the settings file, input factory,
 * clock, log and wake signal, and by standing as the host it calls back. The constructor loads the
 * settings once before it subscribes the outlet to the worker news; later loads come through the
 * file watch. Log lines go straight to the debug service, while a notice is queued to the thread
 * that owns m_uiThread.
 */
#include "platform/linux/entry/QtKeyOutlet.h"

#include "app/AppContext.h"
#include "platform/linux/system/EventFdWakeSignal.h"
#include "platform/linux/system/TextConvert.h"
#include "platform/linux/ui/QtDesktopNotices.h"
#include "publish/NewsRelay.h"

QtKeyOutlet::QtKeyOutlet(AppContext& ctx, DescriptorWatch& watch, KeyOutlet::InputFactory makeInput)
    : m_ctx(ctx),
      m_file(ProfileOf(ctx.state.variant).commandName),
      m_outlet(m_file, std::move(makeInput), *ctx.services.clock, *ctx.services.debug,
               std::make_unique<EventFdWakeSignal>(), *this),
      m_change(watch, m_file.Location(), [this] { m_outlet.Reload(); }) {
  m_outlet.Reload();
  m_outlet.HearFrom(WorkerNewsRelay());
}

// The key thread has ended before the members go: no call of it comes after.
QtKeyOutlet::~QtKeyOutlet() { m_outlet.End(); }

void QtKeyOutlet::OnSettingsApplied(std::function<void(const KeyProfiles&)> callback) {
  m_applied = std::move(callback);
}

void QtKeyOutlet::LogLine(LogPriority priority, const std::string& line) {
  m_ctx.services.debug->WriteLine(priority, Utf8ToUtf16("switches as keys: " + line));
}

void QtKeyOutlet::TellUnavailable(const std::string& whyNot) {
  // Queued to the user-interface thread, which shows it once its loop runs.
  QMetaObject::invokeMethod(
      &m_uiThread,
      [this, text = Utf8ToUtf16(whyNot)] {
        ShowDesktopNotice(KeysUnavailableNotice(m_ctx.state.variant, text), nullptr, false,
                          *m_ctx.services.debug);
      },
      Qt::QueuedConnection);
}

void QtKeyOutlet::SettingsApplied(const KeyProfiles& settings) {
  // Empty until OnSettingsApplied is called, so a call made during the constructor's own Reload is
  // passed over.
  if (m_applied) m_applied(settings);
}
