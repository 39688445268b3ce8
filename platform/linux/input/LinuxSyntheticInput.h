#pragma once

#include <memory>
#include <string>

#include "app/Variant.h"
#include "platform/SyntheticInput.h"

// The Linux program's SyntheticInput: the uinput device when /dev/uinput opens, the X test
// extension on $DISPLAY when it does not, and when neither can be had, one line that says why
// for both and how to open /dev/uinput.
//
// Open tries the backends in that order each time until one opens, and keeps that one. The
// device is named after the product's display name; the line names the set-up command of the
// product's own executable.
std::unique_ptr<SyntheticInput> MakeSyntheticInput(ProductVariant variant);

// The same over any two backends, the preferred one first (for tests).
std::unique_ptr<SyntheticInput> MakeFallbackInput(std::unique_ptr<SyntheticInput> preferred,
                                                  std::unique_ptr<SyntheticInput> fallback);
