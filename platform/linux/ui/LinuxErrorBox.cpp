#include "platform/linux/ui/LinuxErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <memory>

namespace {

// Null gives an empty string, so Show accepts null for either argument.
QString FromUtf16(const char16_t* text) {
  return text != nullptr ? QString::fromUtf16(text) : QString();
}

void ShowBox(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
  // A resident program may have no other visible window: closing the box must not end it.
  box.setAttribute(Qt::WA_QuitOnClose, false);
  box.exec();
}

}  // namespace

void LinuxErrorBox::Show(const char16_t* caption, const char16_t* text) {
  const QString captionText = FromUtf16(caption);
  const QString bodyText = FromUtf16(text);
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (application == nullptr) {
    m_log.WriteLine(LogPriority::kError,
                    (captionText + QStringLiteral(": ") + bodyText).toStdU16String());
    return;
  }
  if (QThread::currentThread() == application->thread()) {
    ShowBox(captionText, bodyText);
    return;
  }
  // Handed over without blocking on the user-interface thread, which may be the one waiting
  // for this thread: the wait ends when the box is dismissed or the program ends.
  auto dismissed = std::make_shared<bool>(false);
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
  }
  QMetaObject::invokeMethod(
      application,
      [this, captionText, bodyText, dismissed] {
        {
          std::lock_guard lock(m_mutex);
          if (m_stopping) return;
        }
        ShowBox(captionText, bodyText);
        {
          std::lock_guard lock(m_mutex);
          *dismissed = true;
        }
        m_changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return *dismissed || m_stopping; });
}

void LinuxErrorBox::StopWaiting() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
}
