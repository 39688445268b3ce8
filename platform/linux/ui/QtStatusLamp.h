#pragma once

#include <QLabel>
#include <QPixmap>

// A lamp of the status window (ui/StatusAccessibility.h numbers them): a label the size of
// its image that stays on the panel and shows the image while lit and a transparent image
// of the same size while dark, so that the panel's picture shows through as before.
//
// To assistive technology it is a picture that keeps its place and its name ("スイッチ1",
// ..., "接続状態") and whose description is its state ("オン" / "オフ", the connection's
// tip). Qt announces each change of the description (QAccessible::DescriptionChanged, on
// AT-SPI "object:property-change:accessible-description").
//
// While the window is hidden nobody sees or hears a lamp: SetLit only notes the state, and the
// image and description follow when the lamp is shown, so that reports cost the hidden window
// nothing (a description is a new string each time). User-interface thread only.
class QtStatusLamp : public QLabel {
 public:
  QtStatusLamp(int lamp, const QPixmap& litImage, QWidget* parent);

  // Lights or darkens the lamp; nothing changes when it already is so.
  void SetLit(bool lit);
  bool Lit() const { return m_lit; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The image and description of m_lit, when they show another state.
  void Show();

  int m_lamp;
  QPixmap m_litImage;
  QPixmap m_darkImage;
  bool m_lit = false;
  bool m_shownLit = false;  // what the image and description show
};
