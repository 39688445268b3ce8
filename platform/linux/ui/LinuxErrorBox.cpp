/*
 * Reports an error from whatever thread meets it: both texts become Qt strings first, then go to
 * the log, straight into a box, or across to the application's thread.
 */
#include "platform/linux/ui/LinuxErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>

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
  // The lambda can borrow both local strings because this call returns only after it has run. On
  // the application's own thread the wait would deadlock, hence the branch above.
  QMetaObject::invokeMethod(
      application, [&captionText, &bodyText] { ShowBox(captionText, bodyText); },
      Qt::BlockingQueuedConnection);
}
