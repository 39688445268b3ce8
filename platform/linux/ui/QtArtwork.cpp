#include "platform/linux/ui/QtArtwork.h"

#include <QFile>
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
  return QPixmap(QStringLiteral(":/artwork/bitmap_%1.png").arg(id));
}

QIcon LoadIconResource(int id) {
  EnsureArtworkRegistered();
  QIcon icon;
  const QString base = QStringLiteral(":/artwork/icon_%1").arg(id);
  for (const QString& suffix :
       {QStringLiteral(".png"), QStringLiteral("@2x.png"), QStringLiteral("_16.png")}) {
    if (QFile::exists(base + suffix)) icon.addFile(base + suffix);
  }
  return icon;
}
