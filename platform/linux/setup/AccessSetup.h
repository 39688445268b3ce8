#pragma once

#include <string>

#include "app/Variant.h"

// The one-command set-up of a Linux machine for the switch box: the udev rule that lets the
// user at the seat open exactly the attached boxes (UdevRule.h), and login autostart for the
// product found (Autostart.h). These are the commands themselves; they run on the program's
// main thread before anything else, block, and write what they did to stdout and problems to
// stderr.

// What --setup was asked to do.
struct SetupRequest {
  std::string rulesDir;        // where the rule goes; empty: kDefaultUdevRulesDir
  std::string runningProgram;  // the running program's path, for the autostart entry
  std::string programName;     // for messages
  bool yes = false;            // --yes: no question even on a terminal
  bool uinput = false;         // --keys: also open /dev/uinput to the user at the seat
  bool uinputOff = false;      // --keys off: only take that rule back
};

// --setup: the attached devices asked for their GUIDs as the program asks them (as root every
// device can be opened); of those that name a product's GUID, only the ones that look like a
// box in every other way (BoxCheck.h) get a rule line, the others one line saying why not. On a
// terminal it asks before it changes the rule (unless `yes`); then udev reloaded for the boxes
// (Udevadm.h), and autostart for the product found for the invoking user (InvokingUser.h).
// With `uinput`, first the rule that opens /dev/uinput to the user at the seat (UinputRule.h),
// whether a box is attached or not; with `uinputOff`, only that rule's removal.
// Exit status 0 when everything is in place, 1 when no box is accepted, the answer was no, or a
// step failed.
int RunSetup(const SetupRequest& request);

// --autostart on|off for the running user and the product the program's name selects.
int RunAutostart(ProductVariant variant, bool on, const std::string& runningProgram,
                 const std::string& programName);
