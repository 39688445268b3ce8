#pragma once

// The user's private runtime folder on Linux: the home of the single-instance locks and of the
// shared switch-state blocks, one per user login. The program, switchbox-state and the sample
// companion all find it here, so they agree on it.
//
// The folder is, in this order:
//  1. $XDG_RUNTIME_DIR when that names an absolute path (per login, mode 0700, emptied at
//     logout), taken as the environment names it;
//  2. else /run/user/<uid> when it is a folder (not a link) of this user that nobody else can
//     write to: the folder the login manager makes for the user, which only root can create,
//     so no other user can put one there first;
//  3. else <home>/.cache/ksw-<host> under the user's home from the password database (not
//     $HOME, so that every program of the user finds the same one): a folder that only the user
//     can make, created with mode 0700 when asked to; the host's name keeps machines that share
//     a home apart. No fallback lies in a folder that every user can write (as /tmp is), where
//     another user could make the folder first and so keep the user from the product.
// Any of them is used only when it is a directory owned by this user that nobody else can write
// to: a folder that someone else controls could hold a planted lock or block. The fallbacks are
// never taken through a link.
//
// Files in it are opened relative to the checked descriptor, never through the path again.
// Safe from any thread; each call opens its own descriptor.
#include <string>

class RuntimeDirectory {
 public:
  enum class Problem {
    kNone,
    kMissing,        // the folder does not exist (and was not to be created)
    kNotADirectory,  // a file or a link stands where the folder should be
    kForeignOwner,   // the folder belongs to another user
    kOpenToOthers,   // group or others may write into it
    kNoHome,         // the fallback is needed and the user has no home folder of their own
    kOther,          // any other failure of the system; see Error()
  };

  // Where the folder comes from.
  enum class Source { kSession, kRunUser, kHome };

  // What the choice rests on, gathered by Open and SelectedPath from the system.
  struct Facts {
    const char* xdgRuntimeDir = nullptr;  // the variable; nullptr when unset
    unsigned uid = 0;                     // the effective user
    bool runUserIsOwn = false;            // /run/user/<uid> is a private folder of the user
    std::string home;                     // from the password database; empty: none
    std::string host;                     // the machine's name
  };
  struct Choice {
    std::string path;  // empty: none (kNoHome)
    Source source = Source::kSession;
  };
  // The rule of the list above, on given facts.
  static Choice Choose(const Facts& facts);
  // Whether a folder with this type, owner and mode is fit for `uid`.
  static Problem Judge(bool isDirectory, unsigned owner, unsigned mode, unsigned uid);

  // Opens the folder that the environment and the system select now; `create` makes the home
  // fallback (and <home>/.cache) when it does not exist yet (the program does, a reader does
  // not).
  static RuntimeDirectory Open(bool create);
  // For a folder that was in use and that another program removed: makes the folder that they
  // select again (mode 0700, the folder alone, never its parents), then opens it as Open(true)
  // does, with the same checks. /run/user/<uid> cannot be made by the user: without it the
  // choice falls to the fallback.
  static RuntimeDirectory Remake();
  // The folder that they select, as a path (not checked; empty when there is none).
  static std::string SelectedPath();

  RuntimeDirectory(RuntimeDirectory&& other) noexcept;
  RuntimeDirectory& operator=(RuntimeDirectory&&) = delete;
  RuntimeDirectory(const RuntimeDirectory&) = delete;
  ~RuntimeDirectory();

  // The descriptor of the checked folder, or -1 when it is not fit for use.
  int Fd() const { return m_fd; }
  const std::string& Path() const { return m_path; }
  Problem problem() const { return m_problem; }
  int Error() const { return m_error; }
  // What is wrong with the folder and what the user can do about it, in one sentence for a
  // log line; empty when nothing is wrong.
  std::string Describe() const;

 private:
  explicit RuntimeDirectory(Choice choice)
      : m_path(std::move(choice.path)), m_source(choice.source) {}
  int m_fd = -1;
  std::string m_path;
  Source m_source = Source::kSession;
  Problem m_problem = Problem::kNone;
  int m_error = 0;
  unsigned m_ownerUid = 0;
};
