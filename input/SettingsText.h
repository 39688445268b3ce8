#pragma once

#include <string>
#include <string_view>

// The small text rules that the settings' forms share: what they read and what their messages
// show of it.

// Without blanks and tabs at either end (and a carriage return at the end).
std::string_view TrimBlanks(std::string_view text);
// Equal, ASCII letters in either case.
bool SameIgnoringCase(std::string_view a, std::string_view b);
// Printable for a one-line message: control bytes as '?', a long text cut after 40 bytes.
std::string Shown(std::string_view text);
