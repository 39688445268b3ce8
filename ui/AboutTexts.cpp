/*
 * Starts from the shared template texts and, when the product's profile carries overrides,
 * replaces all of them except the web line.
 */
#include "ui/AboutTexts.h"

AboutTexts AboutTextsFor(ProductVariant variant) {
  AboutTexts texts{kAboutCaption, IDI_KORVELANIX_APP, kAboutProduct,
                   kAboutVersion, kAboutNotice,       kAboutWeb};
  if (const AboutOverrides* o = ProfileOf(variant).aboutOverrides) {
    texts.caption = o->caption;
    texts.iconId = o->iconId;
    texts.product = o->product;
    texts.version = o->version;
    texts.notice = o->notice;
  }
  return texts;
}
