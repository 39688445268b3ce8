/*
 * Makes the security attributes for this user's named objects and tells whether an existing object
 * has this user as owner. The constructor reads two SIDs from the process token and builds a
 * descriptor from the first as SDDL text; the owner test later compares an object's owner with
 * both. Each SID is held as a byte copy, and an empty vector stands for one that could not be
 * read.
 */
#include "platform/win32/Win32ObjectSecurity.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

// A copy of the token's user (TokenUser) or default owner (TokenOwner); empty on failure.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call has no buffer and serves only to learn the size; a size still 0 means the query
  // failed for another reason.
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  const bool read = size != 0 && GetTokenInformation(token, kind, info.data(), size, &size);
  CloseHandle(token);
  if (!read) return {};
  const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
  // The SID lies inside info, which goes at return, so its bytes are copied out.
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// A copy of the owner of a kernel object; empty when it cannot be read or there is none.
std::vector<BYTE> OwnerOf(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<BYTE> copy;
  if (owner != nullptr) {
    copy.resize(GetLengthSid(owner));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), owner)) copy.clear();
  }
  // The owner pointer points into this descriptor, so it may be freed only after the copy.
  LocalFree(descriptor);
  return copy;
}

bool SameSid(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // Two SIDs that could not be read must not count as equal, so an empty side gives false.
  return !a.empty() && !b.empty() &&
         EqualSid(const_cast<BYTE*>(a.data()), const_cast<BYTE*>(b.data()));
}

}  // namespace

UserObjectSecurity::UserObjectSecurity()
    : m_user(TokenSid(TokenUser)), m_defaultOwner(TokenSid(TokenOwner)) {
  // Each early return leaves m_descriptor null, which makes Attributes give nullptr.
  if (m_user.empty()) return;
  const std::wstring user = SidText(m_user.data());
  if (user.empty()) return;
  // P: the DACL takes no entries from the folder of named objects.
  const std::wstring sddl = L"O:" + user + L"D:P(A;;GA;;;" + user + L")(A;;GA;;;SY)";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &m_descriptor, nullptr)) {
    m_descriptor = nullptr;
    return;
  }
  m_attributes.nLength = sizeof(m_attributes);
  m_attributes.lpSecurityDescriptor = m_descriptor;
  m_attributes.bInheritHandle = FALSE;
}

UserObjectSecurity::~UserObjectSecurity() {
  if (m_descriptor != nullptr) LocalFree(m_descriptor);
}

SECURITY_ATTRIBUTES* UserObjectSecurity::Attributes() {
  return m_descriptor != nullptr ? &m_attributes : nullptr;
}

bool UserObjectSecurity::MadeByThisUser(HANDLE object) const {
  const std::vector<BYTE> owner = OwnerOf(object);
  // An elevated administrator's token can have the Administrators group as default owner; objects
  // made with default security then carry that group and not the user.
  return SameSid(owner, m_user) || SameSid(owner, m_defaultOwner);
}

std::string UserObjectSecurity::OwnerText(HANDLE object) {
  std::vector<BYTE> owner = OwnerOf(object);
  const std::wstring text = owner.empty() ? std::wstring() : SidText(owner.data());
  // An SID string is ASCII.
  return text.empty() ? "unknown" : std::string(text.begin(), text.end());
}
