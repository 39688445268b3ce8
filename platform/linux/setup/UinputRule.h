#pragma once

#include <string>
#include <vector>

// The udev rule that --setup --keys adds, and only then: the user at the seat may open
// /dev/uinput (TAG+="uaccess"), so that the program can type and click for the switches through
// a virtual input device. It lets every program of that user send input, which is why it is
// asked for on its own. static_node gives the node made at boot, before the module loads, the
// same access.

inline constexpr const char* kUinputRuleFileName = "70-switchbox-uinput.rules";

// The rule file's text: a header that says who wrote it and what it allows, and the one line.
std::string UinputRuleText();

// The `udevadm trigger` arguments that apply the rule to a node that exists already.
std::vector<std::string> UinputTriggerCommand();

// --setup --keys, the input device's part: writes the rule into `rulesDir` (nothing when it is
// there already), asks first on a terminal unless `yes`, and has udev apply it. Says what it
// did on stdout and problems on stderr after `programName`; the exit status (0 or 1).
int GrantUinputAccess(const std::string& rulesDir, const std::string& programName, bool yes);

// --setup --keys off: removes that rule from `rulesDir` (nothing when it is not there) and has
// udev read its rules again and apply them to the node. Says what it did on stdout and
// problems on stderr after `programName`; the exit status (0 or 1).
int RevokeUinputAccess(const std::string& rulesDir, const std::string& programName);
