#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/Resources.h"
#include "platform/Guid.h"

// The two products that one executable serves. Stored as a 32-bit signed integer.
enum class ProductVariant : std::int32_t {
  Dravmino = 0,    // the switch connector for the companion application
  Korvelanix = 1,  // the second switch box; never notifies the companion
};

// What the About box writes over its template's texts and icon.
struct AboutOverrides {
  const char16_t* caption;
  int iconId;
  const char16_t* product;
  const char16_t* version;
  const char16_t* notice;
};

// A resource number field that names nothing (app/Resources.h has the numbers).
inline constexpr int kNoResource = 0;

// The texts of the product's desktop entries (launcher and autostart), UTF-8. The Japanese
// name is the display name.
struct DesktopEntryTexts {
  const char* name;  // the launcher's English name
  const char* genericName;
  const char* genericNameJa;
  const char* comment;
  const char* commentJa;
  const char* keywords;  // launcher only; each ends with ';'
  const char* keywordsJa;
};

// Everything that differs between the two products; one constant record per variant.
struct VariantProfile {
  // The product's names, ASCII. The file name selects the product (SelectProductVariant); the
  // command is the installed link to it and names the launcher, the autostart entry and the
  // theme icon; the word names it in D-Bus names, the udev rule and messages.
  const char* fileName;     // "korvelanix.exe"
  const char* commandName;  // "korvelanix"
  const char* iconName;     // theme icon of the launchers and the desktop notices
  const char* productWord;  // "Korvelanix"
  const char16_t* mutexName;
  const char16_t* displayName;
  DesktopEntryTexts desktopEntry;
  const char* sharedMemoryName;
  Guid deviceInterfaceGuid;
  int windowIconId;
  int trayIconConnectedId;
  int trayIconDisconnectedId;
  int connectedMarkBitmapId;  // kNoResource: the status window's own bitmap stays
  int pictureBitmapId;        // kNoResource: the status window's own bitmap stays
  bool notifiesCompanion;
  const char* companionWindowClass;  // nullptr: none
  bool hasManualMenuItem;
  const AboutOverrides* aboutOverrides;  // nullptr: the About box's own texts stay
};

// The variant named by the executable's path: the Dravmino file name anywhere in it wins over
// the Korvelanix one; ASCII letters match in either case, nothing else is folded.
// Nothing when neither token appears unbroken.
std::optional<ProductVariant> SelectProductVariant(std::u16string_view path);

const VariantProfile& ProfileOf(ProductVariant variant);

// Both products, in the order that lists and messages name them.
inline constexpr ProductVariant kAllProducts[] = {ProductVariant::Dravmino,
                                                  ProductVariant::Korvelanix};
