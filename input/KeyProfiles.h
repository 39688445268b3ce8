#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/SwitchActions.h"

// Named sets of switch settings for different activities. Each profile has its bindings and
// its timings; one is active.
struct KeyProfile {
  std::string name;
  SwitchBindings bindings{};
  SwitchTimings timings{};
  friend bool operator==(const KeyProfile&, const KeyProfile&) = default;
};

inline constexpr std::string_view kDefaultProfileName = "default";
inline constexpr std::size_t kMaxProfileNameChars = 32;

struct KeyProfiles {
  // In the order they were made; never empty when read or written (the default is made).
  std::vector<KeyProfile> profiles;
  std::string active{kDefaultProfileName};

  // The profile of `name` (exact), or null.
  const KeyProfile* Find(std::string_view name) const;
  KeyProfile* Find(std::string_view name);
  // The profile of `name`, made empty at the end when there is none.
  KeyProfile& FindOrMake(std::string_view name);
  // The active profile; an empty default when the active name names none.
  const KeyProfile& Active() const;
  friend bool operator==(const KeyProfiles&, const KeyProfiles&) = default;
};

// A profile's name: 1 to kMaxProfileNameChars bytes, no blank, control character, ',', '=',
// '/', '[' or ']'. False with `error` (one line) otherwise.
bool IsProfileName(std::string_view name, std::string& error);

// The per-user settings file (docs/command-line.md, "Switches as keys"): UTF-8 text, one
// "name=value" a line, '#' starts a comment line. "profile=NAME" names the active profile;
// "[NAME]" begins a profile's section, whose lines are "keys=..." and the timings
// ("accept-time=100", ...). Lines before any section belong to the profile "default", so a
// file of the one-profile form reads as that profile.
//
// Read tolerantly: a line that cannot be used is skipped and named in `problems` (one line
// each: "line N: ..."), a bad keys value leaves that profile without keys, a bad timing keeps
// its default; an active name that names no profile makes the default active. Never more
// than kMaxProfilesBytes are looked at.
inline constexpr std::size_t kMaxProfilesBytes = 16384;
KeyProfiles ReadKeyProfiles(std::string_view text, std::vector<std::string>& problems);
// The file's text for `profiles`, every profile with all its lines.
std::string WriteKeyProfiles(const KeyProfiles& profiles);
