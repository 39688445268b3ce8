/*
 * Keeps a lamp's wanted state apart from its displayed one and updates the label where they
 * differ, at once or on showing.
 */
#include "platform/linux/ui/QtStatusLamp.h"

#include <QString>

#include "ui/StatusAccessibility.h"

QtStatusLamp::QtStatusLamp(int lamp, const QPixmap& litImage, QWidget* parent)
    : QLabel(parent), m_lamp(lamp), m_litImage(litImage) {
  if (!m_litImage.isNull()) {
    m_darkImage = QPixmap(m_litImage.size());
    // size() counts device pixels: without the ratio, a 40-pixel image at ratio 2 would go dark at
    // 40 layout pixels, not 20.
    m_darkImage.setDevicePixelRatio(m_litImage.devicePixelRatio());
    m_darkImage.fill(Qt::transparent);
  }
  setPixmap(m_darkImage);
  setAccessibleName(QString::fromStdU16String(StatusLampName(m_lamp)));
  setAccessibleDescription(QString::fromStdU16String(StatusLampStateText(m_lamp, false)));
}

void QtStatusLamp::SetLit(bool lit) {
  if (lit == m_lit) return;
  m_lit = lit;
  if (isVisible()) Show();
}

void QtStatusLamp::showEvent(QShowEvent* event) {
  Show();
  QLabel::showEvent(event);
}

void QtStatusLamp::Show() {
  // Lit and darkened again while hidden, the lamp returns here with nothing to update.
  if (m_shownLit == m_lit) return;
  m_shownLit = m_lit;
  setPixmap(m_lit ? m_litImage : m_darkImage);
  setAccessibleDescription(QString::fromStdU16String(StatusLampStateText(m_lamp, m_lit)));
}
