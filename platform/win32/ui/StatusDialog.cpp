#include "platform/win32/ui/StatusDialog.h"

#include <dbt.h>

#include <string>

#include "app/Resources.h"
#include "device/DeviceArrival.h"
#include "device/ReaderService.h"
#include "platform/win32/Win32KeyOutlet.h"
#include "platform/win32/Win32SyntheticInput.h"
#include "platform/win32/ui/AboutDialog.h"
#include "platform/win32/ui/TrayIcon.h"
#include "platform/win32/ui/TrayMenu.h"
#include "publish/SharedBlock.h"
#include "ui/StatusAccessibility.h"
#include "ui/TrayCommands.h"

namespace {

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// One name per product, so that a product's installer ends only that product: the mutex name
// followed by "_Exit" ("KORVELANIX_EXE_Mutex_Exit", "DRAVMINO_EXE_Mutex_Exit"). The installers name
// the same message (cmake/PackageNsis.cmake).
std::wstring ExitRequestMessageName(ProductVariant variant) {
  return std::wstring(Wide(ProfileOf(variant).mutexName)) + L"_Exit";
}

HBITMAP LoadAppBitmap(int id) {
  return ::LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(id));
}

// Gives a control of the status window the name that assistive technology reads: its window
// text, which MSAA reports as a static's name. Stored through the default window procedure,
// which keeps the text and draws nothing for a child without a caption; a bitmap static draws
// only its image, never its text, and its own WM_SETTEXT handling is meant for the text styles
// (Wine's keeps no text for a bitmap static). The template's text of a bitmap static is its
// image's number, which a screen reader would otherwise read out.
void SetAccessibleText(HWND control, const std::u16string& name) {
  if (control == nullptr) return;
  ::DefWindowProcW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(name.c_str())));
}

}  // namespace

CKORVELANIXDlg::CKORVELANIXDlg(AppContext& ctx) : CDialog(IDD_STATUS), m_ctx(ctx) {
  m_taskbarCreatedMessage = ::RegisterWindowMessageW(L"TaskbarCreated");
  m_exitRequestMessage =
      ::RegisterWindowMessageW(ExitRequestMessageName(ctx.state.variant).c_str());
  m_hIcon = ::LoadIconW(AfxGetInstanceHandle(),
                        MAKEINTRESOURCEW(ProfileOf(ctx.state.variant).windowIconId));
  Create(IDD_STATUS, nullptr);
}

CKORVELANIXDlg::~CKORVELANIXDlg() {
  // Destroyed here rather than in the base, so that the teardown of OnDestroy still runs.
  if (m_hWnd != nullptr) DestroyWindow();
}

void CKORVELANIXDlg::DoDataExchange() {
  m_led1.Bind(*this, IDC_LED1);
  m_led2.Bind(*this, IDC_LED2);
  m_led3.Bind(*this, IDC_LED3);
  m_led4.Bind(*this, IDC_LED4);
  m_led5.Bind(*this, IDC_LED5);
  m_connectedMark.Bind(*this, IDC_CONNECTED_MARK);
  m_picture.Bind(*this, IDC_PICTURE);
}

