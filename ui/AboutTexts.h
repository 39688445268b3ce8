#pragma once

#include "app/Variant.h"

inline constexpr int IDC_ABOUT_ICON = 2022;
inline constexpr int IDC_ABOUT_PRODUCT = 2021;
inline constexpr int IDC_ABOUT_VERSION = 2020;
inline constexpr int IDC_ABOUT_NOTICE = 1022;
inline constexpr int IDC_ABOUT_WEB = 1021;

// The About box's own texts (its template), which the second product shows as they stand.
// The Windows resource script carries the same texts.
inline constexpr const char16_t* kAboutCaption =
    u"バージョン情報 - ポルカリンクスUSB ユーティリティ";
inline constexpr const char16_t* kAboutProduct = u"ポルカリンクスUSB";
inline constexpr const char16_t* kAboutVersion = u"ユーティリティ Ver 3.1";
inline constexpr const char16_t* kAboutNotice = u"(C) 2026 Switch Utility Project";
inline constexpr const char16_t* kAboutWeb = u"www.sup.example";

struct AboutTexts {
  const char16_t* caption;
  int iconId;
  const char16_t* product;
  const char16_t* version;
  const char16_t* notice;
  const char16_t* web;
};

// What the About box shows for a product: its template, with the product's overrides.
AboutTexts AboutTextsFor(ProductVariant variant);
