#pragma once

#include <string>

#include "app/Variant.h"

// The one-command set-up of a Linux machine for the switch box: the udev rule that lets the
// user at the seat open exactly the attached boxes (UdevRule.h), and login autostart for the
// product found (Autostart.h). These are the commands themselves; they run on the program's
// main thread before anything else, block, and write what they did to stdout and problems to
// stderr.

// --setup: the attached devices asked for their GUIDs as the program asks them (as root every
// device can be opened), the rule, udev reloaded for the boxes, autostart for the product found.
// Exit status 0 when everything is in place, 1 when no box is attached or a step failed.
int RunSetup(const std::string& rulesDir, const std::string& runningProgram,
             const std::string& programName);

// --autostart on|off for the running user and the product the program's name selects.
int RunAutostart(ProductVariant variant, bool on, const std::string& runningProgram,
                 const std::string& programName);
