#include "input/KeysCommand.h"

#include "platform/KeySettingsStore.h"

namespace {

std::pair<std::string_view, std::optional<std::string_view>> SplitValue(std::string_view arg) {
  if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
    return {arg.substr(0, eq), arg.substr(eq + 1)};
  }
  return {arg, std::nullopt};
}

// The settings file as it stands; false (with one line in `error`) when it cannot be read.
bool ReadStored(KeySettingsStore& store, KeySettings& settings, std::vector<std::string>& problems,
                std::string& error) {
  std::string text;
  std::string whyNot;
  switch (store.Read(kMaxSettingsBytes, text, whyNot)) {
    case KeySettingsStore::ReadResult::kMissing:
      settings = KeySettings{};
      return true;
    case KeySettingsStore::ReadResult::kFailed:
      error = store.Location() + ": " + whyNot;
      return false;
    case KeySettingsStore::ReadResult::kRead:
      break;
  }
  std::vector<std::string> found;
  settings = ReadKeySettings(text, found);
  for (const std::string& problem : found) problems.push_back(store.Location() + ", " + problem);
  return true;
}

}  // namespace

OptionTaken TakeKeysOption(const std::vector<std::string_view>& args, std::size_t& i,
                           KeysRequest& request, std::string& error) {
  const auto [name, inlineValue] = SplitValue(args[i]);
  if (name == "--keys") {
    std::optional<std::string_view> value = inlineValue;
    if (!value && i + 1 < args.size() && !args[i + 1].starts_with("-")) value = args[++i];
    if (!value) {
      request.bare = true;
      return OptionTaken::kTaken;
    }
    auto keys = ParseKeyList(*value, error);
    if (!keys) {
      error = "--keys: " + error;
      return OptionTaken::kError;
    }
    request.keys = keys;
    return OptionTaken::kTaken;
  }
  if (name == "--debounce") {
    std::optional<std::string_view> value = inlineValue;
    if (!value && i + 1 < args.size()) value = args[++i];
    if (!value) {
      error = "option --debounce needs milliseconds (0 to " + std::to_string(kMaxDebounceMs) + ")";
      return OptionTaken::kError;
    }
    auto ms = ParseDebounce(*value, error);
    if (!ms) {
      error = "--debounce: " + error;
      return OptionTaken::kError;
    }
    request.debounceMs = ms;
    return OptionTaken::kTaken;
  }
  return OptionTaken::kNotMine;
}

int RunKeysCommand(const KeysRequest& request, KeySettingsStore& store, std::string& out,
                   std::string& err) {
  KeySettings settings;
  std::vector<std::string> problems;
  std::string error;
  if (!ReadStored(store, settings, problems, error)) {
    err += error + "\n";
    return 1;
  }
  for (const std::string& problem : problems) err += "warning: " + problem + "\n";
  if (request.keys || request.debounceMs) {
    if (request.keys) settings.keys = *request.keys;
    if (request.debounceMs) settings.debounceMs = *request.debounceMs;
    std::string whyNot;
    if (!store.Write(WriteKeySettings(settings), whyNot)) {
      err += store.Location() + ": " + whyNot + "\n";
      return 1;
    }
  }
  out += "keys=" + FormatKeyList(settings.keys) +
         "\ndebounce=" + std::to_string(settings.debounceMs) + "\n";
  return 0;
}

KeySettings LoadKeySettings(KeySettingsStore& store, std::string& problem) {
  KeySettings settings;
  std::vector<std::string> problems;
  std::string error;
  if (!ReadStored(store, settings, problems, error)) {
    problem = error + "; no switch types a key";
    return KeySettings{};
  }
  // One line however many: a file rewritten again and again must not flood the log.
  if (problems.size() == 1) problem = problems.front();
  if (problems.size() > 1) {
    problem = problems.front() + " (" + std::to_string(problems.size()) + " problems in all)";
  }
  return settings;
}
