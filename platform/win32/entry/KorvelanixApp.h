#pragma once

#include "platform/win32/framework/AppFramework.h"

// The application: start-up, the single-instance rule, the hidden status window and the
// message loop, all inside InitInstance, which returns only when the program ends.
class CKORVELANIXApp : public CWinApp {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override { return m_exitCode; }

 private:
  int m_exitCode = 0;
};
