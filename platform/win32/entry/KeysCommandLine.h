#pragma once

#include <optional>

// The Windows program's command line: only --keys and --debounce (input/KeysCommand.h), which
// store and print the product's settings and end the program. Run before start-up, so that the
// command never claims the product's single-instance name. Nothing when there are no
// arguments (the resident program starts); otherwise the exit status: 0, 1 when the file could
// not be read or written, 2 for a wrong option (one line on the standard error, nothing
// stored). Output goes to the standard handles, or to the console of the command prompt that
// started the program.
std::optional<int> RunKeysCommandLine();
