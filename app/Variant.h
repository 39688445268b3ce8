#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// Resource numbers. The same numbers serve the Windows resources and the Linux image files.
inline constexpr int kNoResource = 0;
inline constexpr int IDI_DRAVMINO_CONNECTED = 134;
inline constexpr int IDI_KORVELANIX_APP = 135;
inline constexpr int IDI_KORVELANIX_CONNECTED = 136;
inline constexpr int IDI_KORVELANIX_DISCONNECTED = 140;
inline constexpr int IDI_DRAVMINO_DISCONNECTED = 141;
inline constexpr int IDI_DRAVMINO_APP = 143;
inline constexpr int IDB_LED_ON = 131;
inline constexpr int IDB_KORVELANIX_MARK = 133;
inline constexpr int IDB_KORVELANIX_PICTURE = 138;
inline constexpr int IDB_DRAVMINO_MARK = 139;
inline constexpr int IDB_DRAVMINO_PICTURE = 142;

// Everything that differs between the two products; one constant record per variant.
struct VariantProfile {
  const char* exeToken;  // upper-case ASCII, searched for in the executable's path
  const char16_t* mutexName;
  const char16_t* displayName;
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

// The variant named by the executable's path: "DRAVMINO.EXE" anywhere in it wins over
// "KORVELANIX.EXE"; ASCII letters match in either case, nothing else is folded.
// Nothing when neither token appears unbroken.
std::optional<ProductVariant> SelectProductVariant(std::u16string_view path);

const VariantProfile& ProfileOf(ProductVariant variant);
