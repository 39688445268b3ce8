#include "platform/linux/entry/QtKeyOutlet.h"

#include "app/AppContext.h"
#include "platform/linux/system/TextConvert.h"
#include "platform/linux/ui/QtDesktopNotices.h"
#include "publish/NewsRelay.h"

QtKeyOutlet::QtKeyOutlet(AppContext& ctx, DescriptorWatch& watch, KeyOutlet::InputFactory makeInput)
    : m_ctx(ctx),
      m_file(ProfileOf(ctx.state.variant).commandName),
      m_outlet(m_file, std::move(makeInput), *ctx.services.clock, *ctx.services.debug, *this),
      m_change(watch, m_file.Location(), [this] { m_outlet.Reload(); }) {
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);  // a debounce of a few milliseconds means it
  QObject::connect(&m_timer, &QTimer::timeout, [this] { m_outlet.TimerFired(); });
  m_outlet.Reload();
  m_outlet.SendOnWorkerThread(WorkerNewsRelay());
}

QtKeyOutlet::~QtKeyOutlet() { m_outlet.End(); }

void QtKeyOutlet::OnSettingsApplied(std::function<void(const KeySettings&)> callback) {
  m_applied = std::move(callback);
}

void QtKeyOutlet::StartTimer(std::uint32_t ms) { m_timer.start(static_cast<int>(ms)); }

void QtKeyOutlet::StopTimer() { m_timer.stop(); }

void QtKeyOutlet::LogLine(LogPriority priority, const std::string& line) {
  m_ctx.services.debug->WriteLine(priority, Utf8ToUtf16("switches as keys: " + line));
}

void QtKeyOutlet::TellUnavailable(const std::string& whyNot) {
  ShowDesktopNotice(KeysUnavailableNotice(m_ctx.state.variant, Utf8ToUtf16(whyNot)), nullptr, false,
                    *m_ctx.services.debug);
}

void QtKeyOutlet::SettingsApplied(const KeySettings& settings) {
  if (m_applied) m_applied(settings);
}
