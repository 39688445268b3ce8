/*
 * Fills the About box: the base initialisation binds the controls, then a variant with overrides
 * replaces the template's caption, icon and texts.
 */
#include "platform/win32/ui/AboutDialog.h"

#include "app/Resources.h"
#include "app/Variant.h"

namespace {
// Both character types are 16 bits wide on Windows.
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
}  // namespace

CAboutDlg::CAboutDlg(ProductVariant variant) : CDialog(IDD_ABOUTBOX), m_variant(variant) {}

void CAboutDlg::DoDataExchange() {
  m_icon.Bind(*this, IDC_ABOUT_ICON);
  m_productName.Bind(*this, IDC_ABOUT_PRODUCT);
  m_version.Bind(*this, IDC_ABOUT_VERSION);
  m_notice.Bind(*this, IDC_ABOUT_NOTICE);
}

BOOL CAboutDlg::OnInitDialog() {
  // Must come first: it binds the wrappers, whose handles are null until then.
  CDialog::OnInitDialog();
  const AboutOverrides* overrides = ProfileOf(m_variant).aboutOverrides;
  if (overrides == nullptr) return TRUE;
  SetWindowText(Wide(overrides->caption));
  m_icon.SetIcon(::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(overrides->iconId)));
  m_productName.SetWindowText(Wide(overrides->product));
  m_version.SetWindowText(Wide(overrides->version));
  m_notice.SetWindowText(Wide(overrides->notice));
  return TRUE;
}
