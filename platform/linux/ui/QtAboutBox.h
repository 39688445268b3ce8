#pragma once

#include <QDialog>

#include "app/Variant.h"

class QLabel;
class QPushButton;

// The About box: the variant's caption, icon, product name, version, notice line and web
// address (ui/AboutTexts). Modal; OK, Escape and the window's close box end it. Controls carry
// their resource ids as object names ("IDC_ABOUT_PRODUCT", ...), so that tests can find them.
class QtAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit QtAboutBox(ProductVariant variant, QWidget* parent = nullptr);

 private:
  QLabel* m_icon;
  QLabel* m_productName;
  QLabel* m_version;
  QLabel* m_notice;
  QLabel* m_web;
  QPushButton* m_ok;
};
