/*
 * Converts the settings text to named profiles of key bindings and timings, and back. Reading goes
 * line by line and never fails as a whole: a line that cannot be used adds a problem with its line
 * number, and reading goes on. Profiles are found by name, and a section that appears twice adds
 * to the same profile. Once the text is read, the active name is checked against the profiles
 * found, so a result of ReadKeyProfiles always has an active profile that exists.
 */
#include "input/KeyProfiles.h"

#include "input/SettingsText.h"

const KeyProfile* KeyProfiles::Find(std::string_view name) const {
  for (const KeyProfile& profile : profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

KeyProfile* KeyProfiles::Find(std::string_view name) {
  for (KeyProfile& profile : profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

KeyProfile& KeyProfiles::FindOrMake(std::string_view name) {
  if (KeyProfile* profile = Find(name)) return *profile;
  profiles.push_back(KeyProfile{std::string(name)});
  return profiles.back();
}

const KeyProfile& KeyProfiles::Active() const {
  // Static, because the caller gets a reference: the fallback for an active name without a profile
  // must outlive this call.
  static const KeyProfile kEmpty{std::string(kDefaultProfileName)};
  const KeyProfile* profile = Find(active);
  return profile != nullptr ? *profile : kEmpty;
}

bool IsProfileName(std::string_view name, std::string& error) {
  if (name.empty() || name.size() > kMaxProfileNameChars) {
    error = "'" + Shown(name) + "' is no profile name: give 1 to " +
            std::to_string(kMaxProfileNameChars) + " characters";
    return false;
  }
  for (char c : name) {
    // Unsigned, so that the bytes of non-ASCII UTF-8 characters compare above 0x20 and are
    // accepted; as negative chars they would count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == ',' || c == '=' || c == '/' || c == '[' || c == ']') {
      error = "'" + Shown(name) +
              "' is no profile name: no blank, control character, ',', '=', '/', '[' or ']'";
      return false;
    }
  }
  return true;
}

KeyProfiles ReadKeyProfiles(std::string_view text, std::vector<std::string>& problems) {
  KeyProfiles result;
  if (text.size() > kMaxProfilesBytes) {
    problems.push_back("the file is longer than " + std::to_string(kMaxProfilesBytes) +
                       " bytes; only its start is read");
    text = text.substr(0, kMaxProfilesBytes);
  }
  // Made before the first line is read: settings ahead of any section land here, and the fallback
  // at the end needs it to exist.
  result.profiles.push_back(KeyProfile{std::string(kDefaultProfileName)});
  // Kept as a name and looked up again for each setting, so no reference to a profile is held
  // while new ones are added.
  std::string section(kDefaultProfileName);
  int lineNumber = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // Blank lines and comments count too, so the number in a problem matches the line in the file.
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    std::string error;
    if (line.front() == '[') {
      // A line that starts with '[' and ends with ']' has at least two characters, so the length
      // cannot wrap below zero; "[]" gives an empty name, which is refused.
      const std::string_view name =
          line.back() == ']' ? TrimBlanks(line.substr(1, line.size() - 2)) : std::string_view();
      // Without the closing bracket the name is not checked and `error` stays empty, which selects
      // the "is no [profile]" message below.
      if (line.back() != ']' || !IsProfileName(name, error)) {
        problems.push_back(where +
                           (error.empty() ? "'" + Shown(line) + "' is no [profile]" : error) +
                           "; its lines go to the profile before it");
        continue;
      }
      section = std::string(name);
      // Makes the profile even if no setting follows, so that an empty section can still be the
      // active one.
      result.FindOrMake(section);
      continue;
    }
    const std::size_t eq = line.find('=');
    const std::string_view key =
        eq == std::string_view::npos ? line : TrimBlanks(line.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(eq + 1));
    KeyProfile& profile = result.FindOrMake(section);
    // Applies to the whole file, whichever section it stands in. The name may belong to a section
    // further down, so its existence is not checked yet.
    if (eq != std::string_view::npos && key == "profile") {
      if (IsProfileName(value, error)) {
        result.active = std::string(value);
      } else {
        problems.push_back(where + error + "; the default profile is active");
      }
    } else if (eq != std::string_view::npos && key == "keys") {
      if (const auto bindings = ParseBindings(value, error)) {
        profile.bindings = *bindings;
      } else {
        // Bindings from an earlier keys= line of the same profile go too.
        profile.bindings = {};
        problems.push_back(where + error + "; no switch of '" + profile.name + "' does anything");
      }
    } else if (const TimingRule* rule =
                   eq == std::string_view::npos ? nullptr : FindTimingRule(key)) {
      if (const auto ms = ParseTiming(*rule, value, error)) {
        // The rule holds a pointer to the timing's member, so this one branch stores every timing.
        profile.timings.*rule->field = *ms;
      } else {
        problems.push_back(where + error + "; the default stays");
      }
    } else {
      problems.push_back(where + "'" + Shown(line) +
                         "' is not profile=, keys=, a timing or a [profile]; skipped");
    }
  }
  if (result.Find(result.active) == nullptr) {
    problems.push_back("the active profile '" + Shown(result.active) +
                       "' has no section; the default profile is active");
    result.active = std::string(kDefaultProfileName);
  }
  return result;
}

// Comments and unusable lines of a file that was read are not part of KeyProfiles, so writing it
// back drops them. Every timing is written, even one that has its default value.
std::string WriteKeyProfiles(const KeyProfiles& profiles) {
  std::string text =
      "# Switches as keys, written by the program's options and its settings window.\n"
      "profile=" +
      profiles.active + "\n";
  for (const KeyProfile& profile : profiles.profiles) {
    text += "\n[" + profile.name + "]\nkeys=" + FormatBindings(profile.bindings) + "\n";
    for (const TimingRule& rule : kTimingRules) {
      text += std::string(rule.name) + "=" + std::to_string(profile.timings.*rule.field) + "\n";
    }
  }
  return text;
}
