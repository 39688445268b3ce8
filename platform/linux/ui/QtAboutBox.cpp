/*
 * Builds the whole About box in its constructor: the variant selects the texts and the icon, the
 * controls are created as children of the dialog, and a grid then places them. Nothing changes
 * afterwards, so the class needs no further methods; the OK button closes the box through
 * QDialog's accept.
 */
#include "platform/linux/ui/QtAboutBox.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "app/Resources.h"
#include "platform/linux/ui/QtArtwork.h"
#include "ui/AboutTexts.h"
#include "ui/StatusLayout.h"

namespace {

constexpr int kIconPixels = 32;

QLabel* MakeText(QWidget* parent, const char* name, const char16_t* text) {
  auto* label = new QLabel(QString::fromUtf16(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  // Plain text keeps Qt from guessing the format: a text that looks like markup is shown
  // literally.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

// Laid out by Qt rather than at the template's fixed places: the texts keep their order and
// alignment (icon left, texts to its right, web address centred, OK centred below) and every
// text is shown whole whatever font the desktop supplies.
QtAboutBox::QtAboutBox(ProductVariant variant, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  const AboutTexts texts = AboutTextsFor(variant);
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowTitle(QString::fromUtf16(texts.caption));
  setWindowIcon(LoadIconResource(texts.iconId));
  setModal(true);

  m_icon = new QLabel(this);
  m_icon->setObjectName(QStringLiteral("IDC_ABOUT_ICON"));
  m_icon->setPixmap(LoadIconResource(texts.iconId).pixmap(kIconPixels, kIconPixels));
  m_icon->setFrameStyle(QFrame::Panel | QFrame::Raised);
  m_icon->setAlignment(Qt::AlignCenter);
  // The frame is sized in dialog units while the image is requested in pixels, so the two need not
  // match; the centre alignment shares out the difference.
  m_icon->setFixedSize(DluToPixelsX(20), DluToPixelsY(20));

  m_productName = MakeText(this, "IDC_ABOUT_PRODUCT", texts.product);
  m_version = MakeText(this, "IDC_ABOUT_VERSION", texts.version);
  m_notice = MakeText(this, "IDC_ABOUT_NOTICE", texts.notice);
  m_web = MakeText(this, "IDC_ABOUT_WEB", texts.web);
  m_web->setAlignment(Qt::AlignCenter);

  m_ok = new QPushButton(QStringLiteral(KSW_TEXT_OK), this);
  m_ok->setObjectName(QStringLiteral("IDOK"));
  m_ok->setDefault(true);
  m_ok->setMinimumSize(DluToPixelsX(61), DluToPixelsY(14));
  // accept ends the exec() loop of a caller that runs the box modally.
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

  // Column 0 holds the icon and column 1 the texts. The product name stands alone in row 0; the
  // icon starts at row 1 and spans two rows, beside version and notice. The web address and OK
  // span both columns, so they are centred on the whole box and not on the text column.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(DluToPixelsX(12), DluToPixelsY(8), DluToPixelsX(12), DluToPixelsY(8));
  grid->setHorizontalSpacing(DluToPixelsX(8));
  grid->setVerticalSpacing(DluToPixelsY(4));
  grid->addWidget(m_productName, 0, 1);
  grid->addWidget(m_icon, 1, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(m_version, 1, 1);
  grid->addWidget(m_notice, 2, 1);
  grid->addWidget(m_web, 3, 0, 1, 2);
  grid->addWidget(m_ok, 4, 0, 1, 2, Qt::AlignHCenter);
  // The dialog keeps to the layout's size hint: it grows with longer texts or larger fonts, and
  // the user cannot resize it.
  grid->setSizeConstraint(QLayout::SetFixedSize);
  m_ok->setFocus();
}
