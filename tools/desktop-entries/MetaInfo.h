#pragma once

#include <string>

#include "app/Variant.h"

// The product's AppStream component (a desktop application), made from the product table like
// its launcher, so software centres show the same names and texts as the menu. Its id is the
// product's D-Bus name (example.sup.<Word>), the reverse of the project's own domain; it links
// to the launcher by the launcher's file name. Pure text.

// "example.sup.Korvelanix": the component's id and the file's name before ".metainfo.xml".
std::string MetaInfoId(ProductVariant variant);

// The XML text of <id>.metainfo.xml.
std::string MetaInfoText(ProductVariant variant);
