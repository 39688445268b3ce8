/*
 * Works out which user a set-up command acts for. ChooseInvoker turns the real user id and the
 * sudo or pkexec variables into a request, the password database resolves it to an account, and a
 * user named by the variables must then agree with the audit login id, if there is one.
 * ParseUserId and ChooseInvoker work on their arguments alone; the environment is read in
 * InvokingUser.
 */
#include "platform/linux/setup/InvokingUser.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>

std::optional<uid_t> ParseUserId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<uid_t>::max());
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is below kLargest before the next multiplication and
    // cannot overflow 64 bits however long the text is. With a 32-bit uid_t, 4294967294 passes and
    // 4294967295 does not.
    if (value >= kLargest) return std::nullopt;  // (uid_t)-1 means "no user" to the system
  }
  return static_cast<uid_t>(value);
}

InvokerRequest ChooseInvoker(uid_t realUid, const char* sudoUid, const char* sudoUser,
                             const char* pkexecUid) {
  InvokerRequest request;
  if (realUid != 0) return request;  // a user's own variables grant nothing
  // Text that does not parse ends in kInvalid instead of passing the choice on, so a malformed
  // SUDO_UID is reported even when SUDO_USER names a user. An empty variable counts as unset and
  // does pass it on.
  auto byId = [&request](const char* variable, const char* value) {
    if (const std::optional<uid_t> uid = ParseUserId(value)) {
      request.kind = *uid == 0 ? InvokerRequest::Kind::kNobody : InvokerRequest::Kind::kUid;
      request.uid = *uid;
    } else {
      request.kind = InvokerRequest::Kind::kInvalid;
      request.why = std::string(variable) + " is not a user id: \"" + value + "\"";
    }
    return request;
  };
  if (sudoUid != nullptr && *sudoUid != '\0') return byId("SUDO_UID", sudoUid);
  if (sudoUser != nullptr && *sudoUser != '\0') {
    request.kind = std::string_view(sudoUser) == "root" ? InvokerRequest::Kind::kNobody
                                                        : InvokerRequest::Kind::kName;
    request.name = sudoUser;
    return request;
  }
  if (pkexecUid != nullptr && *pkexecUid != '\0') return byId("PKEXEC_UID", pkexecUid);
  request.kind = InvokerRequest::Kind::kNobody;
  return request;
}

std::optional<uid_t> ReadLoginUid(const char* path) {
  std::ifstream in(path);
  std::string text;
  // Only the first line counts; an empty file fails in getline and gives nothing, as an unreadable
  // one does.
  if (!in || !std::getline(in, text)) return std::nullopt;
  return ParseUserId(text);  // (uid_t)-1, "unset", is no user id
}

std::optional<AutostartUser> InvokingUser(bool& nobody, std::string& why,
                                          const char* loginUidPath) {
  nobody = false;
  const InvokerRequest request = ChooseInvoker(getuid(), std::getenv("SUDO_UID"),
                                               std::getenv("SUDO_USER"), std::getenv("PKEXEC_UID"));
  struct passwd* pw = nullptr;
  switch (request.kind) {
    case InvokerRequest::Kind::kInvalid:
      why = request.why;
      return std::nullopt;
    case InvokerRequest::Kind::kNobody:
      nobody = true;
      return std::nullopt;
    case InvokerRequest::Kind::kSelf:
      pw = getpwuid(getuid());
      break;
    case InvokerRequest::Kind::kUid:
      pw = getpwuid(request.uid);
      break;
    case InvokerRequest::Kind::kName:
      pw = getpwnam(request.name.c_str());
      break;
  }
  if (pw == nullptr) {
    why = "the user " +
          (request.kind == InvokerRequest::Kind::kName  ? request.name
           : request.kind == InvokerRequest::Kind::kUid ? std::to_string(request.uid)
                                                        : std::to_string(getuid())) +
          " is unknown to the system";
    return std::nullopt;
  }
  if (pw->pw_uid == 0) {
    // SUDO_USER or the database named root after all: nobody's login to start the program in.
    nobody = true;
    return std::nullopt;
  }
  // Without a login id there is nothing to compare with, and the user from the variables stands.
  // With login id 1000, SUDO_UID=1000 passes while SUDO_UID=1002 ends as nobody. A user's own run
  // skips this, since no variable chose the user.
  if (request.kind != InvokerRequest::Kind::kSelf) {
    const std::optional<uid_t> login = ReadLoginUid(loginUidPath);
    if (login && *login != pw->pw_uid) {
      // Variables left over from elsewhere, not the sudo or pkexec of this login.
      nobody = true;
      why = "the environment names the user " + std::string(pw->pw_name) + " (" +
            std::to_string(pw->pw_uid) + "), but this run descends from the login of user " +
            std::to_string(*login);
      return std::nullopt;
    }
  }
  AutostartUser user;
  user.uid = pw->pw_uid;
  user.gid = pw->pw_gid;
  user.name = pw->pw_name;
  user.configHome = std::string(pw->pw_dir) + "/.config";
  if (request.kind == InvokerRequest::Kind::kSelf) {
    // Our own user: the environment is theirs and may move the configuration folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Only an absolute path is taken; an empty or relative XDG_CONFIG_HOME falls back to HOME, and
    // an unusable HOME leaves the folder from the password database.
    if (config != nullptr && config[0] == '/') {
      user.configHome = config;
    } else if (home != nullptr && home[0] == '/') {
      user.configHome = std::string(home) + "/.config";
    }
  }
  return user;
}
