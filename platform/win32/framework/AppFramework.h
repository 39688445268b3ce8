#pragma once

// A thin application framework over the Win32 dialog manager: one application object, windows
// created from dialog templates, and a virtual window procedure in place of message tables.
// Everything here runs on the user-interface thread.

#include <windows.h>

class CWnd;

// The one application object. Its constructor registers it; the entry point calls
// AfxWinMain, which runs InitInstance on the main thread.
class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The whole run of the program. TRUE would ask for the framework's own loop, which this
  // framework does not have; FALSE ends the program.
  virtual BOOL InitInstance();
  // Called after InitInstance; its result is the process exit code.
  virtual int ExitInstance();

  // The main window: when the window registered here is destroyed, the framework clears the
  // slot and posts the quit message with exit code 0.
  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();

// Runs the application object: stores the instance, calls InitInstance, destroys a main
// window that is still registered, then ExitInstance. Returns the exit code.
int AfxWinMain(HINSTANCE instance);

// A window owned by this framework, or a plain handle wrapper (CStatic).
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
  BOOL DestroyWindow();
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }

  HWND m_hWnd = nullptr;

 protected:
  friend LRESULT CALLBACK FrameworkWindowProc(HWND, UINT, WPARAM, LPARAM);
  friend INT_PTR CALLBACK FrameworkDialogProc(HWND, UINT, WPARAM, LPARAM);

  // Every message of a window of this framework comes here first. The base gives the message
  // to OnWndMsg and, when that does not handle it, to DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The handlers of a class: true when the message was handled (*result is returned).
  virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Where unhandled messages go, and where a handler passes a message on with Default().
  // The base calls the window's original procedure (for dialogs, the dialog manager's).
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // DefWindowProc with the message being handled now.
  LRESULT Default();

  // The standard handlers, which pass the message on.
  virtual void OnDestroy() { Default(); }
  virtual void OnPaint() { Default(); }

  // Routes the window's messages through WindowProc from now on.
  void SubclassWindow(HWND window);

 private:
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  WNDPROC m_originalProc = nullptr;
  CurrentMessage m_current{};
};

// A static control of a dialog, bound to its control id. A handle wrapper only.
class CStatic : public CWnd {
 public:
  ~CStatic() override { m_hWnd = nullptr; }
  // Binds the wrapper to the control `id` of `parent`; false when there is no such control.
  bool Bind(const CWnd& parent, int id) {
    m_hWnd = parent.GetDlgItem(id);
    return m_hWnd != nullptr;
  }
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(
        SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  HICON SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
  }
};

// A window made from a dialog template: modeless through Create, modal through DoModal.
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr)
      : m_templateId(templateId), m_pParent(parent) {}
  ~CDialog() override;

  // Modeless: creates the window from the template (shown only if the template says so).
  // `parent` may be null: a top-level window without owner. True when the window exists.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Modal: the owner is the parent given at construction or else the application's main
  // window, which is disabled while the box is open. Returns what EndDialog was given, or -1
  // when the dialog could not be created.
  INT_PTR DoModal();
  // Modal dialogs only: ends the modal loop with `result`.
  void EndDialog(int result);

 protected:
  // Called while the window is being created, before it is shown. The base binds the
  // controls (DoDataExchange). TRUE: the dialog manager focuses the first tab stop.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange() {}
  // IDOK and IDCANCEL: a modal dialog ends with that result, a modeless one hides.
  virtual void OnOK();
  virtual void OnCancel();

  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  friend INT_PTR CALLBACK FrameworkDialogProc(HWND, UINT, WPARAM, LPARAM);
  UINT m_templateId;
  CWnd* m_pParent;
  bool m_modal = false;
};