BOOL CKORVELANIXDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  CStatic* leds[kLedCount] = {&m_led1, &m_led2, &m_led3, &m_led4, &m_led5};
  for (int i = 0; i < kLedCount; ++i) {
    m_ledControls[i] = leds[i];
    SetAccessibleText(leds[i]->GetSafeHwnd(), LitLampControlName(i));
  }
  SetAccessibleText(m_connectedMark.GetSafeHwnd(), LitLampControlName(kConnectionLamp));
  // The picture has no name, so that nothing announces it.
  SetAccessibleText(m_picture.GetSafeHwnd(), std::u16string());
  SetTrayIconWindow(m_hWnd);

  const VariantProfile& profile = ProfileOf(m_ctx.state.variant);
  if (profile.connectedMarkBitmapId != kNoResource) {
    m_connectedMark.SetBitmap(LoadAppBitmap(profile.connectedMarkBitmapId));
  }
  if (profile.pictureBitmapId != kNoResource) {
    m_picture.SetBitmap(LoadAppBitmap(profile.pictureBitmapId));
  }
  SetWindowText(Wide(m_ctx.state.displayName));

  AddTrayIcon(m_ctx.state.variant, m_ctx.state.connected.load(std::memory_order_relaxed));
  m_ctx.state.activeTimerId = ::SetTimer(m_hWnd, kRefreshTimerId, kRefreshPeriodMs, nullptr);
  RegisterForArrivals();
  // Nothing is made or opened for it until a switch has a key.
  m_keys = std::make_unique<Win32KeyOutlet>(
      m_ctx, m_hWnd, [variant = m_ctx.state.variant] { return MakeSyntheticInput(variant); });
  // The worker's news: the waker starts the path (the keys hear the reader's thread itself).
  WorkerNewsRelay().Attach(this);
  return TRUE;
}

void CKORVELANIXDlg::RegisterForArrivals() {
  const Guid& guid = ProfileOf(m_ctx.state.variant).deviceInterfaceGuid;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid.Data1 = guid.data1;
  filter.dbcc_classguid.Data2 = guid.data2;
  filter.dbcc_classguid.Data3 = guid.data3;
  for (int i = 0; i < 8; ++i) filter.dbcc_classguid.Data4[i] = guid.data4[i];
  // Without it the box is still found by the next retry.
  m_deviceNotify = ::RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void CKORVELANIXDlg::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL || data == 0) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  // Volumes and ports are announced to every top-level window; only an interface counts.
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) - sizeof(wchar_t)) {
    return;
  }
  const auto* arrivedInterface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  const GUID& g = arrivedInterface->dbcc_classguid;
  Guid guid{g.Data1, g.Data2, g.Data3, {}};
  for (int i = 0; i < 8; ++i) guid.data4[i] = g.Data4[i];
  ArrivedDevice arrived;
  arrived.guidsNamed = true;
  arrived.guids.push_back(guid);
  OnDeviceArrival(m_ctx, arrived);
}

bool CKORVELANIXDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      *result = 0;
      return true;
    case kNewsMessage:
      WorkerNewsRelay().Drain();
      *result = 0;
      return true;
    case Win32KeyOutlet::kNoticeMessage:
      if (m_keys) m_keys->OnNotice();
      *result = 0;
      return true;
    case WM_ENDSESSION:
      // The session ends (log off, shut down): the process may be ended without a teardown.
      if (wParam && m_keys) m_keys->End();
      *result = 0;
      return true;
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
      return true;
    default:
      return CDialog::OnWndMsg(message, wParam, lParam, result);
  }
}

void CKORVELANIXDlg::OnTimer(UINT_PTR) {
  RunRefreshTick(m_ctx, *this);
  if (m_keys) m_keys->OnTick();
  Default();
}

void CKORVELANIXDlg::UpdateTrayIcon(bool connected) {
  RemoveTrayIcon();
  AddTrayIcon(m_ctx.state.variant, connected);
}

void CKORVELANIXDlg::ShowConnectedMark(bool visible) {
  m_connectedMark.ShowWindow(visible ? SW_SHOW : SW_HIDE);
}

void CKORVELANIXDlg::ShowLed(int index, bool visible) {
  if (index < 0 || index >= kLedCount || m_ledControls[index] == nullptr) return;
  m_ledControls[index]->ShowWindow(visible ? SW_SHOW : SW_HIDE);
}

void CKORVELANIXDlg::Wake() { ::PostMessageW(m_hWnd, kNewsMessage, 0, 0); }

void CKORVELANIXDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = ::GetSystemMetrics(SM_CXICON);
  const int iconHeight = ::GetSystemMetrics(SM_CYICON);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  ::DrawIcon(dc, x, y, m_hIcon);
  ::EndPaint(m_hWnd, &paint);
}

