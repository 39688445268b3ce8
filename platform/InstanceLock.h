#pragma once

// Keeps one running instance per name for the user's session.
// Called once at start-up on the user-interface thread; never blocks.
class InstanceLock {
 public:
  enum class Claim {
    kClaimed,         // this process now holds the name until it ends
    kAlreadyClaimed,  // another running process holds the name
    kFailed,          // the system could not tell; the caller goes on as a first instance
  };
  virtual ~InstanceLock() = default;
  // Windows: a named mutex that this process creates or that already exists, with security
  // that admits only this user's processes; a mutex that another user made gives kFailed.
  // Linux: flock on a file named after `name` in the user's private runtime directory.
  // The claim is never released by the program; the system drops it when the process ends,
  // however it ends.
  virtual Claim ClaimName(const char16_t* name) = 0;
};
