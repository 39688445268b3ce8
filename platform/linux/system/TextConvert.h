#pragma once

#include <string>
#include <string_view>

// Conversions between the system's UTF-8 byte strings and the program's UTF-16 texts.
// Both are total: what cannot be converted becomes U+FFFD and the rest goes on.

// Bytes that are not well-formed UTF-8 (stray continuation bytes, overlong forms, encoded
// surrogates, values past U+10FFFF, cut sequences) become U+FFFD, one for each maximal
// ill-formed part, as Unicode recommends.
std::u16string Utf8ToUtf16(std::string_view bytes);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
