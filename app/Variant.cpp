/*
 * Holds one constant profile per product and picks between them by searching the executable's path
 * for a profile's file name. Selection upper-cases the path once, then tries the products in list
 * order, upper-casing each file name by the same function so that both sides compare alike. The
 * lookup by variant serves this search as well as other callers. The tables are compile-time
 * constants, so calls need no lock or set-up.
 */
#include "app/Variant.h"

#include <string>

namespace {

// Static storage keeps this record alive for the whole run, so the first profile can hold a plain
// pointer to it.
constexpr AboutOverrides kDravminoAbout = {
    .caption = u"バージョン情報 - ルミストライダ用スイッチコネクタ USB",
    .iconId = IDI_DRAVMINO_APP,
    .product = u"ルミストライダ用スイッチコネクタ USB",
    .version = u"コントロールユーティリティ   Ver 4.1",
    .notice = u"(C) 2026 Switch Utility Project Lab",
};

// Indexed by ProductVariant.
constexpr VariantProfile kProfiles[] = {
    {
        .fileName = "dravmino.exe",
        .commandName = "dravmino",
        .iconName = "dravmino",
        .productWord = "Dravmino",
        .mutexName = u"DRAVMINO_EXE_Mutex",
        .displayName = u"ルミストライダ用スイッチコネクタUSB コントロールユーティリティ",
        .desktopEntry =
            {
                .name = "Dravmino switch connector USB control utility",
                .genericName = "USB switch connector utility",
                .genericNameJa = "USB スイッチコネクタ ユーティリティ",
                .comment = "Shows whether the switch connector is connected and which of its "
                           "switches are on",
                .commentJa = "スイッチコネクタの接続と、どのスイッチが入っているかを表示します",
                .keywords = "switch;USB;connector;Lumistrider;tray;accessibility;operation test;",
                .keywordsJa = "スイッチ;USB;ルミストライダ;スイッチコネクタ;動作テスト;",
            },
        .sharedMemoryName = "DRAVEMINO-SHARED-MEMORY",
        .deviceInterfaceGuid =
            {0x6994685B, 0xE45C, 0x41DB, {0x8F, 0x3B, 0x2C, 0xEE, 0xF4, 0x75, 0x94, 0xF4}},
        .windowIconId = IDI_DRAVMINO_APP,
        .trayIconConnectedId = IDI_DRAVMINO_CONNECTED,
        .trayIconDisconnectedId = IDI_DRAVMINO_DISCONNECTED,
        .connectedMarkBitmapId = IDB_DRAVMINO_MARK,
        .pictureBitmapId = IDB_DRAVMINO_PICTURE,
        .notifiesCompanion = true,
        .companionWindowClass = "Lumistrider",
        .hasManualMenuItem = true,
        .aboutOverrides = &kDravminoAbout,
    },
    {
        .fileName = "korvelanix.exe",
        .commandName = "korvelanix",
        .iconName = "korvelanix",
        .productWord = "Korvelanix",
        .mutexName = u"KORVELANIX_EXE_Mutex",
        .displayName = u"ポルカリンクスUSB ユーティリティ",
        .desktopEntry =
            {
                .name = "Korvelanix USB utility",
                .genericName = "USB switch box utility",
                .genericNameJa = "USB スイッチボックス ユーティリティ",
                .comment = "Shows whether the switch box is connected and which of its switches "
                           "are on",
                .commentJa = "スイッチボックスの接続と、どのスイッチが入っているかを表示します",
                .keywords = "switch;USB;box;tray;accessibility;operation test;",
                .keywordsJa = "スイッチ;USB;ポルカリンクス;動作テスト;",
            },
        .sharedMemoryName = "KORVELANIX-SHARED-MEMORY",
        .deviceInterfaceGuid =
            {0x1ED87E4E, 0x418F, 0x4C33, {0xAD, 0x12, 0xCA, 0x9D, 0xE6, 0xB6, 0xB9, 0xD3}},
        .windowIconId = IDI_KORVELANIX_APP,
        .trayIconConnectedId = IDI_KORVELANIX_CONNECTED,
        .trayIconDisconnectedId = IDI_KORVELANIX_DISCONNECTED,
        .connectedMarkBitmapId = kNoResource,
        .pictureBitmapId = kNoResource,
        .notifiesCompanion = false,
        .companionWindowClass = nullptr,
        .hasManualMenuItem = false,
        .aboutOverrides = nullptr,
    },
};
// These pin the enumerator values to the row numbers of the table. They do not look at the rows
// themselves, so swapped rows would still compile.
static_assert(static_cast<int>(ProductVariant::Dravmino) == 0);
static_assert(static_cast<int>(ProductVariant::Korvelanix) == 1);

// Works on single UTF-16 units: u'k' (0x6B) becomes u'K' (0x4B), while Japanese characters and
// surrogate halves pass through unchanged.
char16_t UpperAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Whether the product's file name occurs in the upper-cased path.
bool ContainsFileName(std::u16string_view upperPath, ProductVariant variant) {
  std::u16string token;
  for (const char* p = ProfileOf(variant).fileName; *p != '\0'; ++p) {
    token.push_back(UpperAscii(static_cast<char16_t>(*p)));
  }
  // A match may lie in a directory name too, and the extension counts: "/opt/korvelanix.exe.d/run"
  // matches Korvelanix, "/usr/bin/korvelanix" does not.
  return upperPath.find(token) != std::u16string_view::npos;
}

}  // namespace

std::optional<ProductVariant> SelectProductVariant(std::u16string_view path) {
  std::u16string upper(path);
  for (char16_t& c : upper) c = UpperAscii(c);
  // The list order sets the precedence: a path holding both names, such as
  // "/dravmino.exe/korvelanix.exe", returns Dravmino before the second name is tried.
  for (ProductVariant variant : kAllProducts) {
    if (ContainsFileName(upper, variant)) return variant;
  }
  return std::nullopt;
}

// Compares instead of indexing by the value, so a value outside the enumerators yields the first
// row rather than a read past the table.
const VariantProfile& ProfileOf(ProductVariant variant) {
  return kProfiles[variant == ProductVariant::Korvelanix ? 1 : 0];
}
