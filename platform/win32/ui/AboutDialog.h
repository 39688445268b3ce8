#pragma once

#include "app/Variant.h"
#include "platform/win32/framework/AppFramework.h"

// The About box: modal, owned by the main window. Its template carries the second product's
// texts; the first product writes its own caption, icon and texts over them.
class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(ProductVariant variant);

 protected:
  void DoDataExchange() override;
  BOOL OnInitDialog() override;

 private:
  ProductVariant m_variant;
  CStatic m_icon;
  CStatic m_productName;
  CStatic m_version;
  CStatic m_notice;
};
