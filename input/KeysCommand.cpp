/*
 * Collects the command-line options about switch profiles in a KeysRequest and carries the request
 * out on the stored settings. TakeKeysOption checks one option at a time and touches nothing but
 * the request, the index and the error; RunKeysCommand then reads the store, changes the profiles
 * in memory, writes the text back whole and prints. ChooseProfile and LoadKeyProfiles read through
 * the same ReadStored, so a missing file means one default profile to all three. A failed read
 * ends each of them before any write.
 */
#include "input/KeysCommand.h"

#include "platform/KeySettingsStore.h"

namespace {

// "--keys=1=space" is split at its first '=' into "--keys" and "1=space". No value at all
// (nullopt) differs from an empty one, as in "--keys=".
std::pair<std::string_view, std::optional<std::string_view>> SplitValue(std::string_view arg) {
  if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
    return {arg.substr(0, eq), arg.substr(eq + 1)};
  }
  return {arg, std::nullopt};
}

// A fresh KeyProfiles holds no profile; adding this one makes its active name refer to an entry.
KeyProfiles Defaults() {
  KeyProfiles profiles;
  profiles.profiles.push_back(KeyProfile{std::string(kDefaultProfileName)});
  return profiles;
}

// The settings file as it stands; false (with one line in `error`) when it cannot be read.
bool ReadStored(KeySettingsStore& store, KeyProfiles& profiles, std::vector<std::string>& problems,
                std::string& error) {
  std::string text;
  std::string whyNot;
  switch (store.Read(kMaxProfilesBytes, text, whyNot)) {
    case KeySettingsStore::ReadResult::kMissing:
      profiles = Defaults();
      return true;
    case KeySettingsStore::ReadResult::kFailed:
      error = store.Location() + ": " + whyNot;
      return false;
    case KeySettingsStore::ReadResult::kRead:
      break;
  }
  // Gathered apart from the caller's list, so that each problem can be given the file's location
  // in front.
  std::vector<std::string> found;
  profiles = ReadKeyProfiles(text, found);
  for (const std::string& problem : found) problems.push_back(store.Location() + ", " + problem);
  return true;
}

}  // namespace

bool KeysRequest::Changes() const {
  if (bindings) return true;
  for (const auto& timing : timings) {
    if (timing) return true;
  }
  return false;
}

OptionTaken TakeKeysOption(const std::vector<std::string_view>& args, std::size_t& i,
                           KeysRequest& request, std::string& error) {
  const auto [name, inlineValue] = SplitValue(args[i]);
  std::optional<std::string_view> value = inlineValue;
  if (name == "--keys") {
    // `i` moves on only when the next argument is used up as the value. An empty inline value
    // counts as a value, so "--keys=" goes to ParseBindings and is refused rather than taken as a
    // bare --keys.
    if (!value && i + 1 < args.size() && !args[i + 1].starts_with("-")) value = args[++i];
    if (!value) {
      request.bare = true;
      return OptionTaken::kTaken;
    }
    request.bindings = ParseBindings(*value, error);
    if (!request.bindings) {
      error = "--keys: " + error;
      return OptionTaken::kError;
    }
    return OptionTaken::kTaken;
  }
  if (name == "--profiles") {
    if (value) {
      error = "option --profiles takes no value";
      return OptionTaken::kError;
    }
    request.list = true;
    return OptionTaken::kTaken;
  }
  // The timing options have no list of their own: the name after the dashes is looked up among the
  // timing rules.
  const TimingRule* rule = name.starts_with("--") ? FindTimingRule(name.substr(2)) : nullptr;
  // Decided before the next argument is looked at, so `i` and the request are unchanged when the
  // option belongs to someone else.
  if (name != "--profile" && rule == nullptr) return OptionTaken::kNotMine;
  if (!value && i + 1 < args.size()) value = args[++i];
  if (rule == nullptr) {
    if (!value) {
      error = "option --profile needs a name";
      return OptionTaken::kError;
    }
    if (!IsProfileName(*value, error)) {
      error = "--profile: " + error;
      return OptionTaken::kError;
    }
    request.profile = std::string(*value);
    return OptionTaken::kTaken;
  }
  if (!value) {
    error = "option " + std::string(name) + " needs a value (" + std::to_string(rule->min) +
            " to " + std::to_string(rule->max) + " " + std::string(rule->unit) + ")";
    return OptionTaken::kError;
  }
  const auto parsed = ParseTiming(*rule, *value, error);
  if (!parsed) {
    error = std::string(name) + ": " + error;
    return OptionTaken::kError;
  }
  // FindTimingRule returns a pointer into kTimingRules, so the distance from its start is the
  // index of the timing.
  request.timings[static_cast<std::size_t>(rule - kTimingRules.data())] = parsed;
  return OptionTaken::kTaken;
}

