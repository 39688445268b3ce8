/*
 * Runs the application object and routes window messages to C++ objects. A window property ties
 * each handle to its object: the dialog procedure takes the object from the creation parameter and
 * subclasses the window, after which FrameworkWindowProc looks the object up and calls WindowProc.
 * That tries OnWndMsg first and falls back to the procedure the window had before. Teardown hangs
 * on WM_NCDESTROY, which cuts the tie and, for the main window, ends the message loop.
 */
#include "platform/win32/framework/AppFramework.h"

namespace {

// Constant-initialised, so a global application object in another source file can register itself
// during static initialisation, whatever the order.
CWinApp* g_app = nullptr;

// The window property that leads from a handle to its framework object.
constexpr wchar_t kObjectProperty[] = L"KswFrameworkObject";

}  // namespace

CWinApp::CWinApp() { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return FALSE; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetInstanceHandle() { return g_app != nullptr ? g_app->m_hInstance : nullptr; }

int AfxWinMain(HINSTANCE instance) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  // Stored before InitInstance, because dialogs created there find their templates through
  // AfxGetInstanceHandle.
  app->m_hInstance = instance;
  app->InitInstance();
  // This framework has no loop of its own: whatever InitInstance returned, the run is over.
  if (app->m_pMainWnd != nullptr) app->m_pMainWnd->DestroyWindow();
  return app->ExitInstance();
}

LRESULT CALLBACK FrameworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CWnd*>(::GetPropW(window, kObjectProperty));
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);

  // A handler may send its own window another message, which re-enters this function. Restoring
  // the outer message afterwards keeps a later Default() from passing on the inner one.
  const CWnd::CurrentMessage saved = self->m_current;
  self->m_current = {message, wParam, lParam};
  const LRESULT result = self->WindowProc(message, wParam, lParam);
  self->m_current = saved;

  if (message == WM_NCDESTROY) {
    ::RemovePropW(window, kObjectProperty);
    // The object is still used after WindowProc returns, so no handler may delete it. With the
    // handle cleared, later destructors and DestroyWindow calls do nothing.
    self->m_hWnd = nullptr;
    self->m_originalProc = nullptr;
    // The main window's end is the program's end.
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == self) {
      app->m_pMainWnd = nullptr;
      ::PostQuitMessage(0);
    }
  }
  return result;
}

INT_PTR CALLBACK FrameworkDialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  // Only the initialisation comes this way; every other message reaches the object through
  // the subclassed window procedure, and the dialog manager's defaults through DefWindowProc.
  if (message != WM_INITDIALOG) return FALSE;
  auto* self = reinterpret_cast<CDialog*>(lParam);
  self->m_hWnd = window;
  // Subclassing comes before OnInitDialog, so messages sent during initialisation already reach
  // the object. Those sent before WM_INITDIALOG do not.
  self->SubclassWindow(window);
  return self->OnInitDialog();
}

CWnd::~CWnd() {
  // Only a subclassed window has an original procedure; a plain wrapper leaves its control alone.
  // Overrides of derived classes no longer run at this point.
  if (m_hWnd != nullptr && m_originalProc != nullptr) ::DestroyWindow(m_hWnd);
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

void CWnd::SubclassWindow(HWND window) {
  m_hWnd = window;
  ::SetPropW(window, kObjectProperty, this);
  // The property is already set when the procedure is swapped, so the first routed message finds
  // its object.
  m_originalProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrameworkWindowProc)));
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

bool CWnd::OnWndMsg(UINT message, WPARAM, LPARAM, LRESULT* result) {
  switch (message) {
    case WM_DESTROY:
      OnDestroy();
      *result = 0;
      return true;
    case WM_PAINT:
      OnPaint();
      *result = 0;
      return true;
    default:
      return false;
  }
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_originalProc != nullptr) {
    return ::CallWindowProcW(m_originalProc, m_hWnd, message, wParam, lParam);
  }
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

CDialog::~CDialog() {
  // A window that outlives its object would call into freed memory.
  if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_templateId = templateId;
  m_pParent = parent;
  m_modal = false;
  ::CreateDialogParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(templateId),
                       parent != nullptr ? parent->m_hWnd : nullptr, &FrameworkDialogProc,
                       reinterpret_cast<LPARAM>(this));
  // The handle was stored by FrameworkDialogProc during creation, and WM_NCDESTROY clears it again
  // if the window is destroyed.
  return m_hWnd != nullptr;
}

INT_PTR CDialog::DoModal() {
  HWND owner = nullptr;
  if (m_pParent != nullptr) {
    owner = m_pParent->m_hWnd;
  } else if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd != nullptr) {
    owner = app->m_pMainWnd->m_hWnd;
  }
  // Set before the box opens, so that EndDialog already works from within OnInitDialog.
  m_modal = true;
  // The dialog manager disables the owner for as long as the modal loop runs.
  const INT_PTR result =
      ::DialogBoxParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(m_templateId), owner,
                        &FrameworkDialogProc, reinterpret_cast<LPARAM>(this));
  m_modal = false;
  return result;
}

void CDialog::EndDialog(int result) {
  if (m_modal) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  DoDataExchange();
  return TRUE;
}

void CDialog::OnOK() {
  if (m_modal) {
    EndDialog(IDOK);
  } else {
    ShowWindow(SW_HIDE);
  }
}

void CDialog::OnCancel() {
  if (m_modal) {
    EndDialog(IDCANCEL);
  } else {
    ShowWindow(SW_HIDE);
  }
}

bool CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    // The low word is the control or command id.
    switch (LOWORD(wParam)) {
      case IDOK:
        OnOK();
        *result = 0;
        return true;
      case IDCANCEL:
        OnCancel();
        *result = 0;
        return true;
      default:
        break;
    }
  }
  return CWnd::OnWndMsg(message, wParam, lParam, result);
}