void CKORVELANIXDlg::OnDestroy() {
  // The path stops first: nothing is posted to a window that is going, and no listener is told.
  WorkerNewsRelay().Attach(nullptr);
  CDialog::OnDestroy();
  if (m_deviceNotify != nullptr) {
    ::UnregisterDeviceNotification(m_deviceNotify);
    m_deviceNotify = nullptr;
  }
  EndResidentProgram(m_ctx, *this);
}

void CKORVELANIXDlg::ReleaseKeys() {
  if (m_keys) m_keys->End();
}

void CKORVELANIXDlg::StopRefresh() {
  if (m_ctx.state.activeTimerId != 0) ::KillTimer(m_hWnd, m_ctx.state.activeTimerId);
  m_ctx.state.activeTimerId = 0;
}

LRESULT CKORVELANIXDlg::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  RuntimeState& state = m_ctx.state;
  if (message == WM_CLOSE) {
    // The dialog manager turns the close request into a cancel, which hides the window.
    LowerDialogGuard(state);
  } else if (message == WM_COMMAND) {
    DispatchStatusCommand(LOWORD(wParam), *this);
  } else if (message == WM_TRAY_NOTIFY) {
    switch (DecideTrayAction(static_cast<std::uint32_t>(lParam))) {
      case TrayAction::kBringUpStatusWindow:
        BringUp();
        break;
      case TrayAction::kShowMenu:
        ShowMenu();
        break;
      case TrayAction::kNone:
        break;
    }
  } else if (message == WM_DEVICECHANGE) {
    OnDeviceChange(wParam, lParam);
  } else if (message == m_taskbarCreatedMessage && m_taskbarCreatedMessage != 0) {
    // A restarted shell has lost the icon; a shell that still has it gets it fresh.
    UpdateTrayIcon(state.shownConnected);
  } else if (message == m_exitRequestMessage && m_exitRequestMessage != 0) {
    // The installer waits on the product's mutex, which the process holds until it ends.
    EndProgram();
  }
  return CDialog::DefWindowProc(message, wParam, lParam);
}

void CKORVELANIXDlg::BringUp() {
  if (!RaiseDialogGuard(m_ctx.state)) return;
  ShowWindow(SW_SHOW);
  ForceForeground(m_hWnd);
}

void CKORVELANIXDlg::RunAboutBox() {
  if (!RaiseDialogGuard(m_ctx.state)) return;
  {
    CAboutDlg about(m_ctx.state.variant);
    about.DoModal();
  }
  LowerDialogGuard(m_ctx.state);
}

void CKORVELANIXDlg::HideStatusWindow() {
  LowerDialogGuard(m_ctx.state);
  ShowWindow(SW_HIDE);
}

void CKORVELANIXDlg::OpenUserManual() { OpenManual(*m_ctx.services.debug); }

void CKORVELANIXDlg::ShowMenu() {
  ProfileChoice choice;
  if (m_keys) {
    choice.active = m_keys->Settings().active;
    for (const KeyProfile& profile : m_keys->Settings().profiles) {
      choice.names.push_back(profile.name);
    }
  }
  const std::vector<ProfileMenuItem> items = TrayProfileItems(choice);
  m_menuProfiles.clear();
  for (const ProfileMenuItem& item : items) m_menuProfiles.push_back(item.name);
  ShowTrayMenu(m_hWnd, m_ctx.state.variant, items);
}

void CKORVELANIXDlg::ChooseProfile(std::size_t place) {
  if (m_keys && place < m_menuProfiles.size()) m_keys->ChooseProfile(m_menuProfiles[place]);
}

void CKORVELANIXDlg::ConfirmExit() {
  const std::u16string prompt = ExitPromptText(m_ctx.state.displayName);
  const int answer =
      ::MessageBoxW(::GetForegroundWindow(), Wide(prompt.c_str()), Wide(m_ctx.state.displayName),
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  if (answer != IDYES) return;
  EndProgram();
}

void CKORVELANIXDlg::EndProgram() {
  RemoveTrayIcon();
  DestroyWindow();
}
