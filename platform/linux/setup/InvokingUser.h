#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// The user a set-up command acts for. Run by a user, that is the user, and their environment
// may move their configuration folder. Run as root, it is the user who ran sudo (SUDO_UID,
// else SUDO_USER) or pkexec (PKEXEC_UID), found in the password database; the environment is
// then trusted for nothing else (with `su` it is still the caller's, so HOME or
// XDG_CONFIG_HOME could name any folder). Root with no such user (a root shell, `su` without
// "-") acts for nobody: there is no login whose autostart it could mean.
//
// Those variables are only words in the environment, and a root shell can inherit them from
// anywhere (`env SUDO_UID=1002 su -c ...`). Where the process has an audit login id (the user
// whose login it descends from, which no later su or sudo changes), the user they name must be
// that user, or the run acts for nobody.
//
// Called on the command's thread; reads the environment, the login id and the password
// database.

// A user id as sudo and pkexec write it: decimal digits only, no sign, no blank, and within
// uid_t without the reserved (uid_t)-1. Nothing for anything else.
std::optional<uid_t> ParseUserId(std::string_view text);

// Who is asked for, before the password database is: the decision alone.
struct InvokerRequest {
  enum class Kind {
    kSelf,     // this process's own user
    kUid,      // the user with `uid`
    kName,     // the user called `name`
    kNobody,   // root with no invoking user
    kInvalid,  // a variable that names no user id; `why` says which
  };
  Kind kind = Kind::kSelf;
  uid_t uid = 0;
  std::string name;
  std::string why;
};
// `realUid` is this process's; each variable is nullptr when unset. Only root's variables
// count; SUDO_UID wins over SUDO_USER, either over PKEXEC_UID; an invoking root is nobody.
InvokerRequest ChooseInvoker(uid_t realUid, const char* sudoUid, const char* sudoUser,
                             const char* pkexecUid);

// The user found, with their XDG configuration folder: $XDG_CONFIG_HOME or $HOME/.config when
// the user is this process's own (and not root), else <home>/.config from the password
// database.
struct AutostartUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string configHome;
};

// The audit login id in `path` (the kernel's /proc/self/loginuid): nothing when the file
// cannot be read or holds (uid_t)-1, the id of a process that no login started (a daemon, a
// kernel without audit).
std::optional<uid_t> ReadLoginUid(const char* path);

inline constexpr const char* kLoginUidPath = "/proc/self/loginuid";

// The user this process acts for. Nothing when there is none: `nobody` is set when root was
// run with no invoking user, or when the variables name another user than the login id read
// from `loginUidPath` (not an error; `why` then says whom they named), else `why` says what
// went wrong.
std::optional<AutostartUser> InvokingUser(bool& nobody, std::string& why,
                                          const char* loginUidPath = kLoginUidPath);
