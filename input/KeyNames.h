#pragma once

// The user's names of the keys and buttons a switch can be given (platform/InputKeys.h).

#include <optional>
#include <string>
#include <string_view>

#include "platform/InputKeys.h"

// The user's name of a key ("space", "f5", "a", "0", "button1"), lower case; "" for None.
std::string_view KeyName(InputKey key);
// The key of a name, ASCII letters in either case; nothing for an unknown name or "".
std::optional<InputKey> KeyOfName(std::string_view name);
// Every name, in the order of InputKey, separated by spaces (for messages and the help).
std::string AllKeyNames();
// The names as a person reads them (--help and the docs): runs of letters, of digits and of a
// prefix with following numbers shortened ("f1..f12 a..z 0..9"), the rest in full.
std::string KeyNameSummary();
