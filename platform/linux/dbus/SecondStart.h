#pragma once

#include "app/Variant.h"

// A second start of a product whose first instance runs: asks that instance over the session
// bus to show its status window (Activate), and returns once it has answered or after a short
// wait. Silent: without a bus, or when the first instance does not answer, nothing happens.
// Makes a Qt application of its own (that sees the program's name only, `argv0`, not null);
// call before making one.
void ActivateRunningInstance(ProductVariant variant, char* argv0);
