#include "platform/linux/ui/QtArtwork.h"

#include <QFile>
#include <QGuiApplication>
#include <QString>

// The resource lives in a static library: nothing would pull it into the program unless it is
// registered explicitly. Outside any namespace, as the registration macro requires.
static void EnsureArtworkRegistered() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(Artwork);
    return true;
  }();
  (void)registered;
}

QPixmap LoadBitmapResource(int id) {
  EnsureArtworkRegistered();
  // On a HiDPI screen the double-resolution drawing, at the same size in layout pixels.
  if (qApp != nullptr && qApp->devicePixelRatio() > 1.0) {
    QPixmap sharp(QStringLiteral(":/artwork/bitmap_%1@2x.png").arg(id));
    if (!sharp.isNull()) {
      sharp.setDevicePixelRatio(2.0);
      return sharp;
    }
  }
  return QPixmap(QStringLiteral(":/artwork/bitmap_%1.png").arg(id));
}

QIcon LoadIconResource(int id) {
  EnsureArtworkRegistered();
  QIcon icon;
  const QString base = QStringLiteral(":/artwork/icon_%1").arg(id);
  for (const QString& suffix : {QStringLiteral(".png"), QStringLiteral("@2x.png")}) {
    if (QFile::exists(base + suffix)) icon.addFile(base + suffix);
  }
  // Every size drawn for the icon, so that a panel of any height gets an image drawn at its
  // size rather than a scaled one.
  for (int pixels : {16, 22, 24, 44, 48, 64, 96, 128, 256}) {
    const QString file = base + QStringLiteral("_%1.png").arg(pixels);
    if (QFile::exists(file)) icon.addFile(file, QSize(pixels, pixels));
  }
  return icon;
}
