// The executable-name rule: the product is chosen from the program's path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Variant.h"

namespace {

// The rule restated: the ASCII letters of the path upper-cased, then the first product whose
// name occurs in it, Dravmino before Korvelanix.
std::optional<ProductVariant> Expected(std::u16string upper) {
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  if (upper.find(u"DRAVMINO.EXE") != std::u16string::npos) return ProductVariant::Dravmino;
  if (upper.find(u"KORVELANIX.EXE") != std::u16string::npos) return ProductVariant::Korvelanix;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string path;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    path.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  if (SelectProductVariant(path) != Expected(path)) std::abort();
  return 0;
}
