#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Named kernel objects of this user's own: the security that the single-instance mutex and
// the shared block are made with, and the test of an object of the same name that existed
// before. A process of another user in the same session (a service, a program started as
// another user) could otherwise make the object first: hold the mutex, so the product never
// starts, or own the block that the product publishes into and readers trust.
//
// Built and used on the thread that creates the object (the user-interface thread for the
// mutex, the reader worker for the block); nothing here blocks.
class UserObjectSecurity {
 public:
  // The descriptor: owned by the process's user, with a protected DACL that grants all access
  // to that user and to the system, and none to anyone else. The user's own programs (the
  // readers of the block, the installer run elevated by the same user) open the objects as
  // before.
  UserObjectSecurity();
  ~UserObjectSecurity();
  UserObjectSecurity(const UserObjectSecurity&) = delete;
  UserObjectSecurity& operator=(const UserObjectSecurity&) = delete;

  // What to create the object with: nullptr (the system's default security) when the
  // process's user cannot be read, which leaves the object as open as it would be anyway.
  SECURITY_ATTRIBUTES* Attributes();
  // Whether an object that existed already was made by this user: its owner is the process's
  // user or the token's default owner for new objects. False when its owner cannot be read,
  // or it has none.
  bool MadeByThisUser(HANDLE object) const;
  // The owner of `object` as an SID string (S-1-5-18), or "unknown", to say whose it is.
  static std::string OwnerText(HANDLE object);

 private:
  std::vector<BYTE> m_user;
  std::vector<BYTE> m_defaultOwner;
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
  SECURITY_ATTRIBUTES m_attributes{};
};