std::string FormatProfile(const KeyProfile& profile) {
  std::string text =
      "profile=" + profile.name + "\nkeys=" + FormatBindings(profile.bindings) + "\n";
  for (const TimingRule& rule : kTimingRules) {
    text += std::string(rule.name) + "=" + std::to_string(profile.timings.*rule.field) + "\n";
  }
  return text;
}

int RunKeysCommand(const KeysRequest& request, KeySettingsStore& store, std::string& out,
                   std::string& err) {
  KeyProfiles profiles;
  std::vector<std::string> problems;
  std::string error;
  if (!ReadStored(store, profiles, problems, error)) {
    err += error + "\n";
    return 1;
  }
  for (const std::string& problem : problems) err += "warning: " + problem + "\n";
  const std::string name = request.profile.value_or(profiles.active);
  // "--profile work" alone switches to "work"; "--profile work --debounce 20" changes that profile
  // but leaves the active one as it was.
  const bool activate = request.profile && !request.Changes() && !request.bare && !request.list;
  if (request.Changes() || activate) {
    // The reference points into the `profiles` vector, so no profile may be added while it is in
    // use.
    KeyProfile& profile = profiles.FindOrMake(name);
    if (request.bindings) profile.bindings = *request.bindings;
    for (std::size_t i = 0; i < kTimingRules.size(); ++i) {
      // Timings that were not given keep their stored value.
      if (request.timings[i]) profile.timings.*kTimingRules[i].field = *request.timings[i];
    }
    if (activate) profiles.active = name;
    std::string whyNot;
    // Written before anything is printed: if it fails, `out` stays as it was and shows no settings
    // that were not stored.
    if (!store.Write(WriteKeyProfiles(profiles), whyNot)) {
      err += store.Location() + ": " + whyNot + "\n";
      return 1;
    }
  }
  if (request.list) {
    for (const KeyProfile& profile : profiles.profiles) {
      out += (profile.name == profiles.active ? "* " : "  ") + profile.name + "\n";
    }
  }
  // --profiles on its own prints just the list; a bare --keys or a change adds the settings below
  // it.
  if (!request.list || request.bare || request.Changes()) {
    const KeyProfile* profile = profiles.Find(name);
    // Asking for a profile that does not exist, with a bare --keys, shows the initial settings
    // under that name and does not create it.
    out += FormatProfile(profile != nullptr ? *profile : KeyProfile{name});
  }
  return 0;
}

bool ChooseProfile(KeySettingsStore& store, std::string_view name, std::string& error) {
  KeyProfiles profiles;
  std::vector<std::string> problems;
  if (!ReadStored(store, profiles, problems, error)) return false;
  // Uses Find and not FindOrMake, so an unknown name is an error here and adds no profile.
  if (profiles.Find(name) == nullptr) {
    error = store.Location() + " has no profile '" + std::string(name) + "'";
    return false;
  }
  profiles.active = std::string(name);
  std::string whyNot;
  if (!store.Write(WriteKeyProfiles(profiles), whyNot)) {
    error = store.Location() + ": " + whyNot;
    return false;
  }
  return true;
}

KeyProfiles LoadKeyProfiles(KeySettingsStore& store, std::string& problem) {
  KeyProfiles profiles;
  std::vector<std::string> problems;
  std::string error;
  if (!ReadStored(store, profiles, problems, error)) {
    problem = error + "; no switch does anything";
    // On failure ReadStored leaves `profiles` without any entry, so the defaults are built anew.
    return Defaults();
  }
  // One line however many: a file rewritten again and again must not flood the log.
  if (problems.size() == 1) problem = problems.front();
  if (problems.size() > 1) {
    problem = problems.front() + " (" + std::to_string(problems.size()) + " problems in all)";
  }
  return profiles;
}
