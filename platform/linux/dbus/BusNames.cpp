/*
 * Derives a product's bus name and object path from the same product word.
 */
#include "platform/linux/dbus/BusNames.h"

QString BusNameOf(ProductVariant variant) {
  return QStringLiteral("example.sup.") + QLatin1String(ProfileOf(variant).productWord);
}

QString ObjectPathOf(ProductVariant variant) {
  return QStringLiteral("/example/sup/") + QLatin1String(ProfileOf(variant).productWord);
}
