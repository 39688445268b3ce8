#include "app/Variant.h"

#include <string>

namespace {

constexpr AboutOverrides kDravminoAbout = {
    u"バージョン情報 - ルミストライダ用スイッチコネクタ USB",
    IDI_DRAVMINO_APP,
    u"ルミストライダ用スイッチコネクタ USB",
    u"コントロールユーティリティ   Ver 4.1",
    u"(C) 2026 Switch Utility Project Lab",
};

constexpr VariantProfile kProfiles[] = {
    {
        "DRAVMINO.EXE",
        u"DRAVMINO_EXE_Mutex",
        u"ルミストライダ用スイッチコネクタUSB コントロールユーティリティ",
        "DRAVEMINO-SHARED-MEMORY",
        {0x6994685B, 0xE45C, 0x41DB, {0x8F, 0x3B, 0x2C, 0xEE, 0xF4, 0x75, 0x94, 0xF4}},
        IDI_DRAVMINO_APP,
        IDI_DRAVMINO_CONNECTED,
        IDI_DRAVMINO_DISCONNECTED,
        IDB_DRAVMINO_MARK,
        IDB_DRAVMINO_PICTURE,
        true,
        "Lumistrider",
        true,
        &kDravminoAbout,
    },
    {
        "KORVELANIX.EXE",
        u"KORVELANIX_EXE_Mutex",
        u"ポルカリンクスUSB ユーティリティ",
        "KORVELANIX-SHARED-MEMORY",
        {0x1ED87E4E, 0x418F, 0x4C33, {0xAD, 0x12, 0xCA, 0x9D, 0xE6, 0xB6, 0xB9, 0xD3}},
        IDI_KORVELANIX_APP,
        IDI_KORVELANIX_CONNECTED,
        IDI_KORVELANIX_DISCONNECTED,
        kNoResource,
        kNoResource,
        false,
        nullptr,
        false,
        nullptr,
    },
};

bool ContainsToken(std::u16string_view upperPath, const char* token) {
  std::u16string wide;
  for (const char* p = token; *p != '\0'; ++p) wide.push_back(static_cast<char16_t>(*p));
  return upperPath.find(wide) != std::u16string_view::npos;
}

}  // namespace

std::optional<ProductVariant> SelectProductVariant(std::u16string_view path) {
  std::u16string upper(path);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  if (ContainsToken(upper, ProfileOf(ProductVariant::Dravmino).exeToken)) {
    return ProductVariant::Dravmino;
  }
  if (ContainsToken(upper, ProfileOf(ProductVariant::Korvelanix).exeToken)) {
    return ProductVariant::Korvelanix;
  }
  return std::nullopt;
}

const VariantProfile& ProfileOf(ProductVariant variant) {
  return kProfiles[variant == ProductVariant::Korvelanix ? 1 : 0];
}
