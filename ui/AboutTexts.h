#pragma once

#include "app/Variant.h"

// The About box's own texts (its template), which the second product shows as they stand.
// The Windows resource script builds its template from the same lines of app/Resources.h.
inline constexpr const char16_t* kAboutCaption = KSW_U16(KSW_TEXT_ABOUT_CAPTION);
inline constexpr const char16_t* kAboutProduct = KSW_U16(KSW_TEXT_ABOUT_PRODUCT);
inline constexpr const char16_t* kAboutVersion = KSW_U16(KSW_TEXT_ABOUT_VERSION);
inline constexpr const char16_t* kAboutNotice = KSW_U16(KSW_TEXT_ABOUT_NOTICE);
inline constexpr const char16_t* kAboutWeb = KSW_U16(KSW_TEXT_ABOUT_WEB);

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
