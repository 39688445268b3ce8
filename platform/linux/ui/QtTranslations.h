#pragma once

class QCoreApplication;

// Installs Qt's own translations (qtbase) for the user's locale, so that the standard buttons
// of the message boxes speak the desktop's language (はい and いいえ on a Japanese desktop), as
// the system's own boxes do on Windows. Nothing happens when no translation is installed for
// the locale. Call once, on the user-interface thread, after the application exists.
// True when a translation was installed.
bool InstallQtTranslations(QCoreApplication& application);
