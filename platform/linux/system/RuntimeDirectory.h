#pragma once

// The user's private runtime folder on Linux: the home of the single-instance locks and of the
// shared switch-state blocks, one per user login.
//
// It is $XDG_RUNTIME_DIR when that names an absolute path (per login, mode 0700, emptied at
// logout); otherwise /tmp/ksw-<uid>, which this code creates with mode 0700 when asked to.
// Either one is used only when it is a directory owned by this user that nobody else can write
// to: a folder that someone else controls could hold a planted lock or block. The fallback
// lives in a folder shared by every user, so a link in its place is refused as well.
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
    kOther,          // any other failure of the system; see Error()
  };

  // Opens the folder that the environment selects now; `create` makes the fallback folder
  // when it does not exist yet (the program does, a reader does not).
  static RuntimeDirectory Open(bool create);
  // The folder that the environment selects, as a path (not checked).
  static std::string SelectedPath();
  // Whether that is the fallback under /tmp because XDG_RUNTIME_DIR names none.
  static bool IsFallback();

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
  RuntimeDirectory(std::string path, bool fallback)
      : m_path(std::move(path)), m_fallback(fallback) {}
  int m_fd = -1;
  std::string m_path;
  bool m_fallback = false;
  Problem m_problem = Problem::kNone;
  int m_error = 0;
  unsigned m_ownerUid = 0;
};
