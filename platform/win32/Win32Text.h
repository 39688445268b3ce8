#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 through the system's converters; what cannot be converted becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
